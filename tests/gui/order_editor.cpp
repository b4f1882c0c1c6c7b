// The order editor: loading a template into its controls and storing them back on close.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include "FCoinbaseQuickDeskOrder.h"

namespace {

// The starting point of every test here: a limit sell at the last price minus 12.5, without
// confirmation. Each test gets its own copy and passes its address to SetOrder, so the template is
// declared before the dialog that writes back to it. The expected texts ("12.50", "-", "Sell")
// follow from these values and change with them.
TmrvQuickDeskOrder LimitTemplate() {
  TmrvQuickDeskOrder o;
  o.SetID("Order1");
  o.SetDescription("Buy the dip");
  o.SetOrderType(qdotLimit);
  o.SetSide(qdosSell);
  o.SetConfirmation(false);
  o.SetLimitPrice(qdopLast);
  o.SetLimitPriceOperator(qdomMinus);
  o.SetLimitPriceMargin(12.5L);
  return o;
}

// Closes the dialog as the title bar's close button does; true when it closed.
bool CloseLikeTheUser(TFRMQuickDeskOrder &aDialog) {
  aDialog.show();
  // close() returns false when the dialog ignores the close event, which is how a refused store
  // reaches the test. Calling this on a dialog already shown is fine, as show() then changes
  // nothing.
  return aDialog.close();
}

} // namespace

TEST(OrderEditor, ShowsTheTemplateOnThePageOfItsType) {
  TmrvQuickDeskOrder o = LimitTemplate();
  TFRMCoinbaseQuickDeskOrder dialog;
  EXPECT_EQ(dialog.windowTitle(), "Coinbase Order");
  EXPECT_EQ(dialog.pageOrderType->currentWidget(), dialog.tabOrderNone) << "starts with no page";
  dialog.SetOrder(&o);
  EXPECT_EQ(dialog.txtDescription->text(), "Buy the dip");
  EXPECT_EQ(dialog.cboOrderType->currentText(), "Limit");
  EXPECT_EQ(dialog.cboOrderSide->currentText(), "Sell");
  EXPECT_FALSE(dialog.chkConfirmation->isChecked());
  EXPECT_EQ(dialog.pageOrderType->currentWidget(), dialog.tabOrderLimit);
  EXPECT_EQ(dialog.cboLimitPrice->currentText(), "<Last>");
  EXPECT_EQ(dialog.cboLimitMarginOperator->currentText(), "-");
  EXPECT_EQ(dialog.txtLimitMarginValue->text(), "12.50");

  // One dialog goes through all the types, so each SetOrder must also leave the page of the type
  // before: the first pass goes from the limit page back to the empty one. A market order has no
  // price to edit and shares that empty page. Only the first pair is spelled out, because the
  // list's element type is deduced from it.
  for (auto [type, page] : {std::pair{qdotNone, dialog.tabOrderNone},
                            {qdotMarket, dialog.tabOrderNone},
                            {qdotStop, dialog.tabOrderStop},
                            {qdotStopLimit, dialog.tabOrderStopLimit}}) {
    o.SetOrderType(type);
    dialog.SetOrder(&o);
    EXPECT_EQ(dialog.pageOrderType->currentWidget(), page) << int(type);
  }
}

TEST(OrderEditor, ChangingTheSideKeepsThePage) {
  TmrvQuickDeskOrder o = LimitTemplate();
  TFRMQuickDeskOrder dialog;
  EXPECT_EQ(dialog.windowTitle(), "Order");
  dialog.SetOrder(&o);
  // The enum value serves as the row number, so the combo's entries must stay in enum order. The
  // template starts at Sell, which makes Buy a real change that fires the combo's signal.
  dialog.cboOrderSide->setCurrentIndex(qdosBuy);
  EXPECT_EQ(dialog.pageOrderType->currentWidget(), dialog.tabOrderLimit);
}

TEST(OrderEditor, SwitchingTypesStoresTheNewPageAndLeavesTheOtherPrices) {
  TmrvQuickDeskOrder o = LimitTemplate();
  o.SetOrderType(qdotStopLimit);
  o.SetStopPrice(qdopLast);
  o.SetStopPriceOperator(qdomSum);
  o.SetStopPriceMargin(3);
  TFRMQuickDeskOrder dialog;
  dialog.SetOrder(&o);
  // The stop-limit page has its own field for the limit margin, filled from the same 12.5 that the
  // limit page would show.
  EXPECT_EQ(dialog.txtStopLimitLimitPriceMarginValue->text(), "12.50");

  // The user picks Limit: its page starts at the last price ("<Last>", "+", "0.00"), so a
  // new rule never prices an order at -1.
  dialog.cboOrderType->setCurrentIndex(qdotLimit);
  EXPECT_EQ(dialog.pageOrderType->currentWidget(), dialog.tabOrderLimit);
  EXPECT_EQ(dialog.cboLimitPrice->currentText(), "<Last>");
  EXPECT_EQ(dialog.cboLimitMarginOperator->currentText(), "+");
  EXPECT_EQ(dialog.txtLimitMarginValue->text(), "0.00");
  ASSERT_TRUE(CloseLikeTheUser(dialog));

  EXPECT_EQ(o.OrderType(), qdotLimit);
  EXPECT_EQ(o.LimitPrice(), qdopLast);
  EXPECT_EQ(o.LimitPriceOperator(), qdomSum);
  EXPECT_EQ(o.LimitPriceMargin(), 0);
  // With a last price of 100 the rule gives 100 + 0 = 100.
  EXPECT_EQ(o.GetLimitPrice(100), 100);
  EXPECT_EQ(o.StopPrice(), qdopLast) << "stop fields are left as they were";
  EXPECT_EQ(o.StopPriceMargin(), 3);
}

