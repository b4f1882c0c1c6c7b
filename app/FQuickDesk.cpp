#include "FQuickDesk.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <set>
#include <typeinfo>

#include "FQuickDeskButton.h"
#include "FQuickDeskErrorBox.h"
#include "FQuickDeskFeed.h"
#include "FQuickDeskOrderConfirmation.h"
#include "FQuickDeskPosition.h"
#include "FQuickDeskPrice.h"
#include "FQuickDeskStatus.h"
#include "mrvHTTP_Client.h"
#include "uAccessibilityBus.h"
#include "uFillAlert.h"
#include "uGlobalHotkeys.h"
#include "uQuickDeskColours.h"
#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskKeys.h"
#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskOrderRules.h"
#include "uQuickDeskPopups.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"
#include "uQuickDeskSymbolBox.h"
#include "uQuickDeskSymbols.h"

namespace {

constexpr int kCancelTag = 99;
constexpr int kCancelAllTag = 100; // "Cancel All Products", a press of its own
constexpr int kCancelOneTag = 101; // a Cancel of the working-order list
// The docked bar's default width as a column, and the thicknesses read from the settings.
constexpr int kColumnWidth = 140;
constexpr int kMinThickness = 10;
// The least room the last event's text keeps in a row (the buttons' captions give way
// first), and on a narrow screen at least the smaller figure; the feed's indicator and the
// events' arrow always keep theirs.
// The size's unit: as narrow as a currency's code and the arrow need, whatever room a style
// gives combo boxes.
class TUnitBox : public QComboBox {
public:
  QSize sizeHint() const override {
    int text = fontMetrics().horizontalAdvance("USDC");
    for (int i = 0; i < count(); ++i)
      text = std::max(text, fontMetrics().horizontalAdvance(itemText(i)));
    // The text, the arrow's part and the frame: less than most styles ask for.
    const int least = text + 44;
    return {std::min(QComboBox::sizeHint().width(), least), QComboBox::sizeHint().height()};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

constexpr int kStatusTextWidth = 80, kStatusTextLeast = 30;
// The height of the row's controls on a bar of the usual thickness.
constexpr int kControlHeight = 29;
// What the default width adds for the status area's words beyond kStatusTextWidth.
constexpr int kStatusTextMore = 150;
constexpr int kMaxThickness = 2000;

QIcon AppIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(QColor("#1652f0"));
  QPainter painter(&pixmap);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(26);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, "$");
  return QIcon(pixmap);
}

QLineEdit *BigEdit(const char *aName, const char *aHint, const QString &aText) {
  auto *edit = new QLineEdit(aText);
  edit->setObjectName(aName);
  edit->setToolTip(aHint);
  edit->setAccessibleName(aHint);
  QFont font("Tahoma");
  font.setPixelSize(20);
  edit->setFont(font);
  edit->setFixedHeight(29);
  return edit;
}

// The marker of hotkeys that work from any window: a small keyboard on amber.
QPixmap GlobalKeysIcon() {
  const qreal ratio = qApp->devicePixelRatio();
  QPixmap pixmap(QSize(22, 18) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const TQuickDeskColours c = QuickDeskColours(TQuickDeskTone::InFlight, false);
  painter.setPen(QPen(ToQColor(c.Text), 1.2));
  painter.setBrush(ToQColor(c.Back));
  painter.drawRoundedRect(QRectF(1, 2, 20, 14), 3, 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ToQColor(c.Text));
  for (int row = 0; row < 2; ++row)
    for (int key = 0; key < 4; ++key)
      painter.drawRect(QRectF(4 + key * 4, 5 + row * 3.5, 2.2, 2));
  painter.drawRect(QRectF(7, 12, 8, 1.8));
  return pixmap;
}

int Tag(const QObject *aButton) {
  return aButton ? aButton->property("tag").toInt() : 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

TFRMQuickDesk::TFRMQuickDesk(const QString &aName, QWidget *aParent,
                             std::unique_ptr<TAppBarShell> aShell)
    : TAppBar(aParent, std::move(aShell)) {
  setObjectName(aName);
  setWindowTitle("Quick Desk");
  // Screen readers ask every object for all its properties at once: keep that from the
  // accessibility bridge's path that dies of it.
  GuardAccessibilityBus();
  setWindowIcon(AppIcon());
  // No minimise or maximise box: the "..." menu minimises to the tray.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFont(QFont("Tahoma", 8));
  resize(1269, 36);

  // The Part's controls in one row (a column when docked left or right) that never overflows,
  // then the status area, which takes the room that is left.
  toolQuickDesk = new TQuickDeskToolRow(this);
  toolQuickDesk->setObjectName("toolQuickDesk");
  FLayout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  FLayout->setContentsMargins(2, 2, 2, 2);
  FLayout->setSpacing(0);
  // The window's size is the docking's to choose; the layout follows it.
  FLayout->setSizeConstraint(QLayout::SetNoConstraint);
  FLayout->addWidget(toolQuickDesk);

  popupMenuOrders = new QMenu(this);
  popupMenuOrders->setObjectName("popupMenuOrders");
  popupMenuOrders->setAccessibleName("Button menu");
  mnuEditOrder = popupMenuOrders->addAction("&Edit Order");
  popupMenuOrders->addSeparator();
  mnuCancelAllProducts = popupMenuOrders->addAction("Cancel &All Products");
  popupMenuOrders->addSeparator();
  mnuButtonEnabled = popupMenuOrders->addAction("E&nabled");
  mnuButtonVisible = popupMenuOrders->addAction("&Visible");
  mnuButtonEnabled->setCheckable(true);
  mnuButtonVisible->setCheckable(true);

  popupMenuForm = new QMenu(this);
  popupMenuForm->setObjectName("popupMenuForm");
  popupMenuForm->setAccessibleName("Bar menu");
  // Neither menu swallows the click that closes it: "Cancel Orders" works at the first click.
  ReplayClicksOutside(popupMenuOrders);
  ReplayClicksOutside(popupMenuForm);
  mnuFormAlwaysVisible = popupMenuForm->addAction("Always &Visible");
  popupMenuForm->addSeparator();
  mnuFormMagnet = popupMenuForm->addAction("&Magnet Form");
  mnuFormGlobalHotkeys = popupMenuForm->addAction("&Hotkeys From Any Window");
  mnuFormGlobalHotkeys->setCheckable(true);
  mnuFormGlobalHotkeys->setVisible(TGlobalHotkeys::Available());
  popupMenuForm->addSeparator();
  mnuFormResetButtons = popupMenuForm->addAction("&Reset Buttons");
  popupMenuForm->addSeparator();
  mnuFormMinimize = popupMenuForm->addAction("Mi&nimize");
  mnuFormExit = popupMenuForm->addAction("E&xit");
  mnuFormAlwaysVisible->setCheckable(true);
  mnuFormMagnet->setCheckable(true);

  txtSymbol = BigEdit("txtSymbol", "Symbol Name", {});
  txtSymbol->setReadOnly(true);
  txtSymbol->setFixedWidth(121);
  txtSymbol->setStyleSheet(
      QuickDeskStyleSheet("QLineEdit", TQuickDeskTone::Symbol, QuickDeskDark(this)));
  txtSymbol->setAccessibleDescription("The product the bar trades");
  toolQuickDesk->addWidget(txtSymbol);
  AddSeparator("ToolButton2", 8);
  txtLast = BigEdit("txtLast", "Last price", "0.00");
  txtLast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtLast->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), txtLast));
  txtLast->setStyleSheet(
      QuickDeskStyleSheet("QLineEdit", TQuickDeskTone::PriceLive, QuickDeskDark(this)));
  txtLast->setAccessibleDescription("The last price; typed while the feed is stale, it is the "
                                    "price the buttons use");
  txtLast->setFixedWidth(121);
  toolQuickDesk->addWidget(txtLast);
  AddSeparator("ToolButton3", 7);
  txtSize = BigEdit("txtSize", "Size", "1.00");
  txtSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtSize->setFixedWidth(121);
  txtSize->setStyleSheet(
      QuickDeskStyleSheet("QLineEdit", TQuickDeskTone::Entry, QuickDeskDark(this)));
  toolQuickDesk->addWidget(txtSize);
  cbSizeUnit = new TUnitBox;
  cbSizeUnit->setObjectName("cbSizeUnit");
  cbSizeUnit->setToolTip("Unit of the size");
  cbSizeUnit->addItems({"Base", "Quote"}); // the currencies' names once the symbol is known
  cbSizeUnit->setFixedHeight(29);

