/*
 * Edits one order in place. SetOrder takes the order and LoadOrder copies it into the boxes; the
 * type box picks which page of the stack shows; done sends the boxes back through SaveOrder on
 * each close except Cancel and Escape, which set FDiscard first. Loading and saving touch the
 * price boxes of the order's type alone. A combo box's position is cast straight to the stored
 * enum value, so the lists here and the enums must keep the same order.
 */
#include "FQuickDeskOrder.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "uAccessibilityBus.h"
#include "uQuickDeskHelpers.h"

namespace {

QComboBox *Combo(const char *aName, const QStringList &aItems, int aIndex) {
  auto *combo = new QComboBox;
  combo->setObjectName(aName);
  combo->addItems(aItems);
  combo->setCurrentIndex(aIndex);
  return combo;
}

// Positions 0 to 4 are what FromIndex stores as TmrvQuickDeskOrderPrice, so an item may be added
// or moved only where the enum has the same value.
QComboBox *PriceSourceCombo(const char *aName) {
  // A new price rule follows the last price: the one source that never prices an order at -1.
  return Combo(aName, {"Fixed Price", "<Last>", "<Bid>", "<Ask>", "<Mid>"}, qdopLast);
}

QComboBox *UnitCombo(const char *aName) {
  QComboBox *combo = Combo(aName, {"price", "ticks", "%"}, qdmuPrice);
  combo->setToolTip("The margin in price units, in ticks of the product's price increment, or "
                    "in percent of the price");
  return combo;
}

QComboBox *OperatorCombo(const char *aName) {
  return Combo(aName, {"+", "-"}, 0);
}

// Takes free text without a validator: a margin that is no number is found only when SaveOrder
// parses it, and done then keeps the dialog open.
QLineEdit *MarginEdit(const char *aName) {
  auto *edit = new QLineEdit("0.00");
  edit->setObjectName(aName);
  edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return edit;
}

QLabel *Label(const char *aText) {
  return new QLabel(aText);
}

// One margin row: operator, value and unit side by side.
QWidget *MarginRow(QComboBox *aOperator, QLineEdit *aValue, QComboBox *aUnit) {
  // The three boxes arrive without a parent and get this row as theirs through the layout; the
  // stretch of 1 gives spare width to the value alone.
  auto *row = new QWidget;
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(aOperator);
  layout->addWidget(aValue, 1);
  layout->addWidget(aUnit);
  return row;
}

// Hands back two things: the page for the stack and, through aForm, the form inside its group box,
// which the caller fills with rows.
QWidget *Page(const char *aName, const char *aGroupName, const char *aTitle, QFormLayout *&aForm) {
  auto *page = new QWidget;
  page->setObjectName(aName);
  auto *group = new QGroupBox(aTitle, page);
  group->setObjectName(aGroupName);
  aForm = new QFormLayout(group);
  auto *layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  return page;
}

// A box with no selection has index -1, which the one-byte field keeps as 255.
template <typename E> E FromIndex(const QComboBox *aCombo) {
  // With "<Bid>" chosen, index 2 is stored as 2; without a selection -1 becomes 255, which
  // LoadPrice and LoadOrder turn back into no selection.
  return E(static_cast<uint8_t>(aCombo->currentIndex()));
}

// A stored value past the end of its list selects nothing instead of a wrong item: among the five
// price sources 4 selects "<Mid>", while 255 is not below 5 and gives -1.
void LoadPrice(QComboBox *aSource, QComboBox *aOperator, QLineEdit *aMargin, QComboBox *aUnit,
               uint8_t aSourceValue, uint8_t aOperatorValue, long double aMarginValue,
               uint8_t aUnitValue) {
  aSource->setCurrentIndex(aSourceValue < aSource->count() ? aSourceValue : -1);
  aUnit->setCurrentIndex(aUnitValue < aUnit->count() ? aUnitValue : -1);
  aOperator->setCurrentIndex(aOperatorValue < aOperator->count() ? aOperatorValue : -1);
  aMargin->setText(QString::fromStdString(FormatMargin(aMarginValue)));
}

} // namespace

