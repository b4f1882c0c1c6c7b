// "Flatten session" and the size presets, against the exchange simulator in both dialects:
// after two buys and a partial sell one market sell of exactly the session's net size, the
// coins held before the login untouched; a resting order cancelled first; refused while stale
// or flat; the step that failed named when the exchange refuses the cancel; presets in the size
// box's drop-down and stepped with Ctrl+Up and Ctrl+Down.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QWindow>
#include <QtTest>
#include <chrono>
#include <functional>

#include "FQuickDeskOrderConfirmation.h"
#include "qdBarFixture.h"
#include "uQuickDeskPosition.h"

using namespace std::chrono_literals;
using qdtest::ClickButton;
using qdtest::LogMember;
using qdtest::TSimulatedBarTest;
using qdtest::WaitPastPressInterval;

namespace {

// What the confirmation showed.
struct TShown {
  bool Asked = false;
  std::string Side, Size, Value, First;
};

class Flatten : public TSimulatedBarTest, public ::testing::WithParamInterface<bool> {
protected:
  Flatten()
      : TSimulatedBarTest({"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--spread", "2",
                           "--fee-rate", "0.005"}) {}

  bool Advanced() const { return GetParam(); }

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    if (Advanced())
      UseAdvancedTrade();
    else
      UseExchange();
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
    GetINIFile().WriteString(kAdvancedSection, "StaleAfter", "1");
    PutTemplate(1, qdotMarket, qdosBuy, false);
    PutTemplate(2, qdotMarket, qdosSell, false);
    // A buy far below the market: it rests.
    PutTemplate(3, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
      o.SetLimitPrice(qdopValue);
      o.SetLimitPriceMargin(40000);
    });
  }

  void LiveBar() {
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return FBar->Market().Balances().Symbol == "BTC-USD"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->Market().Top().Bid.empty(); }, 10000));
  }

  // One press of button `aButton` (1..8) at size `aSize`, waited for until the exchange's
  // answer is in.
  void Press(int aButton, const char *aSize) {
    WaitPastPressInterval();
    FBar->txtSize->setText(aSize);
    ClickButton(FBar->Order[aButton - 1]);
    ASSERT_TRUE(WaitIdle());
  }

  TmrvDecimal Net() { return FBar->Market().Figures().Net; }

  // Two buys and a partial sell of the session: net +0.025 BTC.
  void TwoBuysAndAPartialSell() {
    Press(1, "0.02");
    Press(1, "0.01");
    Press(2, "0.005");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Market().Figures().Fills == 3; }, 10000))
        << FBar->Market().Figures().Fills;
    ASSERT_EQ(Net().Text(), "0.025");
  }

  // Chooses "Flatten session" in the cancel button's drop-down; the confirmation, if one
  // comes, is answered with Ok (or Cancel) and what it showed is kept.
  TShown ChooseFlatten(bool aOk = true, std::function<void()> aWhileAsked = {}) {
    TShown shown;
    WaitPastPressInterval();
    // Answered from the dialog's own event loop; stopped with this call, so that a flatten
    // refused without asking leaves nothing behind to answer a later dialog.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto *d = qdtest::DialogToAnswer<TFRMQuickDeskConfirmation>();
      if (!d || !d->TakesInput())
        return;
      answer.stop();
      shown.Asked = true;
      shown.Side = d->txtOrderSide->text().toStdString();
      shown.Size = d->txtSize->text().toStdString();
      shown.Value = d->txtValue->text().toStdString();
      if (auto *first = d->findChild<QLineEdit *>("txtFlattenFirst"))
        shown.First = first->text().toStdString();
      if (aWhileAsked)
        aWhileAsked();
      QTest::mouseClick(aOk ? d->btnOk : d->btnCancel, Qt::LeftButton);
    });
    answer.start();
    FBar->OrderMouseEnter(FBar->btnCancelOpenOrders);
    emit FBar->popupMenuOrders->aboutToShow();
    EXPECT_TRUE(FBar->mnuFlattenSession->isVisible());
    FBar->mnuFlattenSession->trigger();
    return shown;
  }

  bool WaitFlattened() {
    return QTest::qWaitFor([&] { return !FBar->Flattening(); }, 15000);
  }

  // The simulator's log lines of accepted market sells.
  std::vector<std::string> MarketSells() {
    std::vector<std::string> sells;
    const std::string all = FSim.Output();
    size_t start = 0, nl;
    while ((nl = all.find('\n', start)) != std::string::npos) {
      const std::string line = all.substr(start, nl - start);
      start = nl + 1;
      if (line.find("\"order\":\"accepted\"") == std::string::npos)
        continue;
      const bool sell = Advanced() ? line.find("\"side\":\"SELL\"") != std::string::npos &&
                                         line.find("market_market_ioc") != std::string::npos
                                   : line.find("\"side\":\"sell\"") != std::string::npos &&
                                         line.find("\"type\":\"market\"") != std::string::npos;
      if (sell)
        sells.push_back(line);
    }
    return sells;
  }
  std::string SoldSize(const std::string &aLine) {
    return TmrvDecimal::FromText(LogMember(aLine, Advanced() ? "base_size" : "size")).Text();
  }
  // Where in the simulator's log the first line holding all of `aParts` is (npos: none).
  size_t LogAt(const std::vector<std::string> &aParts) {
    const std::string all = FSim.Output();
    size_t start = 0, nl;
    while ((nl = all.find('\n', start)) != std::string::npos) {
      const std::string line = all.substr(start, nl - start);
      bool holds = true;
      for (const std::string &p : aParts)
        holds = holds && line.find(p) != std::string::npos;
      if (holds)
        return start;
      start = nl + 1;
    }
    return std::string::npos;
  }
  std::vector<std::string> CancelRequest() {
    return Advanced() ? std::vector<std::string>{"\"method\":\"POST\"", "batch_cancel"}
                      : std::vector<std::string>{"\"method\":\"DELETE\"",
                                                 "\"path\":\"/orders?product_id=BTC-USD\""};
  }
  // The account's whole BTC balance as last read.
  TmrvDecimal Coins() {
    const TmrvBalance b = FBar->Market().Balances().Base;
    return TmrvDecimal::Parse(b.Available).value_or(TmrvDecimal()) +
           TmrvDecimal::Parse(b.Hold).value_or(TmrvDecimal());
  }
};