  cbSizeUnit->setFocusPolicy(Qt::ClickFocus);
  toolQuickDesk->addWidget(cbSizeUnit);
  AddSeparator("ToolButton4", 29);
  Order[0] = AddOrderButton("Order1", 1, "Order1");
  Order[1] = AddOrderButton("Order2", 2, "Order2");
  AddSeparator("ToolButton5", 8);
  Order[2] = AddOrderButton("Order3", 3, "Order3");
  Order[3] = AddOrderButton("Order4", 4, "Order4");
  AddSeparator("ToolButton1", 8);
  Order[4] = AddOrderButton("Order5", 5, "Order5");
  Order[5] = AddOrderButton("Order6", 6, "Order6");
  AddSeparator("ToolButton8", 8);
  Order[6] = AddOrderButton("Order7", 7, "Order7");
  Order[7] = AddOrderButton("Order8", 8, "Order8");
  AddSeparator("ToolButton7", 8);
  btnCancelOpenOrders = AddOrderButton("btnCancelOpenOrders", kCancelTag, "Cancel Orders");
  static_cast<TQuickDeskButton *>(btnCancelOpenOrders)->SetShortText("Cancel");
  btnCancelOpenOrders->setAccessibleDescription("Cancels the open orders of this product");
  AddSeparator("ToolButton9", 8);
  btnReset = new QToolButton;
  btnReset->setObjectName("btnReset");
  btnReset->setText("...");
  btnReset->setToolTip("The bar's menu: always visible, magnet, hotkeys, reset, minimise, exit");
  btnReset->setAccessibleName("Bar menu");
  btnReset->setAccessibleDescription(btnReset->toolTip());
  btnReset->setFixedHeight(29);
  btnReset->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // full width in a column
  toolQuickDesk->addWidget(btnReset);
  FToolButtons.append(btnReset);
  // The status area takes what room is left at the right end; it is no tool, so a narrow bar
  // squeezes the buttons' captions before it hides it.
  Status = new TFRMQuickDeskStatus;
  // Shown while the hotkeys work from any window: keys pressed elsewhere may trade here.
  // An icon, not a word: it takes no room from the buttons' captions.
  lblGlobalHotkeys = new QLabel;
  lblGlobalHotkeys->setObjectName("lblGlobalHotkeys");
  lblGlobalHotkeys->setPixmap(GlobalKeysIcon());
  lblGlobalHotkeys->setAlignment(Qt::AlignCenter);
  lblGlobalHotkeys->setToolTip("The bar's hotkeys work from any window (\"...\" menu)");
  lblGlobalHotkeys->setAccessibleName("Hotkeys from any window");
  lblGlobalHotkeys->setAccessibleDescription(lblGlobalHotkeys->toolTip());
  lblGlobalHotkeys->setFixedSize(26, 29);
  lblGlobalHotkeys->hide();
  FLayout->addWidget(lblGlobalHotkeys);
  // Where the symbol stands, after "...": the bar's own controls keep their places.
  pnlPosition = new TFRMQuickDeskPosition(FMarket);
  FLayout->addWidget(pnlPosition);
  FLayout->addWidget(Status, 1);
  FEndSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  FLayout->addSpacerItem(FEndSpacer);
  ApplyOrientation(Qt::Horizontal);
  // The row grows by what the displays of where the symbol stands need, and gives the status
  // area room for an order's event in words ("Sell 0.5 BTC-USD: refused: Insufficient funds"):
  // the bar's own controls keep the room they had. On a screen without room for that, the
  // screen's width (Fit gives it out).
  int width = 1269 + pnlPosition->FullWidth() + FLayout->spacing() + kStatusTextMore;
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    width = std::min(width, screen->availableGeometry().width());
  resize(width, 36);
  FPrice = new TQuickDeskPrice(this, txtLast, Status->lblFeed);
  FSymbolBox = new TQuickDeskSymbolBox(txtSymbol, this);
  connect(FSymbolBox, &TQuickDeskSymbolBox::Chosen, this,
          [this](const QString &aTyped) { Guard([&] { SwitchSymbol(aTyped.toStdString()); }); });
  connect(FPrice, &TQuickDeskPrice::Reconnected, this, [this] { ReadAfterReconnect(); });
  connect(FPrice, &TQuickDeskPrice::Shown, this, [this](const QString &aSymbol) {
    if (!FSwitchTo.empty()) {
      // The product switched to is priced; the rest waits for the worker's check of it.
      FSwitchPriced = true;
      if (!FSwitchChecked)
        return;
      FSwitchTo.clear();
    }
    FSymbolBox->Show(aSymbol);
    if (aSymbol.toStdString() != FSizeSymbol)
      LoadProductSize(aSymbol.toStdString());
    if (FExchange && aSymbol.toStdString() != FRulesAsked)
      RequestProductRules(aSymbol.toStdString());
    if (FExchange && aSymbol.toStdString() != FStandingSymbol) {
      UseSymbol(aSymbol.toStdString());
      ReadStanding(true);
    }
    // The book's top of this very ticker, in the same frame as its price.
    pnlPosition->RefreshIfChanged();
  });
  connect(FPrice, &TQuickDeskPrice::StaleChanged, pnlPosition, &TFRMQuickDeskPosition::SetStale);
  connect(pnlPosition, &TFRMQuickDeskPosition::CancelRequested, this,
          [this](const QString &aId) { Guard([&] { CancelWorkingOrder(aId.toStdString()); }); });
  connect(pnlPosition, &TFRMQuickDeskPosition::CancelAllRequested, this,
          [this] { Guard([&] { CancelOrders(false); }); });
  connect(FPrice, &TQuickDeskPrice::Closed, this, [this](const QString &aWhy) {
    Status->AddEvent("Feed closed" + (aWhy.isEmpty() ? QString() : ": " + aWhy), true);
  });

  TrayIcon1 = new QSystemTrayIcon(AppIcon(), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setToolTip("Quick Desk");
  FFillAlert = new TFillAlert(this);
  FFillAlert->SetTray(TrayIcon1);
  auto *trayMenu = new QMenu(this);
  trayMenu->setObjectName("popupMenuTray");
  trayMenu->setAccessibleName("Tray menu");
  mnuTrayShow = trayMenu->addAction("&Show");
  mnuTrayCancel = trayMenu->addAction("&Cancel Orders");
  trayMenu->addSeparator();
  mnuTrayExit = trayMenu->addAction("E&xit");
  TrayIcon1->setContextMenu(trayMenu);
  // The window title carries the symbol and price; the tray's tip adds the feed's state.
  connect(this, &QWidget::windowTitleChanged, this, [this] { UpdateTrayTip(); });

  auto guarded = [this](void (TFRMQuickDesk::*aHandler)()) {
    return [this, aHandler] { Guard([&] { (this->*aHandler)(); }); };
  };
  for (QToolButton *button : Order)
    connect(button, &QToolButton::clicked, this,
            [this, button] { Guard([&] { OrderClick(button); }); });
  connect(popupMenuOrders, &QMenu::aboutToShow, this,
          guarded(&TFRMQuickDesk::popupMenuOrdersPopup));
  connect(mnuEditOrder, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuEditOrderClick));
  connect(mnuButtonEnabled, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuButtonEnabledClick));
  connect(mnuButtonVisible, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuButtonVisibleClick));
  connect(btnCancelOpenOrders, &QToolButton::clicked, this,
          [this] { Guard([&] { CancelOrders(false); }); });
  connect(mnuCancelAllProducts, &QAction::triggered, this,
          [this] { Guard([&] { CancelOrders(true); }); });
  connect(btnReset, &QToolButton::clicked, this, guarded(&TFRMQuickDesk::btnResetClick));
  connect(popupMenuForm, &QMenu::aboutToShow, this, guarded(&TFRMQuickDesk::popupMenuFormPopup));
  connect(mnuFormAlwaysVisible, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormAlwaysVisibleClick));
  connect(mnuFormMagnet, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuFormMagnetClick));
  connect(mnuFormGlobalHotkeys, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormGlobalHotkeysClick));
  connect(mnuFormResetButtons, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormResetButtonsClick));
  connect(mnuFormMinimize, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormMinimizeClick));
  connect(mnuFormExit, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuFormExitClick));
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason aReason) {
            // One click restores, as on every tray; the menu comes with the context button.
            if (aReason == QSystemTrayIcon::Trigger || aReason == QSystemTrayIcon::DoubleClick)
              Guard([&] { TrayIcon1DblClick(); });
          });
  connect(mnuTrayShow, &QAction::triggered, this, guarded(&TFRMQuickDesk::TrayIcon1DblClick));
  connect(mnuTrayCancel, &QAction::triggered, this,
          [this] { Guard([&] { CancelOrders(false); }); });
  connect(mnuTrayExit, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuFormExitClick));
  connect(txtSize, &QLineEdit::textChanged, this, guarded(&TFRMQuickDesk::txtSizeChange));
  connect(cbSizeUnit, &QComboBox::currentIndexChanged, this,
          guarded(&TFRMQuickDesk::txtSizeChange));
  connect(txtSize, &QLineEdit::textChanged, this, [this] { ShowTips(); });
  connect(txtSymbol, &QLineEdit::textChanged, this, [this] { ShowTips(); });
  connect(cbSizeUnit, &QComboBox::currentIndexChanged, this, [this] { ShowTips(); });

  // Hotkeys while the bar is the active window: Order1 ... Order8, "Cancel Orders", "Cancel
  // All Products" and "Flatten session" (LoadHotkeys gives them their keys).
  TQuickDeskKeys::Instance(); // tells held keys from presses
  for (int i = 0; i < kHotkeys; ++i) {
    FHotkeys[i] = new QShortcut(this);
    // Also while one of the bar's other windows (an error box, the event list) is active;
    // HotkeyPressed ignores them while a modal dialog is open.
    FHotkeys[i]->setContext(Qt::ApplicationShortcut);
    // A held key is one press: the keyboard's repeats never reach the handler.
    FHotkeys[i]->setAutoRepeat(false);
    connect(FHotkeys[i], &QShortcut::activated, this, [this, i] {
      Guard([&] { HotkeyPressed(i, TQuickDeskKeys::Instance().LastRepeated()); });
    });
  }

  SetUpSizePresets();
  SetUpFlatten();

  FKeepWarm = new QTimer(this);
  FKeepWarm->setInterval(25000);
  connect(FKeepWarm, &QTimer::timeout, this, [this] {
    // Only while nothing else is out: an order never waits behind it for long. On a slow or
    // dead network the requests do not queue up behind each other either.
    if (FExchange && FInFlight.isEmpty() && !FKeepWarmQueued.exchange(true)) {
      TmrvExchange *exchange = FExchange;
      if (!ReadOnWorker([this, exchange] {
            struct TDone {
              std::atomic<bool> &Queued;
              ~TDone() { Queued = false; }
            } done{FKeepWarmQueued};
            exchange->KeepWarm();
          }))
        FKeepWarmQueued = false;
    }
  });

  // What the window does once it exists: docking thicknesses, then the settings.
  Guard([&] {
    // Docked, the bar is as thick as it is floating: one row high, or one column wide.
    SetAppbarWidth(kColumnWidth);
    SetAppbarHeight(height());
    SetEdge(abeFloat);
    LoadOrders();
    LoadButtons();
    LoadFormSettings();
  });
}