TEST(OrderEditor, AMarginThatIsNotANumberKeepsTheDialogOpen) {
  TmrvQuickDeskOrder o = LimitTemplate();
  TFRMQuickDeskOrder dialog;
  dialog.SetOrder(&o);
  dialog.txtLimitMarginValue->setText("1,5");
  EXPECT_FALSE(CloseLikeTheUser(dialog));
  EXPECT_TRUE(dialog.isVisible());

  // With a fixed value the margin field holds the price itself, so 10.5 is stored as the margin.
  dialog.cboLimitPrice->setCurrentIndex(qdopValue);
  dialog.txtLimitMarginValue->setText("10.5");
  dialog.txtDescription->setText("Fixed");
  EXPECT_TRUE(dialog.close());
  EXPECT_EQ(o.LimitPrice(), qdopValue);
  EXPECT_EQ(o.LimitPriceMargin(), 10.5L);
  EXPECT_EQ(o.Description(), "Fixed");

  // A second dialog shows what was really stored, not what is left in the first one's controls.
  TFRMQuickDeskOrder again;
  again.SetOrder(&o);
  EXPECT_EQ(again.txtLimitMarginValue->text(), "10.50");
}

TEST(OrderEditor, OkAndClosingStoreCancelAndEscapeLeaveTheTemplate) {
  enum class Way { Ok, Close, Cancel, Escape };
  for (Way way : {Way::Ok, Way::Close, Way::Cancel, Way::Escape}) {
    TmrvQuickDeskOrder o = LimitTemplate();
    const bool before = o.Confirmation();
    TFRMQuickDeskOrder dialog;
    dialog.SetOrder(&o);
    dialog.chkConfirmation->setChecked(!before);
    // 0.0005 has no exact binary form, so where long double is wider than double the exact
    // comparison below holds only if the text is never rounded to double.
    dialog.txtLimitMarginValue->setText("0.0005");
    dialog.show();
    switch (way) {
    case Way::Ok:
      QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
      break;
    case Way::Close:
      ASSERT_TRUE(CloseLikeTheUser(dialog));
      break;
    case Way::Cancel:
      QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
      break;
    case Way::Escape:
      QTest::keyClick(&dialog, Qt::Key_Escape);
      break;
    }
    EXPECT_FALSE(dialog.isVisible());
    const bool stores = way == Way::Ok || way == Way::Close;
    // All four ways hide the dialog, so visibility can't tell a store from a cancel. The number
    // printed on failure is the position in Way, from 0 for Ok to 3 for Escape.
    EXPECT_EQ(dialog.Stored(), stores) << int(way);
    EXPECT_EQ(o.Confirmation(), stores ? !before : before) << int(way);
    if (stores) {
      // A margin finer than two decimals survives, and shows as typed next time.
      EXPECT_EQ(o.LimitPriceMargin(), 0.0005L);
      TFRMQuickDeskOrder again;
      again.SetOrder(&o);
      EXPECT_EQ(again.txtLimitMarginValue->text(), "0.0005");
    }
  }
}

// The hotkey field shows the template's key (Ctrl+1 by default for Order1), takes one key
// combination typed into it, and Ok stores it with the template.
TEST(OrderEditor, TheHotkeyIsTypedIntoItsFieldAndStored) {
  TmrvQuickDeskOrder o = LimitTemplate();
  TFRMQuickDeskOrder dialog;
  dialog.SetOrder(&o);
  EXPECT_EQ(dialog.txtHotkey->keySequence(), QKeySequence("Ctrl+1"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Emptied first, so that Ctrl+1 can't be mistaken for typed input.
  dialog.txtHotkey->clear();
  dialog.txtHotkey->setFocus();
  QTest::keyClick(dialog.txtHotkey, Qt::Key_F5, Qt::ShiftModifier);
  // Ok follows the key at once, without waiting for the field's pause that ends a recording, so
  // the key must be readable before that.
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  EXPECT_TRUE(dialog.Stored());
  EXPECT_EQ(o.Hotkey(), "Shift+F5");
}
