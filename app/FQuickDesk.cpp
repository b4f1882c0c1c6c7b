#include "FQuickDesk.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <typeinfo>

#include "FQuickDeskOrderConfirmation.h"
#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"

namespace {

constexpr int kCancelTag = 99;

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
  QFont font("Tahoma");
  font.setPixelSize(20);
  edit->setFont(font);
  edit->setFixedHeight(29);
  return edit;
}

int Tag(const QObject *aButton) {
  return aButton ? aButton->property("tag").toInt() : 0;
}

} // namespace

TFRMQuickDesk::TFRMQuickDesk(const QString &aName, QWidget *aParent,
                             std::unique_ptr<TAppBarShell> aShell)
    : TAppBar(aParent, std::move(aShell)) {
  setObjectName(aName);
  setWindowTitle("Quick Desk");
  setWindowIcon(AppIcon());
  // No minimise or maximise box: the "..." menu minimises to the tray.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFont(QFont("Tahoma", 8));
  resize(1269, 36);

  toolQuickDesk = new QToolBar("Tool Quick Desk", this);
  toolQuickDesk->setObjectName("toolQuickDesk");
  toolQuickDesk->setMovable(false);
  toolQuickDesk->setFloatable(false);
  toolQuickDesk->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolQuickDesk->setStyleSheet("QToolBar { border: 0px; padding: 0px; spacing: 0px; }");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(toolQuickDesk);

  popupMenuOrders = new QMenu(this);
  popupMenuOrders->setObjectName("popupMenuOrders");
  mnuEditOrder = popupMenuOrders->addAction("Edit Order");
  popupMenuOrders->addSeparator();
  mnuButtonEnabled = popupMenuOrders->addAction("Enabled");
  mnuButtonVisible = popupMenuOrders->addAction("Visible");
  mnuButtonEnabled->setCheckable(true);
  mnuButtonVisible->setCheckable(true);

  popupMenuForm = new QMenu(this);
  popupMenuForm->setObjectName("popupMenuForm");
  mnuFormAlwaysVisible = popupMenuForm->addAction("Always Visible");
  popupMenuForm->addSeparator();
  mnuFormMagnet = popupMenuForm->addAction("Magnet Form");
  popupMenuForm->addSeparator();
  mnuFormResetButtons = popupMenuForm->addAction("Reset Buttons");
  popupMenuForm->addSeparator();
  mnuFormMinimize = popupMenuForm->addAction("Minimize");
  mnuFormExit = popupMenuForm->addAction("Exit");
  mnuFormAlwaysVisible->setCheckable(true);
  mnuFormMagnet->setCheckable(true);

  txtSymbol = BigEdit("txtSymbol", "Symbol Name", {});
  txtSymbol->setReadOnly(true);
  txtSymbol->setFixedWidth(121);
  txtSymbol->setStyleSheet("background-color: #fffbf0;");
  toolQuickDesk->addWidget(txtSymbol);
  AddSeparator("ToolButton2", 8);
  txtLast = BigEdit("txtLast", "Last price", "0.00");
  txtLast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtLast->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), txtLast));
  txtLast->setStyleSheet("background-color: #c0dcc0;"); // money green
  txtLast->setFixedWidth(121);
  toolQuickDesk->addWidget(txtLast);
  AddSeparator("ToolButton3", 7);
  txtSize = BigEdit("txtSize", "Size", "1.00");
  txtSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtSize->setFixedWidth(121);
  toolQuickDesk->addWidget(txtSize);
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
  AddSeparator("ToolButton9", 8);
  btnReset = new QToolButton;
  btnReset->setObjectName("btnReset");
  btnReset->setText("...");
  btnReset->setFixedHeight(29);
  FToolActions.insert(btnReset, toolQuickDesk->addWidget(btnReset));
  FToolButtons.append(btnReset);

  TrayIcon1 = new QSystemTrayIcon(AppIcon(), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setToolTip("Quick Desk");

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
  connect(btnReset, &QToolButton::clicked, this, guarded(&TFRMQuickDesk::btnResetClick));
  connect(popupMenuForm, &QMenu::aboutToShow, this, guarded(&TFRMQuickDesk::popupMenuFormPopup));
  connect(mnuFormAlwaysVisible, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormAlwaysVisibleClick));
  connect(mnuFormMagnet, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuFormMagnetClick));
  connect(mnuFormResetButtons, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormResetButtonsClick));
  connect(mnuFormMinimize, &QAction::triggered, this,
          guarded(&TFRMQuickDesk::mnuFormMinimizeClick));
  connect(mnuFormExit, &QAction::triggered, this, guarded(&TFRMQuickDesk::mnuFormExitClick));
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason aReason) {
            if (aReason == QSystemTrayIcon::DoubleClick)
              Guard([&] { TrayIcon1DblClick(); });
          });
  connect(txtSize, &QLineEdit::textChanged, this, guarded(&TFRMQuickDesk::txtSizeChange));

  // What the window does once it exists: docking thicknesses, then the settings.
  Guard([&] {
    SetAppbarWidth(140);
    SetAppbarHeight(70);
    SetEdge(abeFloat);
    LoadOrders();
    LoadButtons();
    LoadFormSettings();
  });
}

