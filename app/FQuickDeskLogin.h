// The login dialog shown at every start: symbol and the account's API credentials.
#pragma once

#include <QDialog>
#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

/// Symbol, API key and API secret, read from and written to the settings file ("SETTINGS";
/// the secret stored protected). Saved on every close, however the dialog closes.
class TFRMLogin : public QDialog {
  Q_OBJECT
public:
  explicit TFRMLogin(QWidget *aParent = nullptr);

  /// The dialog's result: 1 after a successful login, otherwise 0.
  int Tag() const { return FTag; }
  void SetTag(int aValue) { FTag = aValue; }

  /// Where a failing handler's exception goes (the bar's exception handler); by default the
  /// same error box the bar shows.
  std::function<void(const std::exception &)> OnException;

  QWidget *pnlBody, *pnlBottom;
  QLabel *Label4, *LinkLabel1;
  QLineEdit *txtSymbol, *txtApiKey, *txtApiSecret;
  QPushButton *btnOk, *btnCancel;

  /// Stores the boxes into the settings file (once they were loaded), then closes.
  void done(int aResult) override;
  void btnCancelClick() { reject(); }
  /// Opens the maker's web address (a setting) in the desktop's browser.
  void LinkLabel1Click();

protected:
  /// Fills the boxes from the settings file when the dialog first shows.
  void showEvent(QShowEvent *aEvent) override;
  virtual void LoadSettings();
  virtual void SaveSettings();
  /// Runs a handler; its exception goes to `OnException`.
  void Guard(const std::function<void()> &aHandler);
  /// Lays out one labelled row of the body.
  void AddRow(QLabel *aLabel, QWidget *aField);

private:
  int FTag = 0;
  bool FLoaded = false;
  class QGridLayout *FGrid;
  int FRows = 0;
};