TFRMQuickDesk::~TFRMQuickDesk() {
  FClosing = true;
  FWorker.reset(); // waits for a request in flight; its result is logged
  // The reads the close stopped are over; a bar made after this one may read again.
  AllowReadRequests();
  if (FExchange) {
    FExchange->SetOnOrderEvent(nullptr);
    FExchange->SetOnFeedStatus(nullptr);
    FExchange->SetOnFill(nullptr);
    if (auto *client = dynamic_cast<TmrvClient *>(FExchange))
      client->SetOnQuote(nullptr);
  }
}

TQuickDeskButton *TFRMQuickDesk::AddOrderButton(const char *aName, int aTag,
                                                const QString &aCaption) {
  auto *button = new TQuickDeskButton;
  button->setObjectName(aName);
  button->setProperty("tag", aTag);
  button->setText(aCaption);
  button->setPopupMode(QToolButton::MenuButtonPopup);
  button->setMenu(popupMenuOrders);
  if (aTag <= 8)
    button->SetNumber(aTag);
  button->installEventFilter(this);
  toolQuickDesk->addWidget(button);
  FToolButtons.append(button);
  return button;
}

QWidget *TFRMQuickDesk::AddSeparator(const char *aName, int aWidth) {
  QWidget *separator = toolQuickDesk->AddGap(aName, aWidth);
  FToolButtons.append(separator);
  return separator;
}

Qt::Orientation TFRMQuickDesk::Orientation() const {
  return toolQuickDesk->Orientation();
}

void TFRMQuickDesk::ApplyOrientation(Qt::Orientation aOrientation) {
  const bool row = aOrientation == Qt::Horizontal;
  toolQuickDesk->SetOrientation(aOrientation);
  FLayout->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // In a row the status area takes the rest of the width; in a column it sits under "..."
  // and the rest of the height stays empty below it.
  Status->setSizePolicy(row ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred)
                            : QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed));
  FLayout->setStretchFactor(Status, row ? 1 : 0);
  pnlPosition->SetOrientation(aOrientation);
  Status->SetOrientation(aOrientation);
  Status->setMinimumWidth(0);
  Status->SetTextRoom(row ? kStatusTextWidth : 0);
  if (row)
    FEndSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  else
    FEndSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  FLayout->invalidate();
  FLayout->activate();
}

void TFRMQuickDesk::SetControlHeight(int aHeight) {
  if (aHeight == FControlHeight)
    return;
  // Every control of the row's height: the boxes, buttons, displays and the status area's.
  for (QWidget *w : findChildren<QWidget *>())
    if (!w->isWindow() && w->minimumHeight() == FControlHeight &&
        w->maximumHeight() == FControlHeight)
      w->setFixedHeight(aHeight);
  FControlHeight = aHeight;
}

void TFRMQuickDesk::Invalidate() {
  // Each part's own layout first: their sizes are asked for at once, not at the next turn of
  // the event loop.
  for (QWidget *part : {static_cast<QWidget *>(toolQuickDesk), static_cast<QWidget *>(pnlPosition),
                        static_cast<QWidget *>(Status)}) {
    part->layout()->invalidate();
    part->updateGeometry();
  }
  FLayout->invalidate();
}

void TFRMQuickDesk::Fit() {
  if (FFitting)
    return;
  FFitting = true;
  if (Orientation() == Qt::Horizontal)
    FitRow();
  else
    FitColumn();
  Invalidate();
  FLayout->activate();
  FFitting = false;
}

void TFRMQuickDesk::FitColumn() {
  // A column too short for all (a large scale on a low screen): the gaps, the displays, then
  // the event's extra lines give way.
  toolQuickDesk->SetGapShare(1);
  toolQuickDesk->SetFixedShare(1, 1);
  Status->lblFeed->SetCompact(false);
  for (TQuickDeskButton *b : Order)
    b->SetRowWidth(0);
  pnlPosition->Fit(INT_MAX);
  Status->SetWrap(true);
  Invalidate();
  // The event wraps: its height follows the column's width.
  const auto need = [&] {
    return std::max(FLayout->minimumSize().height(), FLayout->hasHeightForWidth()
                                                         ? FLayout->heightForWidth(width())
                                                         : FLayout->sizeHint().height());
  };
  int over = need() - height();
  if (over > 0) {
    const int before = toolQuickDesk->sizeHint().height();
    toolQuickDesk->SetGapShare(0.25);
    over -= before - toolQuickDesk->sizeHint().height();
  }
  if (over > 0) {
    const int had = pnlPosition->sizeHint().height();
    over -= had - pnlPosition->Fit(had - over);
  }
  if (over > 0) // the event on one line, its end shown
    Status->SetWrap(false);
  // The estimates above may fall short: controls never stand over each other.
  Invalidate();
  if (need() > height()) {
    toolQuickDesk->SetGapShare(0.25);
    pnlPosition->Fit(0);
    Status->SetWrap(false);
  }
}

void TFRMQuickDesk::FitRow() {
  // Everything at its preferred size where the row has the room. On a narrower row the status
  // words give way first, then the gaps between the groups of buttons, then the displays of
  // where the symbol stands, then the buttons' captions (smaller, then their numbers); last,
  // only where even that does not fit, the least of each part.
  Status->SetTextRoom(kStatusTextWidth);
  Status->lblFeed->SetCompact(false);
  toolQuickDesk->SetGapShare(1);
  toolQuickDesk->SetFixedShare(1, 1);
  pnlPosition->Fit(INT_MAX);
  // Every order button as wide as the longest template caption needs, and at least eight
  // characters ("Cancel Orders" has its own width, the whole of its caption): the rest of the
  // row is for the displays and the status area.
  int widest = 0;
  for (TQuickDeskButton *b : Order)
    widest = std::max(widest, b->WholeCaptionWidth(8));
  for (TQuickDeskButton *b : Order)
    b->SetRowWidth(widest);
  Invalidate();
  // The status area's own words take what is left: only its least counts here.
  int over = FLayout->sizeHint().width() - Status->sizeHint().width() +
             Status->minimumSizeHint().width() - width();
  if (over > 0) {
    const int text = std::max(kStatusTextLeast, kStatusTextWidth - over);
    Status->SetTextRoom(text);
    over -= kStatusTextWidth - text;
  }
  if (over > 0) {
    const int before = toolQuickDesk->sizeHint().width();
    toolQuickDesk->SetGapShare(0.25);
    over -= before - toolQuickDesk->sizeHint().width();
  }
  if (over > 0) {
    const int had = pnlPosition->sizeHint().width();
    over -= had - pnlPosition->Fit(had - over);
  }
  // Where even the buttons' least widths leave too little room, the least of each part, one
  // after the other, until no control stands over another.
  const std::function<void()> least[] = {
      [&] { Status->SetTextRoom(0); },                 // the feed's word and the list of events
      [&] { pnlPosition->Fit(0); },                    // the displays' figures on the badge's hover
      [&] { Status->lblFeed->SetCompact(true); },      // the feed's coloured dot, its word on hover
      [&] { toolQuickDesk->SetFixedShare(0.9, 0.8); }, // the boxes, their text still whole
  };
  for (const auto &step : least) {
    Invalidate();
    if (FLayout->minimumSize().width() <= width())
      break;
    step();
  }
}

void TFRMQuickDesk::FitScreen() {
  QScreen *screen = this->screen();
  if (!screen || Orientation() != Qt::Horizontal || Edge() != abeFloat)
    return;
  // A floating bar never reaches past its screen's edge, nor below the row's least width:
  // controls side by side never stand over each other.
  const QRect room = screen->availableGeometry();
  if (width() > room.width())
    resize(room.width(), height()); // Fit gives the room out
  if (width() < FLayout->minimumSize().width())
    resize(FLayout->minimumSize().width(), height());
  if (x() + width() > room.right() + 1)
    move(std::max(room.left(), room.right() + 1 - width()), y());
}

void TFRMQuickDesk::showEvent(QShowEvent *aEvent) {
  TAppBar::showEvent(aEvent);
  if (!FScreenWatched && windowHandle()) {
    FScreenWatched = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { FitScreen(); });
  }
  FitScreen();
}