TFRMQuickDesk::~TFRMQuickDesk() = default;

QToolButton *TFRMQuickDesk::AddOrderButton(const char *aName, int aTag, const QString &aCaption) {
  auto *button = new QToolButton;
  button->setObjectName(aName);
  button->setProperty("tag", aTag);
  button->setText(aCaption);
  button->setFixedHeight(29);
  button->setPopupMode(QToolButton::MenuButtonPopup);
  button->setMenu(popupMenuOrders);
  button->installEventFilter(this);
  FToolActions.insert(button, toolQuickDesk->addWidget(button));
  FToolButtons.append(button);
  return button;
}

QWidget *TFRMQuickDesk::AddSeparator(const char *aName, int aWidth) {
  auto *separator = new QWidget;
  separator->setObjectName(aName);
  separator->setFixedWidth(aWidth);
  FToolActions.insert(separator, toolQuickDesk->addWidget(separator));
  FToolButtons.append(separator);
  return separator;
}

QList<QWidget *> TFRMQuickDesk::ToolButtons() const {
  return FToolButtons;
}

// A tool bar shows or hides its widgets through their actions, not through the widgets.
bool TFRMQuickDesk::ButtonVisible(QWidget *aButton) const {
  QAction *action = FToolActions.value(aButton);
  return action ? action->isVisible() : aButton->isVisible();
}

void TFRMQuickDesk::SetButtonVisible(QWidget *aButton, bool aValue) {
  if (QAction *action = FToolActions.value(aButton))
    action->setVisible(aValue);
  else
    aButton->setVisible(aValue);
}

bool TFRMQuickDesk::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() == QEvent::Enter)
    if (auto *button = qobject_cast<QToolButton *>(aWatched))
      OrderMouseEnter(button);
  return TAppBar::eventFilter(aWatched, aEvent);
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

void ShowErrorBox(QWidget *aParent, const std::exception &E) {
  // The exchange's refusals are for the user; so is a setting that could not be saved, which
  // would otherwise be lost without a word. Anything else is dropped.
  if (typeid(E) != typeid(TmrvQuickDeskException) && !dynamic_cast<const TmrvINIFileError *>(&E) &&
      !dynamic_cast<const TmrvProtectError *>(&E))
    return;
  QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(E.what()),
                  QMessageBox::Ok | QMessageBox::Cancel, aParent);
  box.setObjectName("ErrorBox");
  box.exec();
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
  // Widgets belong to the UI thread: hand the texts over, in arrival order, without waiting.
  QMetaObject::invokeMethod(
      this,
      [this, symbol = QString::fromStdString(aSymbol), price = QString::fromStdString(aLast)] {
        setWindowTitle("$" + price + " - " + symbol);
        txtSymbol->setText(symbol);
        txtLast->setText(price);
      },
      Qt::QueuedConnection);
}

void TFRMQuickDesk::OrderClick(QToolButton *aSender) {
  // The clicked button decides, also when it was reached by keyboard rather than pointer.
  if (aSender)
    FButton = aSender;
  if (FButton && FButton->isEnabled())
    DoOrder(GetOrders().GetOrder(Tag(FButton) - 1));
}

