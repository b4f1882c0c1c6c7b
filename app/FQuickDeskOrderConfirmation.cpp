/*
 * Asks the user to confirm an order and reports the answer as a bool. ConfirmOrder builds a dialog
 * on the stack, writes the order into its read-only boxes as formatted text and runs it modally.
 * The texts also steer the layout: showEvent reads them to decide which rows appear, so they have
 * to be set before the dialog is shown. From then on the event filter drops keys and clicks until
 * the double-click interval has passed. The Format functions share one number style, the user's
 * decimal separator without grouping.
 */
#include "FQuickDeskOrderConfirmation.h"

#include "FQuickDeskButton.h"
#include "uAccessibilityBus.h"
#include "uQuickDeskColours.h"
#include "uQuickDeskKeys.h"

#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QVBoxLayout>

namespace {

// Room for its rows (symbol to value, last price and distance) and the buttons.
constexpr int kWidth = 258, kHeight = 306;

// Created without a parent: adding it to the form hands it to pnlBody, which then deletes it.
QLineEdit *ReadOnlyEdit(const char *aName, const QString &aText, bool aRight) {
  auto *edit = new QLineEdit(aText);
  edit->setObjectName(aName);
  edit->setReadOnly(true);
  if (aRight)
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return edit;
}

QLabel *Label(const char *aName, const char *aText) {
  auto *label = new QLabel(aText);
  label->setObjectName(aName);
  return label;
}

} // namespace

TFRMQuickDeskConfirmation::TFRMQuickDeskConfirmation(QWidget *aParent)
    : QDialog(aParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  // A title bar: it says the order, and the dialog can be moved off what it covers.
  setObjectName("FRMQuickDeskConfirmation");
  setWindowTitle("QuickDesk - Confirmation");
  setFixedSize(kWidth, kHeight);

  auto *pnlBody = new QWidget(this);
  pnlBody->setObjectName("pnlBody");
  auto *form = new QFormLayout(pnlBody);
  txtSymbol = ReadOnlyEdit("txtSymbol", {}, false);
  txtSymbol->setStyleSheet("QLineEdit { background-color: #a6caf0; color: #102a43; }"); // sky blue
  txtOrderType = ReadOnlyEdit("txtOrderType", {}, false);
  txtOrderSide = ReadOnlyEdit("txtOrderSide", {}, false);
  // The zeros are placeholders until ConfirmOrder writes the real numbers.
  txtSize = ReadOnlyEdit("txtSize", "0.00", true);
  txtLimitPrice = ReadOnlyEdit("txtLimitPrice", "0.00", true);
  txtStopPrice = ReadOnlyEdit("txtStopPrice", "0.00", true);
  lblLimitPrice = Label("lblLimitPrice", "Limit Price");
  lblStopPrice = Label("lblStopPrice", "Stop Price");
  txtValue = ReadOnlyEdit("txtValue", {}, true);
  lblValue = Label("lblValue", "Value");
  txtLast = ReadOnlyEdit("txtLast", {}, true);
  lblLast = Label("lblLast", "Last Price");
  txtDistance = ReadOnlyEdit("txtDistance", {}, true);
  lblDistance = Label("lblDistance", "From Last");
  txtFee = ReadOnlyEdit("txtFee", {}, true);
  lblFee = Label("lblFee", "Fee (est.)");
  lblWarning = Label("lblWarning", "");
  lblWarning->setWordWrap(true);
  lblWarning->setStyleSheet(QuickDeskStyleSheet("QLabel", TQuickDeskTone::Problem,
                                                QuickDeskDark(this), "font-weight: bold;"));
  // Hidden until SetWarning has a text to show.
  lblWarning->hide();
  form->addRow(Label("Label2", "Symbol"), txtSymbol);
  form->addRow(Label("Label1", "Order Type"), txtOrderType);
  form->addRow(Label("Label11", "Order Side"), txtOrderSide);
  form->addRow(Label("Label5", "Size"), txtSize);
  form->addRow(lblLimitPrice, txtLimitPrice);
  form->addRow(lblStopPrice, txtStopPrice);
  form->addRow(lblLast, txtLast);
  form->addRow(lblDistance, txtDistance);
  form->addRow(lblValue, txtValue);
  form->addRow(lblFee, txtFee);
  form->addRow(lblWarning);
  NameFieldsByLabels(form);

  auto *pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(38);
  auto *buttons = new QHBoxLayout(pnlBottom);
  btnOk = new QPushButton("&Ok");
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton("&Cancel");
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  // Enter confirms: Ok is the default button and holds the focus.
  btnOk->setDefault(true);
  btnOk->setFocus();
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlBody, 1);
  layout->addWidget(pnlBottom);
  setTabOrder(btnOk, btnCancel);

  // Keys reach the focused button first (Enter clicks the default one): the filter sits on
  // every child that can take them, and on the dialog.
  TQuickDeskKeys::Instance(); // watching keys from here on at the latest
  installEventFilter(this);
  // Has to run after the layouts have given their widgets a parent, since findChildren sees only
  // what is already in the tree; a child added later would get its input unfiltered.
  for (QWidget *child : findChildren<QWidget *>())
    child->installEventFilter(this);
  FOpened.start();

  // Centres by subtracting the dialog's own middle: on a 1920 by 1080 screen, (959, 539) less
  // (128, 152) puts the top left corner at (831, 387).
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