void TFRMQuickDesk::resizeEvent(QResizeEvent *aEvent) {
  // Docked to the left or right (or made tall by hand) the bar stacks its controls.
  ApplyOrientation(height() > width() ? Qt::Vertical : Qt::Horizontal);
  // A row made thicker (a docked bar dragged wider) grows its controls with it.
  SetControlHeight(Orientation() == Qt::Horizontal ? std::max(kControlHeight, height() - 7)
                                                   : kControlHeight);
  Fit();
  TAppBar::resizeEvent(aEvent);
}

QList<QWidget *> TFRMQuickDesk::ToolButtons() const {
  return FToolButtons;
}

bool TFRMQuickDesk::ButtonVisible(QWidget *aButton) const {
  return !aButton->isHidden();
}

// A hidden control keeps its place in the row (TQuickDeskToolRow).
void TFRMQuickDesk::SetButtonVisible(QWidget *aButton, bool aValue) {
  aButton->setVisible(aValue || aButton == btnCancelOpenOrders); // never hidden
}

bool TFRMQuickDesk::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() == QEvent::Enter)
    if (auto *button = qobject_cast<QToolButton *>(aWatched))
      OrderMouseEnter(button);
  if (auto *button = qobject_cast<TQuickDeskButton *>(aWatched)) {
    if (aEvent->type() == QEvent::KeyPress) {
      // The keyboard's ways to a button's menu: the Menu key, Shift+F10 and Alt+Down.
      const auto *key = static_cast<QKeyEvent *>(aEvent);
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) ||
          (key->key() == Qt::Key_Down && mods == Qt::AltModifier)) {
        Guard([&] { ShowOrderMenu(button); });
        return true;
      }
    } else if (aEvent->type() == QEvent::ContextMenu) {
      Guard([&] { ShowOrderMenu(button); });
      return true;
    } else if (aEvent->type() == QEvent::MouseButtonPress && !button->isEnabled()) {
      // A disabled button takes no clicks, but its arrow still opens the menu that enables it.
      const auto *mouse = static_cast<QMouseEvent *>(aEvent);
      if (button->ArrowRect().contains(mouse->position().toPoint())) {
        Guard([&] { ShowOrderMenu(button); });
        return true;
      }
    }
  }
  return TAppBar::eventFilter(aWatched, aEvent);
}

void TFRMQuickDesk::ShowOrderMenu(QToolButton *aButton) {
  FButton = aButton;
  // Under the button, however it was asked for; popup(), not exec(): nothing waits on it.
  popupMenuOrders->popup(aButton->mapToGlobal(QPoint(0, aButton->height())));
}

void TFRMQuickDesk::UpdateTrayTip() {
  QString tip = windowTitle();
  if (!Status->lblFeed->Word().isEmpty())
    tip += "\nFeed: " + Status->lblFeed->Word();
  if (TrayIcon1->toolTip() != tip)
    TrayIcon1->setToolTip(tip);
}

QString TFRMQuickDesk::OrderTip(int aIndex) const {
  const TmrvQuickDeskOrder *order = GetOrders().GetOrder(aIndex);
  if (!order || order->OrderType() == qdotNone)
    return "Empty: \"Edit Order\" in the arrow's menu gives it an order";
  auto number = [](long double aValue) { return QString::number(double(aValue), 'f', -1); };
  auto price = [&](TmrvQuickDeskOrderPrice aSource, TmrvQuickDeskOrderOperator aOperator,
                   long double aMargin, TmrvQuickDeskMarginUnit aUnit) {
    if (aSource == qdopValue)
      return number(aMargin);
    const QString source = aSource == qdopBid   ? "bid"
                           : aSource == qdopAsk ? "ask"
                           : aSource == qdopMid ? "mid price"
                                                : "last price";
    if (aMargin == 0)
      return source;
    const QString unit = aUnit == qdmuTicks ? " ticks" : aUnit == qdmuPercent ? " %" : "";
    return source + (aOperator == qdomSum ? " + " : " - ") + number(aMargin) + unit;
  };
  QString kind;
  switch (order->OrderType()) {
  case qdotMarket:
    kind = "market order";
    break;
  case qdotLimit:
    kind = "limit order at " + price(order->LimitPrice(), order->LimitPriceOperator(),
                                     order->LimitPriceMargin(), order->LimitPriceMarginUnit());
    break;
  case qdotStop:
    kind = "stop order at " + price(order->StopPrice(), order->StopPriceOperator(),
                                    order->StopPriceMargin(), order->StopPriceMarginUnit());
    break;
  case qdotStopLimit:
    kind = "stop-limit order, stop at " +
           price(order->StopPrice(), order->StopPriceOperator(), order->StopPriceMargin(),
                 order->StopPriceMarginUnit()) +
           ", limit at " +
           price(order->LimitPrice(), order->LimitPriceOperator(), order->LimitPriceMargin(),
                 order->LimitPriceMarginUnit());
    break;
  default:
    break;
  }
  QStringList lines;
  lines << QString("%1: %2").arg(order->Side() == qdosBuy ? "Buy" : "Sell", kind);
  lines << QString("Size: %1 %2").arg(txtSize->text(), SizeUnitName()).trimmed();
  lines << (order->Confirmation() ? "Asks for confirmation" : "Sends without confirmation");
  const QString hotkey = QString::fromStdString(order->Hotkey());
  lines << (hotkey.isEmpty() ? QString("No hotkey") : "Hotkey: " + hotkey);
  return lines.join("\n");
}

QString TFRMQuickDesk::SizeUnitName() const {
  // The symbol's currencies, whatever the unit box was last named.
  const QString symbol = txtSymbol->text();
  return symbol.section('-', cbSizeUnit->currentIndex() == 1 ? 1 : 0,
                        cbSizeUnit->currentIndex() == 1 ? 1 : 0);
}

void TFRMQuickDesk::ShowTips() {
  for (int i = 0; i < 8; ++i)
    if (!InFlight(Order[i])) {
      const QString tip = OrderTip(i);
      Order[i]->setToolTip(tip);
      Order[i]->setAccessibleDescription(tip);
    }
  const QString symbol = txtSymbol->text();
  txtSize->setToolTip(symbol.isEmpty()
                          ? QString("Size: how much an order buys or sells")
                          : QString("Size in %1 of %2: how much an order buys or "
                                    "sells (\"$500\": an amount of %3)")
                                .arg(SizeUnitName(), symbol, symbol.section('-', 1, 1)));
  txtSize->setAccessibleDescription(txtSize->toolTip());
}

void TFRMQuickDesk::Guard(const std::function<void()> &aHandler) {
  try {
    aHandler();
  } catch (const std::exception &e) {
    OnExceptionEvent(this, e);
  } catch (...) {
    // not ours to show
  }
}

void TFRMQuickDesk::OnExceptionEvent(QObject *, const std::exception &E) {
  ShowErrorBox(this, E);
}

long double TFRMQuickDesk::GetLast() const {
  return StrToFloatDot(txtLast->text().toStdString());
}

long double TFRMQuickDesk::GetSize() const {
  return StrToFloatDot(txtSize->text().toStdString());
}

void TFRMQuickDesk::OnTickerEvent(TmrvClient *, const std::string &aSymbol,
                                  const std::string &aLast) {
  const long double last = StrToFloatDot(aLast); // not a number: nothing changes on screen
  {
    std::lock_guard lock(FTickerLock);
    FSymbol = aSymbol;
    FLast = last;
  }
  // Widgets belong to the UI thread: the price hands the texts over at the screen's pace.
  FPrice->Post(aSymbol, aLast);
}

void TFRMQuickDesk::OrderClick(QToolButton *aSender, bool aAutoRepeat) {
  // The clicked button decides, also when it was reached by keyboard rather than pointer.
  if (aSender)
    FButton = aSender;
  // A button whose order is in flight ignores clicks until the answer, and a press soon
  // after the one that sent is the same press: one press, one order.
  // The guard judges first, so that the second click of a double-click says it was ignored
  // also while the first one's order is still out.
  if (!FButton || !FButton->isEnabled())
    return;
  const int tag = Tag(FButton);
  const int64_t pressed = NowMs();
  if (!PressSends(tag, FButton->text().toStdString(), aAutoRepeat, pressed) || InFlight(FButton))
    return;
  const uint64_t placed = FPlaced;
  DoOrder(GetOrders().GetOrder(tag - 1));
  // Refused before anything went out (no price yet, stale, a rule), or declined: no order
  // came of this press, and the next one is judged on its own.
  if (FPlaced == placed)
    FPresses.Forget(tag, pressed);
}

bool TFRMQuickDesk::PressSends(int aTag, const std::string &aWhat, bool aAutoRepeat,
                               int64_t aNowMs) {
  FPresses.SetInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  switch (FPresses.Press(aTag, aNowMs, aAutoRepeat)) {
  case TmrvPressVerdict::Send:
    return true;
  case TmrvPressVerdict::TooSoon:
    Status->AddEvent(QString::fromStdString(aWhat + ": " + FPresses.IgnoredText()));
    return false;
  case TmrvPressVerdict::Repeated:
    return false; // the key is still held from the press that counted
  }
  return false;
}