void TFRMQuickDesk::DoOrder(TmrvQuickDeskOrder *aOrder) {
  if (!aOrder)
    return;
  const long double size = GetSize();
  const std::string symbol = txtSymbol->text().toStdString();
  const TmrvQuickDeskOrderSide side = aOrder->Side();
  const bool confirm = aOrder->Confirmation();
  switch (aOrder->OrderType()) {
  case qdotMarket:
    if (confirm && !ConfirmOrder(symbol, "MARKET", side, size, 0, 0))
      return;
    DoMarketOrder(side, symbol, size);
    break;
  case qdotLimit: {
    const long double limit = aOrder->GetLimitPrice(GetLast());
    if (confirm && !ConfirmOrder(symbol, "LIMIT", side, size, limit, 0))
      return;
    DoLimitOrder(side, symbol, size, limit);
    break;
  }
  case qdotStop: {
    const long double stop = aOrder->GetStopPrice(GetLast());
    if (confirm && !ConfirmOrder(symbol, "STOP", side, size, 0, stop))
      return;
    DoStopOrder(side, symbol, size, stop);
    break;
  }
  case qdotStopLimit: {
    const long double limit = aOrder->GetLimitPrice(GetLast());
    const long double stop = aOrder->GetStopPrice(GetLast());
    if (confirm && !ConfirmOrder(symbol, "STOP LIMIT", side, size, limit, stop))
      return;
    DoStopLimitOrder(side, symbol, size, stop, limit);
    break;
  }
  default:
    break;
  }
}

void TFRMQuickDesk::LoadOrders() {
  GetOrders().LoadSettings();
  for (int i = 0; i < 8; ++i)
    Order[i]->setText(QString::fromStdString(GetOrderCaption(i)));
}

void TFRMQuickDesk::LoadButtons() {
  const TIniFile &ini = GetINIFile();
  for (QWidget *button : FToolButtons) {
    const std::string section = button->objectName().toStdString();
    button->setEnabled(ini.ReadBool(section, "Enabled", true));
    SetButtonVisible(button, ini.ReadBool(section, "Visible", true));
  }
}

void TFRMQuickDesk::LoadFormSettings() {
  const TIniFile &ini = GetINIFile();
  txtSize->setText(QString::fromStdString(ini.ReadString(Section(), "Size", "0.00")));
  SetAlwaysVisible(ini.ReadBool(Section(), "AlwaysVisible", true));
  SetMagnet(ini.ReadBool(Section(), "FormMagnet", false));
  if (Magnet()) {
    const int edge = ini.ReadInteger(Section(), "FormMagnetEdge", abeLeft);
    if (edge >= abeLeft && edge <= abeBottom) // anything else in the file: stay floating
      SetEdge(TAppBarEdge(edge));
  }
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
  GetINIFile().WriteString(Section(), "Size", txtSize->text().toStdString());
}

void TFRMQuickDesk::popupMenuOrdersPopup() {
  if (!FButton)
    return;
  mnuEditOrder->setVisible(Tag(FButton) != kCancelTag);
  mnuButtonEnabled->setChecked(FButton->isEnabled());
  mnuButtonVisible->setChecked(ButtonVisible(FButton));
}

void TFRMQuickDesk::mnuEditOrderClick() {
  if (FButton)
    DoEditOrder(FButton);
}

void TFRMQuickDesk::mnuButtonEnabledClick() {
  if (!FButton)
    return;
  FButton->setEnabled(mnuButtonEnabled->isChecked());
  GetINIFile().WriteBool(FButton->objectName().toStdString(), "Enabled", FButton->isEnabled());
}

void TFRMQuickDesk::mnuButtonVisibleClick() {
  if (!FButton)
    return;
  SetButtonVisible(FButton, mnuButtonVisible->isChecked());
  GetINIFile().WriteBool(FButton->objectName().toStdString(), "Visible",
                         mnuButtonVisible->isChecked());
}

void TFRMQuickDesk::btnResetClick() {
  popupMenuForm->popup(QCursor::pos());
}

void TFRMQuickDesk::popupMenuFormPopup() {
  mnuFormAlwaysVisible->setChecked(AlwaysVisible());
  mnuFormMagnet->setChecked(Magnet());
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
  Guard([&] {
    if (Magnet())
      GetINIFile().WriteInteger(Section(), "FormMagnetEdge", Edge());
  });
  TAppBar::closeEvent(aEvent);
}
