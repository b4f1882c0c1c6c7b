// The exchange-neutral bar: symbol, last price, size, eight order buttons and their menus.
#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "FQuickDeskButton.h"
#include "FQuickDeskErrorBox.h"
#include "uMagnetForm.h"
#include "uQuickDeskClient.h"
#include "uQuickDeskExchange.h"
#include "uQuickDeskFlatten.h"
#include "uQuickDeskMarket.h"
#include "uQuickDeskOrders.h"
#include "uQuickDeskPressGuard.h"
#include "uQuickDeskSizePresets.h"
#include "uQuickDeskTrading.h"
#include "uQuickDeskWorker.h"

#include <QSet>
#include <atomic>
#include <map>

class QAction;
class QLineEdit;
class QComboBox;
class QLabel;
class QMenu;
class TGlobalHotkeys;
class QShortcut;
class QSystemTrayIcon;
class QBoxLayout;
class QSpacerItem;
class QTimer;
class QToolButton;
class TFRMQuickDeskStatus;
class TFRMQuickDeskPosition;
class TFillAlert;
class TQuickDeskPrice;
class TQuickDeskSymbolBox;

/// The bar window. It turns a button click into a fully priced order from the button's
/// template, checks it (size, the product's increments and state, the symbol's guards) and,
/// bound to an exchange (`SetExchange`), sends it from its worker thread while the bar stays
/// live; unbound, it hands the order to one of the order operations instead. The status area
/// shows what became of every order. Its window options and button states live in the settings
/// file, in the section named after the window (`objectName`) and in one section per tool
/// button; the guards in one section per symbol. Everything here runs on the UI thread except
/// `OnTickerEvent`, which any thread may call.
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

  /// Binds the bar to an exchange (null unbinds): orders, cancels and product rules go
  /// through it from the worker thread, its order events reach the status area. The exchange
  /// must outlive the binding.
  void SetExchange(TmrvExchange *aExchange);
  /// The rules of the bar's product as last read; unknown before that.
  const TmrvProductRules &ProductRules() const { return FRules; }
  /// True while the button's order or cancel request is in flight.
  bool InFlight(QToolButton *aButton) const { return FInFlight.contains(aButton); }
  /// "Cancel Orders": cancels the open orders of the bar's symbol, or of every product. A
  /// press within the double-click interval of the last one that sent is ignored, and so is
  /// a key the keyboard repeats (`aAutoRepeat`).
  void CancelOrders(bool aAllProducts, bool aAutoRepeat = false);
  /// Cancels one working order of the list by its exchange id, through the worker and the
  /// press guard as every button; the result goes to the status area.
  void CancelWorkingOrder(const std::string &aOrderId);
  /// Where the bar's symbol stands: top, rules, the bar's own orders and the working ones,
  /// fills, balances.
  const TmrvMarketModel &Market() const { return FMarket; }
  /// The notifier of the account's fills ("FillAlert").
  TFillAlert *FillAlert() const { return FFillAlert; }
  /// Whether the last price is live or stale, its age, a price typed by hand.
  TQuickDeskPrice *Price() const { return FPrice; }
  /// Seconds without a ticker or heartbeat before the price is stale (the setting
  /// "StaleAfter" when an exchange is bound).
  void SetStaleAfter(double aSeconds);
  /// How often an idle bar touches the exchange so that the connection for orders stays open
  /// (ms; 25 s by default, below the idle time-outs of servers and routers).
  void SetKeepWarmInterval(int aMilliseconds);

  // Controls, by the names the settings file and the tests know them by.
  TQuickDeskToolRow *toolQuickDesk; ///< the Part's controls, in order

  QLineEdit *txtSymbol, *txtLast, *txtSize;
  /// The unit of a plain number in the size box: the product's base currency (0) or its quote
  /// currency (1); "$500" and "500 USD" say their unit themselves.
  QComboBox *cbSizeUnit;
  TQuickDeskButton *Order[8]; ///< Order1 ... Order8
  QToolButton *btnCancelOpenOrders, *btnReset;
  TFRMQuickDeskStatus *Status;        ///< after "...", at the right end
  TFRMQuickDeskPosition *pnlPosition; ///< bid/ask, position, P&L, working orders; after "..."
  static constexpr int kHotkeys = 11;
  /// Order1 ... Order8, Cancel Orders, Cancel All Products, Flatten session
  QShortcut *FHotkeys[kHotkeys] = {};
  QMenu *popupMenuOrders, *popupMenuForm;
  QAction *mnuEditOrder, *mnuButtonEnabled, *mnuButtonVisible, *mnuCancelAllProducts;
  QAction *mnuFormAlwaysVisible, *mnuFormMagnet, *mnuFormResetButtons, *mnuFormMinimize,
      *mnuFormExit;
  QAction *mnuFormGlobalHotkeys; ///< "Hotkeys From Any Window" (X11 only)
  QLabel *lblGlobalHotkeys;      ///< the marker shown while they are on
  QSystemTrayIcon *TrayIcon1;
  QAction *mnuTrayShow, *mnuTrayCancel, *mnuTrayExit; ///< the tray icon's menu

  /// The order or cancel button the pointer entered (or clicked) last; null before that.
  QToolButton *FButton = nullptr;

  // Handlers, public so that the program and tests can drive them as the user would.
  /// A press of an order button (click or hotkey). A press within the double-click interval
  /// of the button's last press that sent, and a key the keyboard repeats, send nothing.
  void OrderClick(QToolButton *aSender, bool aAutoRepeat = false);
  void OrderMouseEnter(QToolButton *aSender) { FButton = aSender; }
  /// Opens an order or cancel button's arrow menu under it (the Menu key, Shift+F10,
  /// Alt+Down, a click on a disabled button's arrow).
  void ShowOrderMenu(QToolButton *aButton);
  /// An order button's tooltip: side, kind, prices, the size it would send, confirmation and
  /// hotkey.
  /// The currency the size box counts in: the symbol's base or quote.
  QString SizeUnitName() const;
  QString OrderTip(int aIndex) const;
  void popupMenuOrdersPopup();
  void mnuEditOrderClick();
  void mnuButtonEnabledClick();
  void mnuButtonVisibleClick();
  void btnResetClick();
  void popupMenuFormPopup();
  void mnuFormAlwaysVisibleClick();
  void mnuFormMagnetClick();
  void mnuFormGlobalHotkeysClick();
  void mnuFormResetButtonsClick();
  void mnuFormMinimizeClick();
  void mnuFormExitClick();
  void TrayIcon1DblClick();
  void txtSizeChange();
  /// The size box of a product being shown: its own size and unit (`[<symbol>] Size` and
  /// "SizeUnit"), else the window's size, and the unit's currencies.
  void LoadProductSize(const std::string &aSymbol);
  std::string FSizeSymbol; ///< the product whose size the box holds
  /// The bar's product: the symbol box's text whenever the user is not typing in it.
  std::string BarSymbol() const;
  /// The symbol box took a product id (Enter, or a choice of its list): the bar moves to that
  /// product without a new login. The product is checked first; an unknown or offline one
  /// leaves the bar where it is and the status area says why. Until the new product's first
  /// ticker the price says "switching…" and the order buttons refuse.
  void SwitchSymbol(const std::string &aTyped);
  /// The product a switch is moving to, until it is done and priced; empty otherwise.
  const std::string &SwitchingTo() const { return FSwitchTo; }
  /// The symbol box and its drop-down.
  TQuickDeskSymbolBox *SymbolBox() const { return FSymbolBox; }
  /// Hotkey `aIndex` was pressed: 0 ... 7 the order buttons, 8 "Cancel Orders", 9 "Cancel All
  /// Products", 10 "Flatten session".
  void HotkeyPressed(int aIndex, bool aAutoRepeat = false);

  // Size presets: the size box's drop-down, and Ctrl+Up / Ctrl+Down through it.
  QAction *actSizePresets;      ///< the drop-down arrow inside the size box (shown with presets)
  QMenu *popupSizePresets;      ///< the presets of the product shown
  QShortcut *FSizeStep[2] = {}; ///< Ctrl+Up, Ctrl+Down while the bar is the active window
  /// The presets of the product whose size the box holds ("SizePresets").
  const TmrvSizePresets &SizePresets() const { return FSizePresets; }
  /// Puts preset `aIndex` into the size box (a bare number in the base currency).
  void ChooseSizePreset(int aIndex);
  /// Steps the size box to the next preset (`aStep` > 0) or the previous one.
  void StepSizePresets(int aStep);

  // "Flatten session", in the drop-down of "Cancel Orders".
  QAction *mnuFlattenSession;
  /// Cancels the symbol's working orders, waits for their answers, then sends the one market
  /// order that brings the session's net position back to zero, after a confirmation. Behind
  /// the same press guard as the buttons; refused while the price is stale or the session
  /// flat; a failing step stops the rest and is named in the status area.
  void FlattenSession(bool aAutoRepeat = false);
  /// True from a confirmed flatten until its last step has answered.
  bool Flattening() const { return FFlattening; }

  /// Every tool button of the bar in tool-bar order, separators and "..." included.
  QList<QWidget *> ToolButtons() const;
  bool ButtonVisible(QWidget *aButton) const;
  void SetButtonVisible(QWidget *aButton, bool aValue);
  bool AlwaysVisible() const;
  /// Whether the hotkeys work from any window (X11 key grabs; off by default, the
  /// "GlobalHotkeys" setting). Switching on has no effect without X11.
  bool GlobalHotkeys() const;
  void SetGlobalHotkeys(bool aValue);
  /// Horizontal (a row) or, when the window is taller than wide, vertical (a column).
  Qt::Orientation Orientation() const;