// With an empty text on a new dialog the size and the default button stay as the constructor set
// them.
void TFRMQuickDeskConfirmation::SetWarning(const QString &aText) {
  lblWarning->setText(aText);
  lblWarning->setVisible(!aText.isEmpty());
  if (aText.isEmpty())
    return;
  // Starts from kHeight rather than the current height, so a second warning does not add to the
  // first. A text that wraps to 32 pixels gives 306 + 32 + 6 = 344.
  setFixedSize(kWidth, kHeight + lblWarning->heightForWidth(kWidth - 28) + 6);
  btnOk->setDefault(false);
  // An auto-default button answers Enter whenever it has the focus. With this off, Enter on a
  // focused Ok goes to the dialog's default button, Cancel; a click or Space still presses Ok.
  btnOk->setAutoDefault(false);
  btnCancel->setDefault(true);
}

// False while the timer has not started. With an interval of 400 ms, input is refused at 399 ms
// and accepted at 400 ms.
bool TFRMQuickDeskConfirmation::TakesInput() const {
  return FOpened.isValid() &&
         FOpened.elapsed() >= QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

// Returning true swallows the event before the watched widget sees it.
bool TFRMQuickDeskConfirmation::eventFilter(QObject *aWatched, QEvent *aEvent) {
  switch (aEvent->type()) {
  case QEvent::KeyPress:
  case QEvent::ShortcutOverride:
    // Repeated comes first in the condition, so it is asked about each press, even one the
    // interval would drop anyway.
    if (TQuickDeskKeys::Instance().Repeated(*static_cast<QKeyEvent *>(aEvent)) || !TakesInput())
      return true;
    break;
  case QEvent::KeyRelease:
    if (static_cast<QKeyEvent *>(aEvent)->isAutoRepeat() || !TakesInput())
      return true;
    break;
  // A button clicks on release only if it took the press, so a press dropped here cannot turn into
  // a click when the release comes after the interval.
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseButtonRelease:
    if (!TakesInput())
      return true;
    break;
  default:
    break;
  }
  return QDialog::eventFilter(aWatched, aEvent);
}

// MARKET shows neither price, LIMIT and STOP their own, and STOP LIMIT both; another text would
// also show both.
void TFRMQuickDeskConfirmation::showEvent(QShowEvent *aEvent) {
  const QString type = txtOrderType->text();
  const bool limit = type != "MARKET" && type != "STOP";
  const bool stop = type != "MARKET" && type != "LIMIT";
  lblLimitPrice->setVisible(limit);
  txtLimitPrice->setVisible(limit);
  lblStopPrice->setVisible(stop);
  txtStopPrice->setVisible(stop);
  // An empty text means the figure is unknown; label and box hide together so that no half row
  // remains.
  lblValue->setVisible(!txtValue->text().isEmpty());
  txtValue->setVisible(!txtValue->text().isEmpty());
  lblLast->setVisible(!txtLast->text().isEmpty());
  txtLast->setVisible(!txtLast->text().isEmpty());
  lblDistance->setVisible(!txtDistance->text().isEmpty());
  txtDistance->setVisible(!txtDistance->text().isEmpty());
  lblFee->setVisible(!txtFee->text().isEmpty());
  txtFee->setVisible(!txtFee->text().isEmpty());
  // The focus is set after the base handler and follows the default button, so a warning puts it
  // on Cancel.
  QDialog::showEvent(aEvent);
  (btnCancel->isDefault() ? btnCancel : btnOk)->setFocus();
  FOpened.start(); // its first interval counts from here
}

// Fifteen significant digits hide binary rounding noise: 0.1 shows as 0.1, not
// 0.10000000000000001.
QString FormatConfirmationNumber(long double aValue) {
  QLocale locale; // the user's regional settings (or a default a test sets)
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(double(aValue), 'g', 15);
}

// The check on the last price also prevents a division by zero. For 45012.50 against 45000 the
// amount is 12.5 and the percentage 0.0278, giving "+12.50 (+0.03%)".
QString FormatConfirmationDistance(long double aPrice, long double aLast, int aDecimals) {
  if (aLast <= 0 || aPrice <= 0)
    return {};
  const long double amount = aPrice - aLast;
  const long double percent = amount / aLast * 100;
  // The sign is written separately and the magnitude formatted as positive, so it appears once;
  // zero counts as plus.
  auto sign = [](long double aValue) { return aValue < 0 ? QString("-") : QString("+"); };
  return QString("%1%2 (%3%4%)")
      .arg(sign(amount), FormatConfirmationValue(amount < 0 ? -amount : amount, aDecimals),
           sign(percent), FormatConfirmationValue(percent < 0 ? -percent : percent, 2));
}

QString ConfirmationTitle(TmrvQuickDeskOrderSide aSide, long double aSize,
                          const std::string &aSymbol) {
  // One arg call fills the placeholders in a single pass, so a percent sign in the symbol is not
  // taken for another placeholder.
  return QString("Confirm %1 %2 %3")
      .arg(aSide == qdosBuy ? "Buy" : "Sell", FormatConfirmationNumber(aSize),
           QString::fromStdString(aSymbol));
}

QString FormatConfirmationValue(long double aValue, int aDecimals) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(double(aValue), 'f', aDecimals);
}