TEST_P(Flatten, AfterTwoBuysAndAPartialSellOneMarketSellOfTheNetLeavesTheCoinsHeldBefore) {
  LiveBar();
  const TmrvDecimal before = Coins(); // held before the login: 10 BTC
  ASSERT_EQ(before.Text(), "10");
  TwoBuysAndAPartialSell();
  const size_t sellsBefore = MarketSells().size();

  const TShown shown = ChooseFlatten();
  ASSERT_TRUE(shown.Asked);
  EXPECT_EQ(shown.Side, "SELL");
  EXPECT_EQ(shown.Size, "0.025");
  // Valued at the bid, two increments below the last trade.
  EXPECT_NE(shown.Value.find(" USD at the bid"), std::string::npos) << shown.Value;
  ASSERT_TRUE(WaitFlattened());
  ASSERT_TRUE(WaitForEvent("Flatten session: Sell 0.025 BTC-USD market: filled")) << EventsText();

  const std::vector<std::string> sells = MarketSells();
  ASSERT_EQ(sells.size(), sellsBefore + 1) << FSim.Output();
  EXPECT_EQ(SoldSize(sells.back()), "0.025");
  // A market sell takes the bid: the value confirmed is what it fetched.
  ASSERT_TRUE(FSim.WaitForLogCount({"\"event\":\"fill\""}, 4, 5s)) << FSim.Output();
  const std::string all = FSim.Output();
  const size_t at = all.rfind("\"event\":\"fill\"");
  const std::string fill = all.substr(at, all.find('\n', at) - at);
  const TmrvDecimal fetched =
      TmrvDecimal::FromText("0.025") * TmrvDecimal::FromText(LogMember(fill, "price"));
  EXPECT_EQ(shown.Value,
            FormatConfirmationValue(TmrvDecimal::FromText(fetched.Text(2)).ToLongDouble(), 2)
                    .toStdString() +
                " USD at the bid");
  // The session is flat again, and the account holds what it held before the login.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Net().IsZero() && Coins() == before; }, 10000))
      << Net().Text() << " " << Coins().Text();
  EXPECT_EQ(FBar->Market().Figures().Fills, 4u);
  // Nothing was left to cancel; the cancel went out all the same, before the sell.
  EXPECT_TRUE(WaitForEvent("Flatten session: cancelled 0 orders of BTC-USD")) << EventsText();
}