protected:
  /// Shows a `TmrvQuickDeskException` in the modal error box (Ok); drops the rest.
  virtual void OnExceptionEvent(QObject *Sender, const std::exception &E);
  virtual void DoEditOrder(QToolButton *aControl) = 0;
  // The order operations of a bar without an exchange; they run on the UI thread.
  virtual void DoMarketOrder(TmrvQuickDeskOrderSide, const std::string &, long double) {}
  virtual void DoLimitOrder(TmrvQuickDeskOrderSide, const std::string &, long double, long double) {
  }
  virtual void DoStopOrder(TmrvQuickDeskOrderSide, const std::string &, long double, long double) {}
  virtual void DoStopLimitOrder(TmrvQuickDeskOrderSide, const std::string &, long double,
                                long double, long double) {}
  /// Prices the template from the boxes, checks the order, asks for confirmation when the
  /// template says so, and sends it. The symbol, size and last price are the boxes' at this
  /// moment. A refusal before sending shows its reason in the status area.
  virtual void DoOrder(TmrvQuickDeskOrder *aOrder);
  /// Sends a checked order: through the exchange on the worker, or to the order operations.
  virtual void DoPlaceOrder(QToolButton *aButton, const TmrvOrderRequest &aRequest,
                            const std::string &aDescription);
  virtual void LoadOrders();
  /// Shows template `aIndex` on its button: caption, side colour and hotkey.
  void ShowOrderButton(int aIndex);
  /// Gives the hotkeys their keys: the templates' and those of the cancel button's section.
  void LoadHotkeys();
  /// Grabs the hotkeys' keys anew while they work from any window.
  void GrabGlobalHotkeys();
  virtual void LoadButtons();
  virtual void LoadFormSettings();

  void closeEvent(QCloseEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;
  /// Stores the docked bar's new thickness in the settings file.
  void DoThicknessChange() override;
  /// Mouse-enter on an order or cancel button.
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;
  void showEvent(QShowEvent *aEvent) override;

  /// Switches stay-on-top, keeping the window shown if it was.
  void SetAlwaysVisible(bool aValue);
  /// The settings section of the window's options.
  std::string Section() const { return objectName().toStdString(); }

private:
  TQuickDeskButton *AddOrderButton(const char *aName, int aTag, const QString &aCaption);
  void ApplyOrientation(Qt::Orientation aOrientation);
  QWidget *AddSeparator(const char *aName, int aWidth);
  void SetInFlight(QToolButton *aButton, bool aValue);
  void ShowTips();
  /// Keeps the floating bar, and the row's least width, within the screen it is on.
  /// Gives the row's width, or the column's height, out to the bar's parts: see the order in
  /// which they give way.
  void Fit();
  void FitRow();
  void FitColumn();
  /// Forgets the sizes the row's layouts know, so that the next question measures anew.
  void Invalidate();
  /// The height of every control of the row (29 pixels on a bar of the usual thickness).
  void SetControlHeight(int aHeight);
  int FControlHeight = 29;
  /// A floating bar stays on its screen, as far as the row's least width allows.
  void FitScreen();
  bool FScreenWatched = false;
  bool FFitting = false;
  void UpdateTrayTip();
  /// Hands an order to the order operation of its kind (a bar without an exchange).
  void PlaceByOperation(TmrvQuickDeskOrderSide aSide, const TmrvOrderRequest &aRequest);
  void Refuse(const std::string &aWhat, const std::string &aReason);
  void ShowAnswer(QToolButton *aButton, const TmrvOrderRequest &aRequest,
                  const TmrvOrderAnswer &aAnswer);
  /// Whether a press of the button tagged `aTag` at `aNowMs` may send; an ignored one says so.
  bool PressSends(int aTag, const std::string &aWhat, bool aAutoRepeat, int64_t aNowMs);
  /// The model's notes: the newest state of an order in the status area, a late one only in
  /// the list; with `aBoxProblems` a problem also opens the error box.
  void ShowNotes(const std::vector<TmrvOrderNote> &aNotes, bool aBoxProblems);
  void RequestProductRules(const std::string &aSymbol);
  /// After a lost feed: reads the product and the bar's open orders again, as the order
  /// events of the gap are lost.
  void ReadAfterReconnect();
  /// Reads the symbol's balances and, with `aAll`, its fills since the login and its working
  /// orders, into the market model (at login, after a reconnection; balances after a fill).
  void ReadStanding(bool aAll);
  /// The worker's end of a switch: the product's rules, or why it did not happen.
  void SwitchChecked(const std::string &aSymbol, const std::string &aFrom,
                     const TmrvProductRules &aRules, const std::string &aFailure);
  /// `aSymbol` became the bar's product: first in the recent symbols (`RecentSymbols`).
  void UseSymbol(const std::string &aSymbol);
  /// Reads the exchange's products for the symbol box's list.
  void ReadProducts();
  /// A fill the model counted: the notifier, and the balances read again.
  void FillCounted(const TmrvExchangeFill &aFill);
  /// Runs `aJob` on the worker unless the window is closing; false when nothing was queued.
  bool RunOnWorker(std::function<void()> aJob);
  /// The size box's drop-down and its keys; the "Flatten session" entry of the cancel menu.
  void SetUpSizePresets();
  void SetUpFlatten();
  /// Fills the drop-down with the presets of `aSymbol`.
  void ShowSizePresets(const std::string &aSymbol);
  /// What the flatten's plan is made of, as the model has it now (any thread: `aRules` are
  /// the caller's copy).
  TmrvFlattenInput FlattenInput(const std::string &aSymbol, const TmrvProductRules &aRules) const;
  /// A step of the flatten failed: the rest is not done, the status area and the box say why.
  void FlattenFailed(const std::string &aWhy);
  /// The same for a request that only reads (product rules, open orders, keep-warm): one still
  /// waiting when the window closes is dropped, so the exit waits at most for the one under way.
  bool ReadOnWorker(std::function<void()> aJob);

  QList<QWidget *> FToolButtons; // tool-bar order
  QBoxLayout *FLayout;
  QSpacerItem *FEndSpacer;                  // fills a column below the status area
  TGlobalHotkeys *FGlobalHotkeys = nullptr; // while the hotkeys work from any window
  std::mutex FTickerLock;                   // FSymbol and FLast are written on the feed's thread
  std::string FSymbol;
  long double FLast = 0;

  TmrvExchange *FExchange = nullptr;
  TQuickDeskPrice *FPrice;
  QTimer *FKeepWarm;
  std::atomic<bool> FKeepWarmQueued{false}; // one keep-warm request at a time, never a pile
  TmrvProductRules FRules;
  std::string FRulesAsked; // symbol whose rules were asked for last
  QSet<QToolButton *> FInFlight;
  TmrvMarketModel FMarket;     // the symbol's top, the account's orders, fills; any thread
  uint64_t FShownNote = 0;     // the newest of the model's notes the status area showed
  std::string FStandingSymbol; // the symbol whose balances, fills and orders were read
  std::chrono::system_clock::time_point FLoginTime = std::chrono::system_clock::now();
  TFillAlert *FFillAlert = nullptr;
  std::atomic<bool> FBalancesQueued{false}; // one balance read waiting at a time
  TmrvPressGuard FPresses;                  // one deliberate press, one request
  std::vector<long double> FValues;         // the values of the session's orders sent
  uint64_t FPlaced = 0; // orders handed on so far (sent, or to an order operation)
  std::atomic<bool> FClosing{false};

  TmrvSizePresets FSizePresets; // of FSizeSymbol
  bool FFlattening = false;     // a confirmed flatten is under way

  TQuickDeskSymbolBox *FSymbolBox = nullptr;
  std::string FSwitchTo;       // the product being switched to; empty: no switch
  bool FSwitchChecked = false; // the worker checked it and moved the feed to it
  bool FSwitchPriced = false;  // its first ticker is on screen
  // Last member: destroyed (joined) first, while everything its jobs touch still exists.
  std::unique_ptr<TmrvOrderWorker> FWorker;
};