void TFRMQuickDesk::DoOrder(TmrvQuickDeskOrder *aOrder) {
  if (!aOrder)
    return;
  QToolButton *button = FButton;
  const std::string symbol = BarSymbol();
  const std::string what = button ? button->text().toStdString() : aOrder->ID();
  if (aOrder->OrderType() >= qdotMarket && aOrder->OrderType() <= qdotStopLimit) {
    // Neither the old product's price nor the new one's rules are the order's.
    if (!FSwitchTo.empty()) {
      Refuse(what, "no price yet for " + FSwitchTo);
      return;
    }
    // Without a ticker there is neither a symbol nor a price to send.
    if (symbol.empty()) {
      Refuse(what, "no price yet: the feed has sent no ticker");
      return;
    }
    // A price derived from an old last price is a wrong price; the exchange prices market
    // orders itself, and a fixed price means what it says.
    if (FPrice->Stale() && !FPrice->Manual() && DerivesFromLast(*aOrder)) {
      Refuse(what, "price is stale (" + std::to_string(std::max<qint64>(0, FPrice->AgeSeconds())) +
                       " s)");
      return;
    }
  }
  // Another product's rules never apply: until this one's are in, nothing is rounded.
  const TmrvProductRules rules = FRules.Symbol == symbol ? FRules : TmrvProductRules{};
  const TmrvMarketTop top = FMarket.Symbol() == symbol ? FMarket.Top() : TmrvMarketTop{};
  const TmrvOrderDraft draft =
      DraftOrder(*aOrder, symbol, txtSize->text().toStdString(), txtLast->text().toStdString(),
                 rules, LoadOrderGuards(GetINIFile(), symbol), {top.Bid, top.Ask},
                 cbSizeUnit->currentIndex() == 1 ? TmrvSizeUnit::Quote : TmrvSizeUnit::Base);
  if (!draft.Send) {
    if (!draft.Refusal.empty())
      Refuse(what, draft.Refusal);
    return;
  }
  const TmrvOrderRequest &r = draft.Request;
  const TmrvQuickDeskOrderSide side = aOrder->Side();
  if (aOrder->Confirmation()) {
    TConfirmValue value;
    value.Value = draft.Value;
    value.Currency = draft.Currency;
    value.Decimals = draft.ValueDecimals;
    // What the account has, as last read, and the session's own orders measure what is usual.
    value.Warning = ValueWarning(draft.Value, draft.Currency, FValues,
                                 AvailableForValue(r, draft.Value, FMarket.Balances()));
    try { // the last price the buttons use; none typed or shown: no rows for it
      value.Last = StrToFloatDot(txtLast->text().toStdString());
    } catch (const std::exception &) {
      value.Last = -1;
    }
    value.Fee =
        EstimateFee(FMarket.FeeRates(), r.Kind, r.Side, r.LimitPrice, value.Last, draft.Value);
    // A market order in the quote currency shows the size it buys at the last price.
    if (!ConfirmOrder(symbol, draft.ConfirmType, side, std::max<long double>(draft.BaseSize, 0),
                      r.Kind == TmrvOrderKind::Stop ? 0 : r.LimitPrice, r.StopPrice, value))
      return;
  }
  DoPlaceOrder(button, r, DescribeDraft(draft, rules));
  if (draft.Value > 0)
    FValues.push_back(draft.Value);
}

void TFRMQuickDesk::DoPlaceOrder(QToolButton *aButton, const TmrvOrderRequest &aRequest,
                                 const std::string &aDescription) {
  if (!FExchange) {
    ++FPlaced;
    const TmrvQuickDeskOrderSide side = aRequest.Side == TmrvOrderSide::Buy ? qdosBuy : qdosSell;
    try {
      PlaceByOperation(side, aRequest);
    } catch (const TmrvQuickDeskException &E) {
      if (typeid(E) != typeid(TmrvQuickDeskException))
        throw;
      // The box says which order failed, as for an order sent through the exchange.
      ShowErrorBox(this, TmrvQuickDeskException(aDescription + ": " + E.what()));
    }
    return;
  }
  TmrvExchange *exchange = FExchange;
  const bool queued = RunOnWorker([this, exchange, aButton, aRequest, aDescription] {
    const TmrvOrderAnswer answer = PlaceOrderAndResolve(*exchange, aRequest);
    if (FClosing) // the window is going: nobody will read the status area
      qInfo("%s: %s", aDescription.c_str(), DescribeAnswer(answer).c_str());
    QMetaObject::invokeMethod(
        this, [=, this] { ShowAnswer(aButton, aRequest, answer); }, Qt::QueuedConnection);
  });
  if (!queued)
    return;
  ++FPlaced;
  SetInFlight(aButton, true);
  ShowNotes({FMarket.Sending(aRequest, aDescription)}, false);
}

void TFRMQuickDesk::PlaceByOperation(TmrvQuickDeskOrderSide aSide,
                                     const TmrvOrderRequest &aRequest) {
  switch (aRequest.Kind) {
  case TmrvOrderKind::Market:
    DoMarketOrder(aSide, aRequest.Symbol, aRequest.Size);
    break;
  case TmrvOrderKind::Limit:
    DoLimitOrder(aSide, aRequest.Symbol, aRequest.Size, aRequest.LimitPrice);
    break;
  case TmrvOrderKind::Stop:
    DoStopOrder(aSide, aRequest.Symbol, aRequest.Size, aRequest.StopPrice);
    break;
  case TmrvOrderKind::StopLimit:
    DoStopLimitOrder(aSide, aRequest.Symbol, aRequest.Size, aRequest.StopPrice,
                     aRequest.LimitPrice);
    break;
  }
}

bool TFRMQuickDesk::RunOnWorker(std::function<void()> aJob) {
  if (FClosing)
    return false;
  if (!FWorker)
    FWorker = std::make_unique<TmrvOrderWorker>();
  return FWorker->Post(std::move(aJob));
}

bool TFRMQuickDesk::ReadOnWorker(std::function<void()> aJob) {
  return RunOnWorker([this, aJob = std::move(aJob)] {
    if (!FClosing)
      aJob();
  });
}

void TFRMQuickDesk::SetInFlight(QToolButton *aButton, bool aValue) {
  if (!aButton)
    return;
  if (aValue)
    FInFlight.insert(aButton);
  else
    FInFlight.remove(aButton);
  // Shown pressed-in and amber while its request is out (a click's release may lift it, the
  // colour stays); clicks are ignored meanwhile (OrderClick).
  // Painted by the button itself: a style sheet here made the caption's font change.
  aButton->setDown(aValue);
  aButton->setProperty("inFlight", aValue);
  if (auto *button = qobject_cast<TQuickDeskButton *>(aButton))
    button->SetInFlight(aValue);
  const int index = Tag(aButton) - 1;
  aButton->setToolTip(aValue                    ? QString("Waiting for the exchange's answer")
                      : index >= 0 && index < 8 ? OrderTip(index)
                                                : QString());
}

void TFRMQuickDesk::Refuse(const std::string &aWhat, const std::string &aReason) {
  Status->AddEvent(QString::fromStdString(aWhat + ": refused: " + aReason), true);
}

void TFRMQuickDesk::ShowAnswer(QToolButton *aButton, const TmrvOrderRequest &aRequest,
                               const TmrvOrderAnswer &aAnswer) {
  SetInFlight(aButton, false);
  ShowNotes(FMarket.Answer(aRequest, aAnswer, MarketNowMs()), true);
}

void TFRMQuickDesk::ShowNotes(const std::vector<TmrvOrderNote> &aNotes, bool aBoxProblems) {
  for (const TmrvOrderNote &note : aNotes) {
    const QString text = QString::fromStdString(note.Text);
    // The feed's news is told on its thread and may come after a newer answer was shown.
    if (!note.Shown || note.Sequence < FShownNote) {
      Status->AddListEvent(text);
      continue;
    }
    FShownNote = note.Sequence;
    Status->AddEvent(text, note.Problem);
    // A refusal, or an order nobody can account for, also shows in the error box.
    if (note.Problem && aBoxProblems)
      ShowErrorBox(this, TmrvQuickDeskException(note.Text));
  }
}

void TFRMQuickDesk::SetExchange(TmrvExchange *aExchange) {
  if (FExchange) {
    FExchange->SetOnOrderEvent(nullptr);
    FExchange->SetOnFeedStatus(nullptr);
    FExchange->SetOnFill(nullptr);
    if (auto *client = dynamic_cast<TmrvClient *>(FExchange))
      client->SetOnQuote(nullptr);
  }
  FStandingSymbol.clear();
  FExchange = aExchange;
  FRules = {};
  FRulesAsked.clear();
  if (!FExchange) {
    FKeepWarm->stop();
    FPrice->SetTracking(false);
    return;
  }
  FKeepWarm->start();
  Guard([&] {
    FPrice->SetStaleAfter(LoadStaleAfter(GetINIFile()));
    if (auto *client = dynamic_cast<TmrvClient *>(FExchange))
      client->SetFeedSilence(LoadFeedSilence(GetINIFile()));
    Status->lblFeed->OrderLink = [this] {
      return FExchange ? FExchange->OrderLink() : TmrvOrderLink{};
    };
  });
  FPrice->SetTracking(true);
  FExchange->SetOnFeedStatus(
      [this](const TmrvFeedStatus &aStatus) { FPrice->PostStatus(aStatus); });
  // The model takes the order's news on the feed's thread; the status area shows what it
  // made of it.
  FExchange->SetOnOrderEvent([this](const TmrvOrderEvent &aEvent) {
    std::vector<TmrvOrderNote> notes = FMarket.OrderEvent(aEvent, MarketNowMs());
    if (!notes.empty())
      QMetaObject::invokeMethod(
          this, [this, notes = std::move(notes)] { ShowNotes(notes, false); },
          Qt::QueuedConnection);
  });
  // The model takes the feed's news on the feed's thread, under its own lock; the window
  // reads it at its own pace.
  FExchange->SetOnFill([this](const TmrvExchangeFill &aFill) {
    if (FMarket.Fill(aFill))
      QMetaObject::invokeMethod(
          this, [this, aFill] { FillCounted(aFill); }, Qt::QueuedConnection);
  });
  if (auto *client = dynamic_cast<TmrvClient *>(FExchange))
    client->SetOnQuote([this](TmrvClient *, const TmrvQuote &aQuote) {
      if (FMarket.Symbol().empty())
        FMarket.Reset(aQuote.Symbol);
      FMarket.Quote(aQuote, MarketNowMs());
    });
  Guard([&] { FFillAlert->SetMode(ReadFillAlertMode(GetINIFile())); });
  if (!txtSymbol->text().isEmpty())
    RequestProductRules(txtSymbol->text().toStdString());
  Guard([&] {
    FSymbolBox->SetRecent(
        TmrvRecentSymbols(GetINIFile().ReadString("SETTINGS", "RecentSymbols", "")).List());
  });
  ReadProducts();
}