TEST_P(Flatten, ARestingOrderIsCancelledFirstAndItsHoldFreed) {
  LiveBar();
  TwoBuysAndAPartialSell();
  Press(3, "0.01");
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Market().WorkingCount() == 1; }, 10000));

  const TShown shown = ChooseFlatten();
  ASSERT_TRUE(shown.Asked);
  EXPECT_EQ(shown.First, "cancels 1 order first");
  ASSERT_TRUE(WaitFlattened());
  ASSERT_TRUE(WaitForEvent("Flatten session: Sell 0.025 BTC-USD market: filled")) << EventsText();
  EXPECT_TRUE(WaitForEvent("Flatten session: cancelled 1 order of BTC-USD")) << EventsText();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Market().WorkingCount() == 0; }, 5000));
  // The cancel reached the exchange before the sell did.
  const size_t cancel = LogAt(CancelRequest());
  const size_t sell = LogAt({"\"order\":\"accepted\"", "\"side\":\"", "0.025"});
  ASSERT_NE(cancel, std::string::npos) << FSim.Output();
  ASSERT_NE(sell, std::string::npos) << FSim.Output();
  EXPECT_LT(cancel, sell);
  EXPECT_EQ(SoldSize(MarketSells().back()), "0.025");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Net().IsZero(); }, 10000)) << Net().Text();
}

TEST_P(Flatten, RefusedWhileTheSessionIsFlatOrThePriceStaleWithoutAsking) {
  LiveBar();
  EXPECT_TRUE(FBar->FHotkeys[10]->key().isEmpty()); // none unless the file gives one
  // The entry is the cancel button's alone.
  FBar->OrderMouseEnter(FBar->Order[0]);
  emit FBar->popupMenuOrders->aboutToShow();
  EXPECT_FALSE(FBar->mnuFlattenSession->isVisible());
  const size_t posted = FSim.CountLog({"\"order\":\"accepted\""});
  // No fill since the login: nothing to flatten, no question asked.
  TShown shown = ChooseFlatten();
  EXPECT_FALSE(shown.Asked);
  EXPECT_TRUE(WaitForStatus("Flatten session: refused: the session is flat")) << StatusText();

  Press(1, "0.01");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Net().Text() == "0.01"; }, 10000));
  // The feed goes and does not come back for a while: the price turns stale.
  ASSERT_TRUE(FSim.Control("reject-upgrades 100"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stale(); }, 5000));
  shown = ChooseFlatten();
  EXPECT_FALSE(shown.Asked);
  EXPECT_TRUE(WaitForStatus("Flatten session: refused: price is stale (")) << StatusText();
  EXPECT_EQ(FSim.CountLog({"\"order\":\"accepted\""}), posted + 1); // only the buy
  EXPECT_EQ(FSim.CountLog(CancelRequest()), 0u);
  // Declined, or refused: nothing holds back the next press.
  EXPECT_FALSE(FBar->Flattening());
  shown = ChooseFlatten();
  EXPECT_FALSE(shown.Asked);
}

TEST_P(Flatten, ARefusedCancelStopsTheFlattenAndSaysWhichStepFailed) {
  LiveBar();
  Press(1, "0.02");
  Press(3, "0.01");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FBar->Market().WorkingCount() == 1 && Net().Text() == "0.02"; }, 10000));
  const size_t sells = MarketSells().size();
  ASSERT_TRUE(FSim.Control("refuse-cancels 1"));

  const TShown shown = ChooseFlatten();
  ASSERT_TRUE(shown.Asked);
  ASSERT_TRUE(WaitFlattened());
  ASSERT_TRUE(WaitForStatus("Flatten session: cancelling the working orders failed: "))
      << StatusText();
  // In the exchange's own words: the batch's reason for each order, or the refusal.
  EXPECT_TRUE(WaitForStatus(Advanced() ? "COMMANDER_REJECTED_CANCEL_ORDER"
                                       : "cancel refused: the exchange is busy"))
      << StatusText();
  // Nothing more went out: no sell, the resting order still there.
  EXPECT_EQ(MarketSells().size(), sells);
  EXPECT_EQ(FBar->Market().WorkingCount(), 1u);
  EXPECT_EQ(Net().Text(), "0.02");

  // Once the exchange takes cancels again, the next flatten goes through.
  const TShown again = ChooseFlatten();
  ASSERT_TRUE(again.Asked);
  ASSERT_TRUE(WaitFlattened());
  ASSERT_TRUE(WaitForEvent("Flatten session: Sell 0.02 BTC-USD market: filled")) << EventsText();
}