TFRMQuickDeskOrder::TFRMQuickDeskOrder(QWidget *aParent)
    : QDialog(aParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("FRMQuickDeskOrder");
  setWindowTitle("Order");
  setFixedWidth(258);

  auto *GroupBox1 = new QGroupBox("Order", this);
  GroupBox1->setObjectName("GroupBox1");
  auto *form = new QFormLayout;
  txtDescription = new QLineEdit;
  txtDescription->setObjectName("txtDescription");
  // UpdateOrderTypePage compares this box's position with qdotLimit, qdotStop and qdotStopLimit,
  // so a new type must go where its enum value says.
  cboOrderType = Combo("cboOrderType", {"None", "Market", "Limit", "Stop", "Stop Limit"}, 0);
  cboOrderSide = Combo("cboOrderSide", {"Buy", "Sell"}, 0);
  chkConfirmation = new QCheckBox("Co&nfirmation");
  chkConfirmation->setObjectName("chkConfirmation");
  chkConfirmation->setAccessibleDescription("Shows the order in full and asks before sending it");
  form->addRow(Label("&Description"), txtDescription);
  form->addRow(Label("Order &Type"), cboOrderType);
  form->addRow(Label("Order &Side"), cboOrderSide);
  form->addRow(chkConfirmation);
  txtHotkey = new QKeySequenceEdit;
  txtHotkey->setObjectName("txtHotkey");
  txtHotkey->setClearButtonEnabled(true);
  txtHotkey->setToolTip("Press the key combination that sends this order while the bar is active");
  // One combination, not a sequence of several: the first one pressed is kept.
  connect(txtHotkey, &QKeySequenceEdit::editingFinished, this, [this] {
    const QKeySequence keys = txtHotkey->keySequence();
    // Ctrl+B followed by Ctrl+S is cut to Ctrl+B. QKeySequenceEdit gathers further combinations
    // until the user pauses, so the cut waits for editingFinished.
    if (keys.count() > 1)
      txtHotkey->setKeySequence(QKeySequence(keys[0]));
  });
  form->addRow(Label("&Hotkey"), txtHotkey);

  // The pages have no tabs: only the page of the chosen type shows, an empty one for the rest.
  pageOrderType = new QStackedWidget;
  pageOrderType->setObjectName("pageOrderType");
  tabOrderNone = new QWidget;
  QFormLayout *limit, *stop, *stopLimit;
  tabOrderLimit = Page("tabOrderLimit", "GroupBox2", "Limit", limit);
  cboLimitPrice = PriceSourceCombo("cboLimitPrice");
  cboLimitMarginOperator = OperatorCombo("cboLimitMarginOperator");
  txtLimitMarginValue = MarginEdit("txtLimitMarginValue");
  cboLimitMarginUnit = UnitCombo("cboLimitMarginUnit");
  limit->addRow(Label("&Price"), cboLimitPrice);
  limit->addRow(Label("&Margin"),
                MarginRow(cboLimitMarginOperator, txtLimitMarginValue, cboLimitMarginUnit));

  tabOrderStop = Page("tabOrderStop", "GroupBox3", "Stop", stop);
  cboStopPrice = PriceSourceCombo("cboStopPrice");
  cboStopMarginOperator = OperatorCombo("cboStopMarginOperator");
  txtStopMarginValue = MarginEdit("txtStopMarginValue");
  cboStopMarginUnit = UnitCombo("cboStopMarginUnit");
  stop->addRow(Label("&Price"), cboStopPrice);
  stop->addRow(Label("&Margin"),
               MarginRow(cboStopMarginOperator, txtStopMarginValue, cboStopMarginUnit));

  tabOrderStopLimit = Page("tabOrderStopLimit", "GroupBox4", "Stop Limit", stopLimit);
  cboStopLimitStopPrice = PriceSourceCombo("cboStopLimitStopPrice");
  cboStopLimitStopPriceMarginOperator = OperatorCombo("cboStopLimitStopPriceMarginOperator");
  txtStopLimitStopPriceMarginValue = MarginEdit("txtStopLimitStopPriceMarginValue");
  cboStopLimitLimitPrice = PriceSourceCombo("cboStopLimitLimitPrice");
  cboStopLimitLimitPriceMarginOperator = OperatorCombo("cboStopLimitLimitPriceMarginOperator");
  txtStopLimitLimitPriceMarginValue = MarginEdit("txtStopLimitLimitPriceMarginValue");
  cboStopLimitStopPriceMarginUnit = UnitCombo("cboStopLimitStopPriceMarginUnit");
  cboStopLimitLimitPriceMarginUnit = UnitCombo("cboStopLimitLimitPriceMarginUnit");
  stopLimit->addRow(Label("Stop P&rice"), cboStopLimitStopPrice);
  stopLimit->addRow(Label("Stop Mar&gin"),
                    MarginRow(cboStopLimitStopPriceMarginOperator, txtStopLimitStopPriceMarginValue,
                              cboStopLimitStopPriceMarginUnit));
  stopLimit->addRow(Label("&Limit Price"), cboStopLimitLimitPrice);
  stopLimit->addRow(Label("Limit M&argin"),
                    MarginRow(cboStopLimitLimitPriceMarginOperator,
                              txtStopLimitLimitPriceMarginValue, cboStopLimitLimitPriceMarginUnit));
  for (QWidget *page : {tabOrderNone, tabOrderLimit, tabOrderStop, tabOrderStopLimit})
    pageOrderType->addWidget(page);
  pageOrderType->setCurrentWidget(tabOrderLimit);

  // What a screen reader says of each field: its row's label, and for a margin its parts.
  for (QFormLayout *f : {form, limit, stop, stopLimit})
    NameFieldsByLabels(f);
  // Typing goes to the line edit inside QKeySequenceEdit, so the name is given to both. The two
  // lookups below rely on Qt's inner structure and change nothing when they find no match.
  txtHotkey->setAccessibleName("Hotkey");
  if (auto *keys = txtHotkey->findChild<QLineEdit *>()) {
    keys->setAccessibleName("Hotkey");
    keys->setAccessibleDescription(txtHotkey->toolTip());
    if (auto *clear = keys->findChild<QAction *>("_q_qlineeditclearaction"))
      clear->setText("Clear hotkey");
  }
  // A margin's form label belongs to the row that holds the three boxes, so each box gets a name
  // of its own. On the Stop Limit page this also tells the two rows apart: "Stop margin sign"
  // against "Limit margin sign".
  const struct {
    QComboBox *Operator;
    QLineEdit *Value;
    QComboBox *Unit;
    const char *Name;
  } margins[] = {{cboLimitMarginOperator, txtLimitMarginValue, cboLimitMarginUnit, "Margin"},
                 {cboStopMarginOperator, txtStopMarginValue, cboStopMarginUnit, "Margin"},
                 {cboStopLimitStopPriceMarginOperator, txtStopLimitStopPriceMarginValue,
                  cboStopLimitStopPriceMarginUnit, "Stop margin"},
                 {cboStopLimitLimitPriceMarginOperator, txtStopLimitLimitPriceMarginValue,
                  cboStopLimitLimitPriceMarginUnit, "Limit margin"}};
  for (const auto &m : margins) {
    m.Operator->setAccessibleName(QString(m.Name) + " sign");
    m.Operator->setAccessibleDescription("Plus: above the price; minus: below it");
    m.Value->setAccessibleName(m.Name);
    m.Unit->setAccessibleName(QString(m.Name) + " unit");
  }
  auto *groupLayout = new QVBoxLayout(GroupBox1);
  groupLayout->addLayout(form);
  groupLayout->addWidget(pageOrderType, 1);
  btnOk = new QPushButton("&Ok");
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton("&Cancel");
  btnCancel->setObjectName("btnCancel");
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  // FDiscard has to be set before reject(), which runs done at once.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FDiscard = true;
    reject();
  });
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSizeConstraint(QLayout::SetFixedSize); // as high as its rows need
  layout->addWidget(GroupBox1);
  layout->addLayout(buttons);

  connect(cboOrderType, &QComboBox::currentIndexChanged, this, [this] { UpdateOrderTypePage(); });
  connect(cboOrderSide, &QComboBox::currentIndexChanged, this, [this] { UpdateOrderTypePage(); });

  // Applies the layout's size now, before the dialog is shown; without it rect() would not yet
  // have that size and the centring below would be off.
  layout->activate();
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