void TFRMQuickDesk::SetStaleAfter(double aSeconds) {
  FPrice->SetStaleAfter(aSeconds);
}

void TFRMQuickDesk::ReadAfterReconnect() {
  const std::string symbol = BarSymbol();
  if (!FExchange || symbol.empty())
    return;
  Status->AddEvent(QString::fromStdString("Feed of " + symbol + " back: reading its orders"));
  RequestProductRules(symbol);
  ReadStanding(true); // the feed raised no fills for the gap
  TmrvExchange *exchange = FExchange;
  ReadOnWorker([this, exchange, symbol] {
    std::optional<std::vector<TmrvOrderAnswer>> open;
    std::string failure;
    const int64_t asked = MarketNowMs();
    try {
      open = exchange->OpenOrders(symbol);
    } catch (const std::exception &E) {
      failure = E.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, open, failure, symbol, asked] {
          if (!failure.empty()) {
            Status->AddEvent(QString::fromStdString(symbol + ": open orders not read: " + failure),
                             true);
            return;
          }
          if (!open)
            return;
          // The bar's orders the exchange no longer lists ended while their events were lost.
          ShowNotes(FMarket.SetWorkingOrders(*open, asked), false);
          Status->AddEvent(QString::fromStdString(
              symbol + ": " + std::to_string(open->size()) +
              (open->size() == 1 ? " open order" : " open orders") + " at the exchange"));
        },
        Qt::QueuedConnection);
  });
}

void TFRMQuickDesk::ReadStanding(bool aAll) {
  const std::string symbol = BarSymbol();
  if (!FExchange || symbol.empty())
    return;
  if (FMarket.Symbol() != symbol)
    FMarket.Reset(symbol);
  if (aAll)
    FStandingSymbol = symbol;
  else if (FBalancesQueued.exchange(true))
    return; // a read of the balances waits already: it will see this fill too
  TmrvExchange *exchange = FExchange;
  const auto since = FLoginTime;
  ReadOnWorker([this, exchange, symbol, since, aAll] {
    std::string failure;
    const auto attempt = [&](const char *aWhat, const std::function<void()> &aRead) {
      try {
        aRead();
      } catch (const std::exception &E) {
        failure += (failure.empty() ? "" : "; ") + std::string(aWhat) + " not read: " + E.what();
      }
    };
    if (!aAll)
      FBalancesQueued = false;
    attempt("balances", [&] {
      if (const auto b = exchange->Balances(symbol))
        FMarket.SetBalances(*b);
    });
    std::vector<TmrvExchangeFill> counted;
    std::vector<TmrvOrderNote> ended;
    if (aAll) {
      attempt("fills", [&] {
        if (const auto fills = exchange->Fills(symbol, since))
          for (const TmrvExchangeFill &f : *fills)
            if (FMarket.Fill(f))
              counted.push_back(f);
      });
      attempt("working orders", [&] {
        const int64_t asked = MarketNowMs();
        if (const auto open = exchange->OpenOrders(symbol))
          ended = FMarket.SetWorkingOrders(*open, asked);
      });
    }
    QMetaObject::invokeMethod(
        this,
        [this, failure, symbol, counted, ended] {
          ShowNotes(ended, false);
          // Not an order's news: the displays say it on hover and the next read mends it.
          pnlPosition->SetReadProblem(QString::fromStdString(failure));
          // Fills of the session the feed missed (after a reconnection) are news as well.
          for (const TmrvExchangeFill &f : counted)
            if (FStandingSymbol == symbol)
              FillCounted(f);
        },
        Qt::QueuedConnection);
  });
}

void TFRMQuickDesk::FillCounted(const TmrvExchangeFill &aFill) {
  pnlPosition->Refresh();
  const TmrvMarketTop top = FMarket.Top();
  const auto mark = TmrvDecimal::Parse(top.Last.empty() ? aFill.Price : top.Last);
  std::string body;
  FMarket.WithPosition([&](const TmrvSessionPosition &aPosition) {
    body = FillAlertBody(aPosition, mark ? *mark : TmrvDecimal(), aFill.Symbol);
  });
  FFillAlert->NotifyFill(aFill, QString::fromStdString(body));
  ReadStanding(false);
}

void TFRMQuickDesk::CancelWorkingOrder(const std::string &aOrderId) {
  if (!FExchange || aOrderId.empty() ||
      !PressSends(kCancelOneTag, "Cancel " + aOrderId.substr(0, 8), false, NowMs()))
    return;
  TmrvExchange *exchange = FExchange;
  const std::string what = "Cancel order " + aOrderId.substr(0, 8);
  const bool queued = RunOnWorker([this, exchange, aOrderId, what] {
    std::string failure;
    try {
      exchange->CancelOrder(aOrderId);
    } catch (const std::exception &E) {
      failure = E.what();
    }
    // The order's own line comes with the feed's "done" (the cancel's words say it already).
    if (failure.empty())
      FMarket.Cancelled(aOrderId);
    QMetaObject::invokeMethod(
        this,
        [this, failure, what] {
          pnlPosition->Refresh();
          if (!failure.empty()) {
            Refuse(what, failure);
            return;
          }
          Status->AddEvent(QString::fromStdString(what + ": cancelled"));
        },
        Qt::QueuedConnection);
  });
  if (queued)
    Status->AddEvent(QString::fromStdString(what + ": sending"));
}

void TFRMQuickDesk::SetKeepWarmInterval(int aMilliseconds) {
  FKeepWarm->setInterval(aMilliseconds);
}

void TFRMQuickDesk::RequestProductRules(const std::string &aSymbol) {
  FRulesAsked = aSymbol;
  TmrvExchange *exchange = FExchange;
  ReadOnWorker([this, exchange, aSymbol] {
    exchange->FollowOrders(aSymbol);
    TmrvProductRules rules;
    std::string failure;
    try {
      rules = exchange->ProductRules(aSymbol);
    } catch (const std::exception &E) {
      failure = E.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, rules, failure, aSymbol] {
          if (!failure.empty()) {
            Status->AddEvent(QString::fromStdString(aSymbol + ": no product rules: " + failure),
                             true);
            // Asked again with a ticker half a minute from now, not with every ticker.
            QTimer::singleShot(30000, this, [this, aSymbol] {
              if (FRulesAsked == aSymbol && !FRules.Known)
                FRulesAsked.clear();
            });
          } else if (aSymbol == FRulesAsked) {
            FRules = rules;
            FMarket.SetRules(rules);
          }
        },
        Qt::QueuedConnection);
  });
}

void TFRMQuickDesk::CancelOrders(bool aAllProducts, bool aAutoRepeat) {
  // Nothing disables or hides "Cancel Orders"; only its own request in flight, and a second
  // press within the interval of the one that sent, keep it from sending again.
  QToolButton *button = btnCancelOpenOrders;
  if (!PressSends(aAllProducts ? kCancelAllTag : kCancelTag,
                  aAllProducts ? "Cancel All Products" : "Cancel Orders", aAutoRepeat, NowMs()) ||
      InFlight(button))
    return;
  const std::string symbol = aAllProducts ? std::string() : BarSymbol();
  const std::string scope = aAllProducts ? "all products" : symbol;
  if (!FExchange)
    return;
  if (!aAllProducts && symbol.empty()) {
    Refuse("Cancel Orders", "no symbol yet");
    return;
  }
  TmrvExchange *exchange = FExchange;
  const std::string shown = BarSymbol(); // the bar's own, re-read on doubt
  const bool queued = RunOnWorker([this, exchange, button, symbol, scope, shown] {
    std::string failure, reread;
    size_t count = 0;
    try {
      count = exchange->CancelOrders(symbol).size();
    } catch (const std::exception &E) {
      failure = E.what();
    }
    if (failure == kCancelNotUnderstood && !shown.empty()) {
      // Nobody knows what was cancelled: what the exchange still lists is read at once.
      try {
        if (const auto open = exchange->OpenOrders(shown))
          reread = shown + ": " + std::to_string(open->size()) +
                   (open->size() == 1 ? " open order" : " open orders") + " at the exchange";
      } catch (const std::exception &E) {
        reread = shown + ": open orders not read: " + E.what();
      }
    }
    QMetaObject::invokeMethod(
        this,
        [this, button, count, failure, reread, scope] {
          SetInFlight(button, false);
          if (failure == kCancelNotUnderstood) {
            Status->AddEvent(QString::fromStdString(failure), true);
            ShowErrorBox(this, TmrvQuickDeskException(failure));
            if (!reread.empty())
              Status->AddEvent(QString::fromStdString(reread), true);
            return;
          }
          if (!failure.empty()) {
            Refuse("Cancel Orders (" + scope + ")", failure);
            ShowErrorBox(this, TmrvQuickDeskException("Cancel Orders (" + scope + "): " + failure));
            return;
          }
          Status->AddEvent(QString::fromStdString("Cancelled " + std::to_string(count) +
                                                  (count == 1 ? " order" : " orders") + " of " +
                                                  scope));
        },
        Qt::QueuedConnection);
  });
  if (queued) {
    SetInFlight(button, true);
    Status->AddEvent(QString::fromStdString("Cancel Orders (" + scope + "): sending"));
  }
}

