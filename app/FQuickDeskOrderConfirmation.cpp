#include "FQuickDeskOrderConfirmation.h"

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
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FRMQuickDeskConfirmation");
  setWindowTitle("QuickDesk - Confirmation");
  setFixedSize(258, 246);

  auto *pnlBody = new QWidget(this);
  pnlBody->setObjectName("pnlBody");
  auto *form = new QFormLayout(pnlBody);
  txtSymbol = ReadOnlyEdit("txtSymbol", {}, false);
  txtSymbol->setStyleSheet("background-color: #a6caf0;"); // sky blue
  txtOrderType = ReadOnlyEdit("txtOrderType", {}, false);
  txtOrderSide = ReadOnlyEdit("txtOrderSide", {}, false);
  txtSize = ReadOnlyEdit("txtSize", "0.00", true);
  txtLimitPrice = ReadOnlyEdit("txtLimitPrice", "0.00", true);
  txtStopPrice = ReadOnlyEdit("txtStopPrice", "0.00", true);
  lblLimitPrice = Label("lblLimitPrice", "Limit Price");
  lblStopPrice = Label("lblStopPrice", "Stop Price");
  txtValue = ReadOnlyEdit("txtValue", {}, true);
  lblValue = Label("lblValue", "Value");
  lblWarning = Label("lblWarning", "");
  lblWarning->setWordWrap(true);
  lblWarning->setStyleSheet("color: #b00000; font-weight: bold;");
  lblWarning->hide();
  form->addRow(Label("Label2", "Symbol"), txtSymbol);
  form->addRow(Label("Label1", "Order Type"), txtOrderType);
  form->addRow(Label("Label11", "Order Side"), txtOrderSide);
  form->addRow(Label("Label5", "Size"), txtSize);
  form->addRow(lblLimitPrice, txtLimitPrice);
  form->addRow(lblStopPrice, txtStopPrice);
  form->addRow(lblValue, txtValue);
  form->addRow(lblWarning);

  auto *pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(38);
  auto *buttons = new QHBoxLayout(pnlBottom);
  btnOk = new QPushButton("Ok");
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton("Cancel");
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
  for (QWidget *child : findChildren<QWidget *>())
    child->installEventFilter(this);
  FOpened.start();

  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void TFRMQuickDeskConfirmation::SetWarning(const QString &aText) {
  lblWarning->setText(aText);
  lblWarning->setVisible(!aText.isEmpty());
  if (aText.isEmpty())
    return;
  setFixedSize(258, 246 + lblWarning->heightForWidth(230) + 6);
  btnOk->setDefault(false);
  btnOk->setAutoDefault(false);
  btnCancel->setDefault(true);
}

bool TFRMQuickDeskConfirmation::TakesInput() const {
  return FOpened.isValid() &&
         FOpened.elapsed() >= QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

bool TFRMQuickDeskConfirmation::eventFilter(QObject *aWatched, QEvent *aEvent) {
  switch (aEvent->type()) {
  case QEvent::KeyPress:
  case QEvent::ShortcutOverride:
    if (TQuickDeskKeys::Instance().Repeated(*static_cast<QKeyEvent *>(aEvent)) || !TakesInput())
      return true;
    break;
  case QEvent::KeyRelease:
    if (static_cast<QKeyEvent *>(aEvent)->isAutoRepeat() || !TakesInput())
      return true;
    break;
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

void TFRMQuickDeskConfirmation::showEvent(QShowEvent *aEvent) {
  const QString type = txtOrderType->text();
  const bool limit = type != "MARKET" && type != "STOP";
  const bool stop = type != "MARKET" && type != "LIMIT";
  lblLimitPrice->setVisible(limit);
  txtLimitPrice->setVisible(limit);
  lblStopPrice->setVisible(stop);
  txtStopPrice->setVisible(stop);
  lblValue->setVisible(!txtValue->text().isEmpty());
  txtValue->setVisible(!txtValue->text().isEmpty());
  QDialog::showEvent(aEvent);
  (btnCancel->isDefault() ? btnCancel : btnOk)->setFocus();
  FOpened.start(); // its first interval counts from here
}

QString FormatConfirmationNumber(long double aValue) {
  QLocale locale; // the user's regional settings (or a default a test sets)
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(double(aValue), 'g', 15);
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
  if (aValue.Value >= 0) {
    QString value = FormatConfirmationValue(aValue.Value, aValue.Decimals);
    if (!aValue.Currency.empty())
      value += " " + QString::fromStdString(aValue.Currency);
    dialog.txtValue->setText(value);
  }
  dialog.SetWarning(QString::fromStdString(aValue.Warning));
  return dialog.exec() == QDialog::Accepted;
}