// Keeps the pointer, not a copy: done writes through it, so the order must live until the dialog
// has closed. With null the boxes stay as they are and done stores nothing.
void TFRMQuickDeskOrder::SetOrder(TmrvQuickDeskOrder *aValue) {
  FOrder = aValue;
  if (FOrder)
    LoadOrder();
}

// Looks at the type box, not at FOrder, so the page follows the user's choice before anything is
// stored. None, Market and an empty selection (-1) share the blank page.
void TFRMQuickDeskOrder::UpdateOrderTypePage() {
  switch (cboOrderType->currentIndex()) {
  case qdotLimit:
    pageOrderType->setCurrentWidget(tabOrderLimit);
    break;
  case qdotStop:
    pageOrderType->setCurrentWidget(tabOrderStop);
    break;
  case qdotStopLimit:
    pageOrderType->setCurrentWidget(tabOrderStopLimit);
    break;
  default:
    pageOrderType->setCurrentWidget(tabOrderNone);
  }
}

// Needs FOrder set. Fills the price boxes of the order's own type only; the other pages keep what
// they hold, so a user who switches a Limit order to Stop sees that page's earlier contents, not
// the order's stop price.
void TFRMQuickDeskOrder::LoadOrder() {
  const TmrvQuickDeskOrder &o = *FOrder;
  // Filling the boxes from code is not a change by the user.
  const QSignalBlocker typeBlocker(cboOrderType), sideBlocker(cboOrderSide);
  txtDescription->setText(QString::fromStdString(o.Description()));
  cboOrderType->setCurrentIndex(o.OrderType() < cboOrderType->count() ? o.OrderType() : -1);
  // The blocker above holds back currentIndexChanged, so the page has to be chosen by hand.
  UpdateOrderTypePage();
  cboOrderSide->setCurrentIndex(o.Side() < cboOrderSide->count() ? o.Side() : -1);
  chkConfirmation->setChecked(o.Confirmation());
  // SaveOrder writes the same PortableText form, which does not change with the desktop's
  // language; both sides must keep to it for a stored hotkey to be read back.
  txtHotkey->setKeySequence(
      QKeySequence::fromString(QString::fromStdString(o.Hotkey()), QKeySequence::PortableText));
  switch (o.OrderType()) {
  case qdotLimit:
    LoadPrice(cboLimitPrice, cboLimitMarginOperator, txtLimitMarginValue, cboLimitMarginUnit,
              o.LimitPrice(), o.LimitPriceOperator(), o.LimitPriceMargin(),
              o.LimitPriceMarginUnit());
    break;
  case qdotStop:
    LoadPrice(cboStopPrice, cboStopMarginOperator, txtStopMarginValue, cboStopMarginUnit,
              o.StopPrice(), o.StopPriceOperator(), o.StopPriceMargin(), o.StopPriceMarginUnit());
    break;
  // The one type that uses both price rules. They are the same order fields the Stop and Limit
  // types use, shown in this page's own boxes.
  case qdotStopLimit:
    LoadPrice(cboStopLimitStopPrice, cboStopLimitStopPriceMarginOperator,
              txtStopLimitStopPriceMarginValue, cboStopLimitStopPriceMarginUnit, o.StopPrice(),
              o.StopPriceOperator(), o.StopPriceMargin(), o.StopPriceMarginUnit());
    LoadPrice(cboStopLimitLimitPrice, cboStopLimitLimitPriceMarginOperator,
              txtStopLimitLimitPriceMarginValue, cboStopLimitLimitPriceMarginUnit, o.LimitPrice(),
              o.LimitPriceOperator(), o.LimitPriceMargin(), o.LimitPriceMarginUnit());
    break;
  default:
    break;
  }
}