void TFRMQuickDesk::LoadOrders() {
  GetOrders().LoadSettings();
  for (int i = 0; i < 8; ++i)
    ShowOrderButton(i);
  LoadHotkeys();
}

void TFRMQuickDesk::LoadHotkeys() {
  const auto key = [](const std::string &aText) {
    return QKeySequence::fromString(QString::fromStdString(aText), QKeySequence::PortableText);
  };
  for (int i = 0; i < 8; ++i)
    if (const TmrvQuickDeskOrder *order = GetOrders().GetOrder(i))
      FHotkeys[i]->setKey(key(order->Hotkey()));
  const TIniFile &ini = GetINIFile();
  const std::string section = btnCancelOpenOrders->objectName().toStdString();
  FHotkeys[8]->setKey(key(ini.ReadString(section, "Hotkey", "Ctrl+0")));
  FHotkeys[9]->setKey(key(ini.ReadString(section, "AllProductsHotkey", "")));
  FHotkeys[10]->setKey(key(ini.ReadString(section, "FlattenHotkey", "")));
  GrabGlobalHotkeys();
}

bool TFRMQuickDesk::GlobalHotkeys() const {
  return FGlobalHotkeys != nullptr;
}

void TFRMQuickDesk::SetGlobalHotkeys(bool aValue) {
  if (aValue == GlobalHotkeys() || (aValue && !TGlobalHotkeys::Available()))
    return;
  if (aValue) {
    FGlobalHotkeys = new TGlobalHotkeys(this);
    FGlobalHotkeys->OnKey = [this](int aIndex, bool aAutoRepeat) {
      Guard([&] { HotkeyPressed(aIndex, aAutoRepeat); });
    };
    GrabGlobalHotkeys();
  } else {
    delete FGlobalHotkeys; // lets go of its grabs
    FGlobalHotkeys = nullptr;
  }
  lblGlobalHotkeys->setVisible(aValue);
}

void TFRMQuickDesk::GrabGlobalHotkeys() {
  if (!FGlobalHotkeys)
    return;
  QList<QKeySequence> keys;
  for (QShortcut *hotkey : FHotkeys)
    keys << (hotkey ? hotkey->key() : QKeySequence());
  const int wanted =
      int(std::count_if(keys.begin(), keys.end(), [](auto &k) { return !k.isEmpty(); }));
  const int grabbed = FGlobalHotkeys->Grab(keys);
  lblGlobalHotkeys->setToolTip(
      grabbed == wanted
          ? "The bar's hotkeys work from any window (\"...\" menu)"
          : QString("%1 of %2 hotkeys work from any window: another program holds the others")
                .arg(grabbed)
                .arg(wanted));
}

void TFRMQuickDesk::mnuFormGlobalHotkeysClick() {
  SetGlobalHotkeys(mnuFormGlobalHotkeys->isChecked());
  GetINIFile().WriteBool(Section(), "GlobalHotkeys", GlobalHotkeys());
}

void TFRMQuickDesk::HotkeyPressed(int aIndex, bool aAutoRepeat) {
  // Exactly what a click on the button does (confirmation, in-flight guard, the press guard,
  // a disabled button sends nothing); a button the user hid takes no keys either. "Cancel
  // Orders" is never hidden.
  if (aIndex < 0 || aIndex >= kHotkeys)
    return;
  // The login, the order editor and the confirmation have the keyboard to themselves.
  if (QApplication::activeModalWidget())
    return;
  if (aIndex == 10) {
    FlattenSession(aAutoRepeat);
    return;
  }
  if (aIndex >= 8) {
    CancelOrders(aIndex == 9, aAutoRepeat);
    return;
  }
  if (ButtonVisible(Order[aIndex]))
    OrderClick(Order[aIndex], aAutoRepeat);
}

void TFRMQuickDesk::ShowOrderButton(int aIndex) {
  const TmrvQuickDeskOrder *order = GetOrders().GetOrder(aIndex);
  if (!order)
    return;
  TQuickDeskButton *button = Order[aIndex];
  button->setText(QString::fromStdString(GetOrderCaption(aIndex)));
  TQuickDeskButtonSide side = TQuickDeskButtonSide::None;
  if (order->OrderType() != qdotNone && order->Side() == qdosBuy)
    side = TQuickDeskButtonSide::Buy;
  else if (order->OrderType() != qdotNone && order->Side() == qdosSell)
    side = TQuickDeskButtonSide::Sell;
  button->SetSide(side);
  button->setAccessibleName(button->text());
  if (FHotkeys[aIndex]) {
    FHotkeys[aIndex]->setKey(QKeySequence::fromString(QString::fromStdString(order->Hotkey()),
                                                      QKeySequence::PortableText));
    GrabGlobalHotkeys();
  }
  if (!InFlight(button)) {
    button->setToolTip(OrderTip(aIndex));
    button->setAccessibleDescription(button->toolTip());
  }
}

void TFRMQuickDesk::LoadButtons() {
  const TIniFile &ini = GetINIFile();
  for (QWidget *button : FToolButtons) {
    // A file that disabled or hid "Cancel Orders" is read, and changes nothing of it.
    if (button == btnCancelOpenOrders)
      continue;
    const std::string section = button->objectName().toStdString();
    button->setEnabled(ini.ReadBool(section, "Enabled", true));
    SetButtonVisible(button, ini.ReadBool(section, "Visible", true));
  }
  btnCancelOpenOrders->setEnabled(true);
  SetButtonVisible(btnCancelOpenOrders, true);
}

void TFRMQuickDesk::LoadFormSettings() {
  const TIniFile &ini = GetINIFile();
  // Both read before either is shown: showing one writes both.
  const std::string size = ini.ReadString(Section(), "Size", "0.00");
  const int unit = ini.ReadInteger(Section(), "SizeUnit", 0);
  cbSizeUnit->setCurrentIndex(unit == 1 ? 1 : 0);
  txtSize->setText(QString::fromStdString(size));
  SetAlwaysVisible(ini.ReadBool(Section(), "AlwaysVisible", true));
  SetMagnet(ini.ReadBool(Section(), "FormMagnet", false));
  SetGlobalHotkeys(ini.ReadBool(Section(), "GlobalHotkeys", false));
  // The thickness the user gave the docked bar last time; nonsense in the file is ignored.
  const auto thickness = [&](const char *aKey, int aDefault) {
    const int value = ini.ReadInteger(Section(), aKey, aDefault);
    return value >= kMinThickness && value <= kMaxThickness ? value : aDefault;
  };
  SetAppbarWidth(thickness("AppbarWidth", AppbarWidth()));
  SetAppbarHeight(thickness("AppbarHeight", AppbarHeight()));
  if (Magnet()) {
    const int edge = ini.ReadInteger(Section(), "FormMagnetEdge", abeLeft);
    if (edge >= abeLeft && edge <= abeBottom) // anything else in the file: stay floating
      SetEdge(TAppBarEdge(edge));
  }
}

void TFRMQuickDesk::DoThicknessChange() {
  Guard([&] {
    TIniFile &ini = GetINIFile();
    ini.WriteInteger(Section(), "AppbarWidth", AppbarWidth());
    ini.WriteInteger(Section(), "AppbarHeight", AppbarHeight());
  });
}

