// The exchange-neutral bar: symbol, last price, size, eight order buttons and their menus.
#pragma once

#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "uMagnetForm.h"
#include "uQuickDeskClient.h"
#include "uQuickDeskOrders.h"

class QAction;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QToolBar;
class QToolButton;

/// The application's error box: shows a `TmrvQuickDeskException` (and a setting that could not
/// be stored) modally with Ok and Cancel; every other exception is dropped.
void ShowErrorBox(QWidget *aParent, const std::exception &E);

/// The bar window. It turns a button click into a fully priced order from the button's
/// template and hands it to one of the order operations, which an exchange's window fills in.
/// Its window options and button states live in the settings file, in the section named after
/// the window (`objectName`) and in one section per tool button.
class TFRMQuickDesk : public TAppBar {
  Q_OBJECT
public:
  /// `aName` is the window's name, and so the settings section of its options.
  explicit TFRMQuickDesk(const QString &aName, QWidget *aParent = nullptr,
                         std::unique_ptr<TAppBarShell> aShell = nullptr);
  ~TFRMQuickDesk() override;

  /// A ticker of the feed, from any thread: keeps symbol and price and queues the display
  /// update to the UI thread. Raises a conversion error (and shows nothing) for a price that
  /// is not a number.
  void OnTickerEvent(TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast);

  /// The last-price and size boxes read as "." numbers; raise a conversion error otherwise.
  long double GetLast() const;
  long double GetSize() const;

  /// Runs a handler the way the application's exception handler would: a
  /// `TmrvQuickDeskException` shows the error box, any other exception is dropped.
  void Guard(const std::function<void()> &aHandler);

  // Controls, by the names the settings file and the tests know them by.
  QToolBar *toolQuickDesk;
  QLineEdit *txtSymbol, *txtLast, *txtSize;
  QToolButton *Order[8]; ///< Order1 ... Order8
  QToolButton *btnCancelOpenOrders, *btnReset;
  QMenu *popupMenuOrders, *popupMenuForm;
  QAction *mnuEditOrder, *mnuButtonEnabled, *mnuButtonVisible;
  QAction *mnuFormAlwaysVisible, *mnuFormMagnet, *mnuFormResetButtons, *mnuFormMinimize,
      *mnuFormExit;
  QSystemTrayIcon *TrayIcon1;

  /// The order or cancel button the pointer entered (or clicked) last; null before that.
  QToolButton *FButton = nullptr;

  // Handlers, public so that the program and tests can drive them as the user would.
  void OrderClick(QToolButton *aSender);
  void OrderMouseEnter(QToolButton *aSender) { FButton = aSender; }
  void popupMenuOrdersPopup();
  void mnuEditOrderClick();
  void mnuButtonEnabledClick();
  void mnuButtonVisibleClick();
  void btnResetClick();
  void popupMenuFormPopup();
  void mnuFormAlwaysVisibleClick();
  void mnuFormMagnetClick();
  void mnuFormResetButtonsClick();
  void mnuFormMinimizeClick();
  void mnuFormExitClick();
  void TrayIcon1DblClick();
  void txtSizeChange();

  /// Every tool button of the bar in tool-bar order, separators and "..." included.
  QList<QWidget *> ToolButtons() const;
  bool ButtonVisible(QWidget *aButton) const;
  void SetButtonVisible(QWidget *aButton, bool aValue);
  bool AlwaysVisible() const;

protected:
  /// Shows a `TmrvQuickDeskException` in a modal error box (Ok, Cancel); drops the rest.
  virtual void OnExceptionEvent(QObject *Sender, const std::exception &E);
  virtual void DoEditOrder(QToolButton *aControl) = 0;
  virtual void DoMarketOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                             long double aSize) = 0;
  virtual void DoLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                            long double aSize, long double aLimitPrice) = 0;
  virtual void DoStopOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                           long double aSize, long double aStopPrice) = 0;
  virtual void DoStopLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                                long double aSize, long double aStopPrice,
                                long double aLimitPrice) = 0;
  /// Prices the template from the boxes, asks for confirmation when it says so, and calls the
  /// order operation of its type. The symbol and last price are the boxes' at this moment.
  virtual void DoOrder(TmrvQuickDeskOrder *aOrder);
  virtual void LoadOrders();
  virtual void LoadButtons();
  virtual void LoadFormSettings();

  void closeEvent(QCloseEvent *aEvent) override;
  /// Mouse-enter on an order or cancel button.
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

  /// Switches stay-on-top, keeping the window shown if it was.
  void SetAlwaysVisible(bool aValue);
  /// The settings section of the window's options.
  std::string Section() const { return objectName().toStdString(); }

private:
  QToolButton *AddOrderButton(const char *aName, int aTag, const QString &aCaption);
  QWidget *AddSeparator(const char *aName, int aWidth);

  QList<QWidget *> FToolButtons; // tool-bar order
  QHash<QWidget *, QAction *> FToolActions;
  std::mutex FTickerLock; // FSymbol and FLast are written on the feed's thread
  std::string FSymbol;
  long double FLast = 0;
};
