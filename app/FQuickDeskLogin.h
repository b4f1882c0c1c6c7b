// The login dialog shown at every start: symbol and the account's API credentials.
#pragma once

#include <QDialog>
#include <exception>
#include <functional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

/// Symbol, API key and API secret, read from and written to the settings file ("SETTINGS";
/// the secret stored protected). Saved on every close, however the dialog closes.
///
/// A form laid out by Qt layouts: the dialog takes the size its rows need at the font and
/// scale in use, and changes it when rows are shown or hidden. Secret boxes are masked, each
/// with a "Show" toggle. Ok is enabled only while the required boxes are filled (`Complete`),
/// and Enter presses it. Runs on the UI thread only.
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
  QToolButton *btnShowApiSecret;
  QPushButton *btnOk, *btnCancel;

  /// Stores the boxes into the settings file (once they were loaded), then closes.
  void done(int aResult) override;
  void btnCancelClick() { reject(); }
  /// Opens the maker's web address (a setting) in the desktop's browser.
  void LinkLabel1Click();

  /// True when every box the login needs is filled.
  virtual bool Complete() const;
  /// Enables Ok by `Complete`; called whenever a box changes.
  void UpdateOk();

protected:
  /// Fills the boxes from the settings file when the dialog first shows.
  void showEvent(QShowEvent *aEvent) override;
  virtual void LoadSettings();
  virtual void SaveSettings();
  /// Runs a handler; its exception goes to `OnException`.
  void Guard(const std::function<void()> &aHandler);
  /// Adds one labelled row to the form; returns the row's label.
  QLabel *AddRow(const char *aLabelName, const QString &aText, QWidget *aField);
  /// Shows or hides the row of `aField` (label included).
  void SetRowVisible(QWidget *aField, bool aVisible);
  /// A line box that takes about `aChars` characters of the dialog's font, named `aName`.
  QLineEdit *Edit(const char *aName, int aChars);
  /// Masks `aEdit` and puts a checkable "Show" button (named `aToggleName`) beside it; the
  /// returned widget holds both. The toggle's button is returned in `aToggle`.
  QWidget *Masked(QLineEdit *aEdit, const char *aToggleName, QToolButton *&aToggle);
  /// The form of labelled rows.
  QFormLayout *Form() const { return FForm; }
  /// Makes a change of `aEdit` re-check Ok.
  void WatchForOk(QLineEdit *aEdit);

private:
  int FTag = 0;
  bool FLoaded = false;
  QFormLayout *FForm;
};