TEST_P(Flatten, APositionThatMovesAfterTheConfirmationSendsNothing) {
  LiveBar();
  Press(1, "0.02");
  Press(3, "0.01"); // rests at 40000
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FBar->Market().WorkingCount() == 1 && Net().Text() == "0.02"; }, 10000));
  const size_t sells = MarketSells().size();
  // While the user reads the confirmation of a sell of 0.02, the resting buy fills.
  const TShown shown = ChooseFlatten(true, [&] {
    ASSERT_TRUE(FSim.Control("price BTC-USD 39000.00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Net().Text() == "0.03"; }, 10000)) << Net().Text();
  });
  ASSERT_TRUE(shown.Asked);
  EXPECT_EQ(shown.Size, "0.02");
  ASSERT_TRUE(WaitFlattened());
  EXPECT_TRUE(WaitForStatus("Flatten session: the position changed since the confirmation, to Sell "
                            "0.03 BTC-USD market (session net +0.03 BTC): nothing sent"))
      << StatusText();
  EXPECT_EQ(MarketSells().size(), sells);
}

TEST_P(Flatten, ItsHotkeyIsTheFilesOwn) {
  GetINIFile().WriteString("btnCancelOpenOrders", "FlattenHotkey", "Ctrl+F9");
  LiveBar();
  EXPECT_EQ(FBar->FHotkeys[10]->key().toString(QKeySequence::PortableText), "Ctrl+F9");
  QTest::keyClick(FBar.get(), Qt::Key_F9, Qt::ControlModifier);
  EXPECT_TRUE(WaitForStatus("Flatten session: refused: the session is flat")) << StatusText();
}

TEST_P(Flatten, PresetsFillTheSizeBoxsDropDownAndCtrlUpAndDownStepThroughThem) {
  GetINIFile().WriteString("BTC-USD", "SizePresets", "0.01, 0.05,abc,$500");
  GetINIFile().WriteString("FRMCoinbaseQuickDesk", "SizePresets", "1,2");
  LiveBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->actSizePresets->isVisible(); }, 5000));
  QStringList items;
  for (QAction *a : FBar->popupSizePresets->actions())
    items << a->text();
  EXPECT_EQ(items, QStringList({"0.01", "0.05", "$500"}));
  EXPECT_TRUE(FBar->actSizePresets->toolTip().contains("Ignored, no size of BTC-USD: abc"))
      << FBar->actSizePresets->toolTip().toStdString();

  FBar->activateWindow();
  FBar->txtSize->setFocus();
  FBar->txtSize->setText("0.03");
  const auto step = [&](Qt::Key aKey) {
    QTest::keyClick(FBar->txtSize, aKey, Qt::ControlModifier);
    return FBar->txtSize->text().toStdString();
  };
  EXPECT_EQ(step(Qt::Key_Up), "0.05");
  EXPECT_EQ(step(Qt::Key_Up), "$500");
  EXPECT_EQ(step(Qt::Key_Up), "$500"); // the end of the list
  EXPECT_EQ(step(Qt::Key_Down), "0.05");
  EXPECT_EQ(step(Qt::Key_Down), "0.01");
  EXPECT_EQ(step(Qt::Key_Down), "0.01");
  // The drop-down ticks the size the box holds; choosing "$500" there is typing "$500".
  emit FBar->popupSizePresets->aboutToShow();
  EXPECT_TRUE(FBar->popupSizePresets->actions()[0]->isChecked());
  FBar->popupSizePresets->actions()[2]->trigger();
  EXPECT_EQ(FBar->txtSize->text(), "$500");
  // A bare preset is a size of the base currency, whatever unit the box was switched to.
  FBar->cbSizeUnit->setCurrentIndex(1);
  FBar->popupSizePresets->actions()[1]->trigger();
  EXPECT_EQ(FBar->txtSize->text(), "0.05");
  EXPECT_EQ(FBar->cbSizeUnit->currentIndex(), 0);
  EXPECT_EQ(GetINIFile().ReadString("BTC-USD", "Size", ""), "0.05");

  // Typing in a field of another window (a dialog of the bar) keeps its keys to itself.
  QDialog dialog(FBar.get());
  auto *field = new QLineEdit(&dialog);
  dialog.show();
  dialog.windowHandle()->requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 5000));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(FBar->txtSize->text(), "0.05");
  dialog.close();
  FBar->windowHandle()->requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == FBar.get(); }, 5000));
  QTest::keyClick(FBar->txtSize, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(FBar->txtSize->text(), "$500");
}

INSTANTIATE_TEST_SUITE_P(BothDialects, Flatten, ::testing::Values(false, true),
                         [](const auto &aInfo) { return aInfo.param ? "Advanced" : "Exchange"; });

} // namespace