bool TFRMQuickDesk::AlwaysVisible() const {
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TFRMQuickDesk::SetAlwaysVisible(bool aValue) {
  if (AlwaysVisible() == aValue)
    return;
  SetWindowFlagShown(this, Qt::WindowStaysOnTopHint, aValue);
}

void TFRMQuickDesk::txtSizeChange() {
  TIniFile &ini = GetINIFile();
  ini.WriteString(Section(), "Size", txtSize->text().toStdString());
  ini.WriteInteger(Section(), "SizeUnit", cbSizeUnit->currentIndex() == 1 ? 1 : 0);
  if (!FSizeSymbol.empty()) {
    ini.WriteString(FSizeSymbol, "Size", txtSize->text().toStdString());
    ini.WriteInteger(FSizeSymbol, "SizeUnit", cbSizeUnit->currentIndex() == 1 ? 1 : 0);
  }
}

void TFRMQuickDesk::LoadProductSize(const std::string &aSymbol) {
  const TIniFile &ini = GetINIFile();
  const std::string base = BaseCurrencyOf(aSymbol), quote = QuoteCurrencyOf(aSymbol);
  const std::string size = ini.ReadString(aSymbol, "Size", "");
  // A product without a size of its own takes the window's, in the window's unit.
  const int unit = ini.ReadInteger(size.empty() ? Section() : aSymbol, "SizeUnit", 0);
  // The box changes to what the file holds: nothing of it is the new product's yet.
  FSizeSymbol.clear();
  cbSizeUnit->setItemText(0, QString::fromStdString(base.empty() ? "Base" : base));
  cbSizeUnit->setItemText(1, QString::fromStdString(quote.empty() ? "Quote" : quote));
  cbSizeUnit->setCurrentIndex(unit == 1 ? 1 : 0);
  if (!size.empty())
    txtSize->setText(QString::fromStdString(size));
  FSizeSymbol = aSymbol;
  ShowSizePresets(aSymbol);
}

void TFRMQuickDesk::popupMenuOrdersPopup() {
  if (!FButton)
    return;
  const bool cancel = Tag(FButton) == kCancelTag;
  mnuEditOrder->setVisible(!cancel);
  mnuCancelAllProducts->setVisible(cancel);
  // "Cancel Orders" is always there and always works.
  mnuButtonEnabled->setVisible(!cancel);
  mnuButtonVisible->setVisible(!cancel);
  mnuButtonEnabled->setChecked(FButton->isEnabled());
  mnuButtonVisible->setChecked(ButtonVisible(FButton));
}

void TFRMQuickDesk::mnuEditOrderClick() {
  if (FButton)
    DoEditOrder(FButton);
}

void TFRMQuickDesk::mnuButtonEnabledClick() {
  if (!FButton || FButton == btnCancelOpenOrders)
    return;
  FButton->setEnabled(mnuButtonEnabled->isChecked());
  GetINIFile().WriteBool(FButton->objectName().toStdString(), "Enabled", FButton->isEnabled());
}

void TFRMQuickDesk::mnuButtonVisibleClick() {
  if (!FButton || FButton == btnCancelOpenOrders)
    return;
  SetButtonVisible(FButton, mnuButtonVisible->isChecked());
  GetINIFile().WriteBool(FButton->objectName().toStdString(), "Visible",
                         mnuButtonVisible->isChecked());
}

void TFRMQuickDesk::btnResetClick() {
  // Under the button, also when it was pressed from the keyboard.
  popupMenuForm->popup(btnReset->mapToGlobal(QPoint(0, btnReset->height())));
}

void TFRMQuickDesk::popupMenuFormPopup() {
  mnuFormAlwaysVisible->setChecked(AlwaysVisible());
  mnuFormMagnet->setChecked(Magnet());
  mnuFormGlobalHotkeys->setChecked(GlobalHotkeys());
}

void TFRMQuickDesk::mnuFormAlwaysVisibleClick() {
  SetAlwaysVisible(!AlwaysVisible());
  mnuFormAlwaysVisible->setChecked(AlwaysVisible());
  GetINIFile().WriteBool(Section(), "AlwaysVisible", AlwaysVisible());
}

void TFRMQuickDesk::mnuFormMagnetClick() {
  const bool magnet = mnuFormMagnet->isChecked();
  SetEdge(magnet ? abeTop : abeFloat);
  SetMagnet(magnet);
  GetINIFile().WriteBool(Section(), "FormMagnet", magnet);
}

void TFRMQuickDesk::mnuFormResetButtonsClick() {
  TIniFile &ini = GetINIFile();
  for (QWidget *button : FToolButtons) {
    button->setEnabled(true);
    SetButtonVisible(button, true);
    const std::string section = button->objectName().toStdString();
    ini.WriteBool(section, "Enabled", true);
    ini.WriteBool(section, "Visible", true);
  }
}

void TFRMQuickDesk::mnuFormMinimizeClick() {
  // Without a tray there would be no way back from a hidden window: minimise it instead.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    showMinimized();
    return;
  }
  hide();
  setWindowState(windowState() | Qt::WindowMinimized);
  UpdateTrayTip();
  TrayIcon1->show();
}

void TFRMQuickDesk::mnuFormExitClick() {
  close();
}

void TFRMQuickDesk::TrayIcon1DblClick() {
  TrayIcon1->hide();
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TFRMQuickDesk::closeEvent(QCloseEvent *aEvent) {
  // From here on nothing is sent; a request already out is waited for when the bar goes,
  // unless it only reads: those are aborted, so that a dead network does not hold the exit.
  FClosing = true;
  StopReadRequests();
  if (FWorker)
    FWorker->Close();
  Guard([&] {
    if (Magnet())
      GetINIFile().WriteInteger(Section(), "FormMagnetEdge", Edge());
  });
  TAppBar::closeEvent(aEvent);
}

std::string TFRMQuickDesk::BarSymbol() const {
  return FSymbolBox->Symbol();
}

void TFRMQuickDesk::SwitchSymbol(const std::string &aTyped) {
  const std::string symbol = NormalSymbol(aTyped);
  const std::string from = BarSymbol();
  if (symbol.empty()) {
    FSymbolBox->Restore();
    Status->AddEvent(
        QString::fromStdString("Symbol \"" + ShortMessage(aTyped, 40) + "\": not a product id"),
        true);
    return;
  }
  if (!FExchange || (symbol == from && FSwitchTo.empty())) {
    FSymbolBox->Restore();
    return;
  }
  if (!FSwitchTo.empty()) {
    FSymbolBox->Restore();
    Status->AddEvent(QString::fromStdString("Still switching to " + FSwitchTo + ": " + symbol +
                                            " not switched to"),
                     true);
    return;
  }
  TmrvExchange *exchange = FExchange;
  const bool queued = ReadOnWorker([this, exchange, symbol, from] {
    TmrvProductRules rules;
    std::string failure;
    try {
      rules = exchange->ProductRules(symbol);
      if (!rules.Known && rules.Status.empty())
        failure = "the exchange does not list it";
      else
        failure = SymbolRefusal(rules);
    } catch (const TmrvQuickDeskException &E) {
      failure = E.HTTPStatus() == 404 ? "the exchange does not list it" : E.what();
    } catch (const std::exception &E) {
      failure = E.what();
    }
    if (failure.empty()) {
      // From here on the model takes the new product's tickers; the feed follows.
      FMarket.Reset(symbol);
      FMarket.SetRules(rules);
      try {
        exchange->SwitchFeedSymbol(symbol);
        exchange->FollowOrders(symbol);
      } catch (const std::exception &E) {
        failure = E.what();
      }
    }
    QMetaObject::invokeMethod(
        this, [=, this] { SwitchChecked(symbol, from, rules, failure); }, Qt::QueuedConnection);
  });
  if (!queued)
    return;
  FSwitchTo = symbol;
  FSwitchChecked = FSwitchPriced = false;
  FSymbolBox->Show(QString::fromStdString(symbol));
  FPrice->BeginSwitch(QString::fromStdString(symbol));
  Status->AddEvent(QString::fromStdString("Switching to " + symbol + "..."));
}

void TFRMQuickDesk::SwitchChecked(const std::string &aSymbol, const std::string &aFrom,
                                  const TmrvProductRules &aRules, const std::string &aFailure) {
  if (aSymbol != FSwitchTo)
    return;
  if (!aFailure.empty()) {
    // The product before stays the bar's, as it was.
    FSwitchTo.clear();
    FSymbolBox->Show(QString::fromStdString(aFrom));
    FPrice->CancelSwitch();
    if (FMarket.Symbol() != aFrom) { // the model had moved on already: read it again
      FMarket.Reset(aFrom);
      FMarket.SetRules(FRules);
      FStandingSymbol.clear();
      ReadStanding(true);
    }
    Status->AddEvent(
        QString::fromStdString(aSymbol + ": not switched, " + aFrom + " stays: " + aFailure), true);
    return;
  }
  FSwitchChecked = true;
  FRules = aRules;
  FRulesAsked = aSymbol;
  LoadProductSize(aSymbol);
  Guard([&] { GetINIFile().WriteString("SETTINGS", "Symbol", aSymbol); });
  UseSymbol(aSymbol);
  ReadStanding(true);
  if (FSwitchPriced)
    FSwitchTo.clear();
  Status->AddEvent(QString::fromStdString("Switched to " + aSymbol));
  pnlPosition->Refresh();
}

void TFRMQuickDesk::UseSymbol(const std::string &aSymbol) {
  Guard([&] {
    TIniFile &ini = GetINIFile();
    TmrvRecentSymbols recent(ini.ReadString("SETTINGS", "RecentSymbols", ""));
    recent.Use(aSymbol);
    if (recent.Text() != ini.ReadString("SETTINGS", "RecentSymbols", ""))
      ini.WriteString("SETTINGS", "RecentSymbols", recent.Text());
    FSymbolBox->SetRecent(recent.List());
  });
}

void TFRMQuickDesk::ReadProducts() {
  TmrvExchange *exchange = FExchange;
  if (!exchange)
    return;
  ReadOnWorker([this, exchange] {
    std::optional<std::vector<TmrvListedProduct>> products;
    try {
      products = exchange->ListProducts();
    } catch (const std::exception &) {
      // the list offers the recent symbols; any product id can still be typed
    }
    if (products)
      QMetaObject::invokeMethod(
          this,
          [this, products] {
            if (FExchange)
              FSymbolBox->SetListed(*products);
          },
          Qt::QueuedConnection);
  });
}