bool ConfirmOrder(const std::string &aSymbol, const std::string &aOrderType,
                  TmrvQuickDeskOrderSide aSide, long double aSize, long double aLimitPrice,
                  long double aStopPrice, const TConfirmValue &aValue) {
  TFRMQuickDeskConfirmation dialog; // destroyed on every path out of here
  dialog.txtSymbol->setText(QString::fromStdString(aSymbol));
  dialog.txtOrderType->setText(QString::fromStdString(aOrderType));
  dialog.txtOrderSide->setText(aSide == qdosBuy ? "BUY" : aSide == qdosSell ? "SELL" : "");
  dialog.txtSize->setText(FormatConfirmationNumber(aSize));
  dialog.txtLimitPrice->setText(FormatConfirmationNumber(aLimitPrice));
  dialog.txtStopPrice->setText(FormatConfirmationNumber(aStopPrice));
  // A negative value leaves the box empty, and showEvent then hides the row; zero is a known value
  // and is shown.
  if (aValue.Value >= 0) {
    QString value = FormatConfirmationValue(aValue.Value, aValue.Decimals);
    if (!aValue.Currency.empty())
      value += " " + QString::fromStdString(aValue.Currency);
    dialog.txtValue->setText(value);
  }
  if (aValue.Last > 0) {
    dialog.txtLast->setText(FormatConfirmationNumber(aValue.Last));
    // The price the order is placed at: its limit, or for a stop order its stop.
    const long double price = aOrderType == "STOP" ? aStopPrice : aLimitPrice;
    // A market order has no price of its own to compare, so its distance stays empty.
    if (aOrderType != "MARKET")
      dialog.txtDistance->setText(FormatConfirmationDistance(price, aValue.Last, aValue.Decimals));
  }
  dialog.setWindowTitle(ConfirmationTitle(aSide, aSize, aSymbol));
  // The rate is a fraction: a fee of 5.4 at 0.006 in USD reads "5.40 USD (0.60% taker)".
  if (aValue.Fee && aValue.Value >= 0)
    dialog.txtFee->setText(
        FormatConfirmationValue(aValue.Fee->Fee, aValue.Decimals) +
        (aValue.Currency.empty() ? QString() : " " + QString::fromStdString(aValue.Currency)) +
        " (" + FormatConfirmationValue(aValue.Fee->Rate * 100, 2) + "% " +
        (aValue.Fee->Taker ? "taker" : "maker") + ")");
  // Must precede exec, because showEvent picks the focus by which button is the default.
  dialog.SetWarning(QString::fromStdString(aValue.Warning));
  // Blocks until the dialog closes; Cancel and Escape both return false.
  return dialog.exec() == QDialog::Accepted;
}