// Copies the boxes into the order; FOrder must not be null. A limit of "<Bid>", "-", "0.50" and
// "ticks" stores source 2, operator 1, the margin parsed from "0.50" and unit 1. A margin text
// that cannot be converted throws TmrvConvertError, which done catches.
void TFRMQuickDeskOrder::SaveOrder() {
  TmrvQuickDeskOrder &o = *FOrder;
  // A unit box without a selection stores price units: a margin always means something.
  const auto unit = [](const QComboBox *aUnit) {
    return aUnit->currentIndex() < 0 ? qdmuPrice : FromIndex<TmrvQuickDeskMarginUnit>(aUnit);
  };
  auto storeLimit = [&](QComboBox *aSource, QComboBox *aOperator, QLineEdit *aMargin,
                        QComboBox *aUnit) {
    o.SetLimitPrice(FromIndex<TmrvQuickDeskOrderPrice>(aSource));
    o.SetLimitPriceOperator(FromIndex<TmrvQuickDeskOrderOperator>(aOperator));
    o.SetLimitPriceMargin(StrToFloatDot(aMargin->text().toStdString()));
    o.SetLimitPriceMarginUnit(unit(aUnit));
  };
  auto storeStop = [&](QComboBox *aSource, QComboBox *aOperator, QLineEdit *aMargin,
                       QComboBox *aUnit) {
    o.SetStopPrice(FromIndex<TmrvQuickDeskOrderPrice>(aSource));
    o.SetStopPriceOperator(FromIndex<TmrvQuickDeskOrderOperator>(aOperator));
    o.SetStopPriceMargin(StrToFloatDot(aMargin->text().toStdString()));
    o.SetStopPriceMarginUnit(unit(aUnit));
  };
  o.SetDescription(txtDescription->text().toStdString());
  o.SetOrderType(FromIndex<TmrvQuickDeskOrderType>(cboOrderType));
  o.SetSide(FromIndex<TmrvQuickDeskOrderSide>(cboOrderSide));
  o.SetConfirmation(chkConfirmation->isChecked());
  o.SetHotkey(txtHotkey->keySequence().toString(QKeySequence::PortableText).toStdString());
  // Reads the type stored a few lines above, so SetOrderType has to run before this. No setter is
  // called for a price rule the chosen type does not use: a Limit order turned into Market has its
  // limit boxes left out of the copy.
  switch (o.OrderType()) {
  case qdotLimit:
    storeLimit(cboLimitPrice, cboLimitMarginOperator, txtLimitMarginValue, cboLimitMarginUnit);
    break;
  case qdotStop:
    storeStop(cboStopPrice, cboStopMarginOperator, txtStopMarginValue, cboStopMarginUnit);
    break;
  case qdotStopLimit:
    storeStop(cboStopLimitStopPrice, cboStopLimitStopPriceMarginOperator,
              txtStopLimitStopPriceMarginValue, cboStopLimitStopPriceMarginUnit);
    storeLimit(cboStopLimitLimitPrice, cboStopLimitLimitPriceMarginOperator,
               txtStopLimitLimitPriceMarginValue, cboStopLimitLimitPriceMarginUnit);
    break;
  default:
    break;
  }
}

// Ok, Cancel, Escape and the window's close button all come through here. FStored turns true only
// after SaveOrder has gone through; returning without QDialog::done is what leaves the dialog
// open.
void TFRMQuickDeskOrder::done(int aResult) {
  if (FOrder && !FDiscard) {
    try {
      SaveOrder();
      FStored = true;
    } catch (const TmrvConvertError &) {
      return; // a margin that is not a number: the dialog stays open for the user to mend it
    }
  }
  // Cleared for the next use of the same dialog; left set, a later Ok would store nothing.
  FDiscard = false;
  QDialog::done(aResult);
}

void TFRMQuickDeskOrder::keyPressEvent(QKeyEvent *aEvent) {
  // Escape is Cancel; the window's close button (which also rejects) stores.
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier)
    FDiscard = true;
  // The base class turns Escape into reject(), and so into done, which is why the flag is set
  // first.
  QDialog::keyPressEvent(aEvent);
}
