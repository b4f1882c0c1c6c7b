// The whole bar against the exchange simulator, in both dialects, moving to another product
// without a new login: the feed moved on its open connection, the new price in the caption,
// the new product's rules, no order while switching, an unknown or offline product that leaves
// the old one live, the recent symbols across a restart, and a -USDC product's price.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>

#include "FQuickDeskFeed.h"
#include "FQuickDeskPrice.h"
#include "qdBarFixture.h"
#include "uQuickDeskSymbolBox.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

class SymbolSwitchBar : public TSimulatedBarTest, public ::testing::WithParamInterface<bool> {
protected:
  SymbolSwitchBar()
      : TSimulatedBarTest({"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--price",
                           "ETH-USD=3000.00", "--price", "ETH-BTC=0.05512"}) {}

  bool Advanced() const { return GetParam(); }

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    if (Advanced())
      UseAdvancedTrade();
    else
      UseExchange();
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
  }

  /// Logs in and waits for the login product's price and rules.
  void LoggedInBar(const std::string &aSymbol = "BTC-USD", const QString &aPrice = "45000.00") {
    ASSERT_TRUE(LogIn());
    FBar->txtSize->setText("0.01");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == aPrice; }, 10000))
        << FBar->txtLast->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FBar->ProductRules().Known && FBar->ProductRules().Symbol == aSymbol; },
        10000));
  }

  /// Types `aText` into the symbol box and presses Enter, as a user would.
  void TypeSymbol(const QString &aText) {
    FBar->txtSymbol->setFocus();
    FBar->txtSymbol->selectAll();
    QTest::keyClicks(FBar->txtSymbol, aText);
    QTest::keyClick(FBar->txtSymbol, Qt::Key_Return);
  }

  /// Waits until the switch is over, done or not.
  bool SwitchOver() {
    return QTest::qWaitFor([&] { return FBar->SwitchingTo().empty(); }, 10000);
  }

  size_t OrdersPosted() {
    return FSim.CountLog({"\"method\":\"POST\"", Advanced()
                                                     ? "\"path\":\"/api/v3/brokerage/orders\""
                                                     : "\"path\":\"/orders\""});
  }

  /// Feed messages of one type asking for a channel of a product.
  size_t FeedMessages(const std::string &aType, const std::string &aChannel,
                      const std::string &aProduct) {
    if (Advanced())
      return FSim.CountLog({"feed_message", "\"type\":\"" + aType + "\"",
                            "\"channel\":\"" + aChannel + "\"",
                            "\"product_ids\":[\"" + aProduct + "\"]"});
    return FSim.CountLog(
        {"feed_message", "\"type\":\"" + aType + "\"",
         "\"asked\":[{\"name\":\"" + aChannel + "\",\"product_ids\":[\"" + aProduct + "\"]}"});
  }
};

TEST_P(SymbolSwitchBar, SwitchesOnTheOpenFeedAndTradesTheNewProduct) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(10);
  });
  LoggedInBar();
  ASSERT_EQ(FeedConnections(), 1u);
  QElapsedTimer clock;
  clock.start();
  TypeSymbol("eth-usd");
  EXPECT_EQ(FBar->txtLast->text(), QString::fromUtf8("switching\u2026"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$3000.00 - ETH-USD"; }, 2000))
      << "no ETH price in the caption within 2 s: " << FBar->windowTitle().toStdString() << "\n"
      << EventsText();
  EXPECT_LE(clock.elapsed(), 2000);
  ASSERT_TRUE(SwitchOver());
  EXPECT_EQ(FBar->txtSymbol->text(), "ETH-USD");
  EXPECT_EQ(FBar->BarSymbol(), "ETH-USD");
  EXPECT_EQ(FeedConnections(), 1u) << "the feed's connection stayed open";
  // The old product's channels unsubscribed, the new one's subscribed, once each.
  for (const char *channel : {"ticker", "user"}) {
    EXPECT_EQ(FeedMessages("unsubscribe", channel, "BTC-USD"), 1u) << channel << FSim.Output();
    EXPECT_EQ(FeedMessages("subscribe", channel, "ETH-USD"), 1u) << channel << FSim.Output();
  }
  EXPECT_EQ(GetINIFile().ReadString("SETTINGS", "Symbol", ""), "ETH-USD");
  EXPECT_EQ(GetINIFile().ReadString("SETTINGS", "RecentSymbols", ""), "ETH-USD,BTC-USD");
  EXPECT_EQ(FBar->ProductRules().Symbol, "ETH-USD");
  EXPECT_EQ(FBar->Market().Symbol(), "ETH-USD");

  // The next order is the new product's, priced from its last price.
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"product_id\":\"ETH-USD\""}, 5s))
      << EventsText();
  EXPECT_TRUE(WaitForEvent("ETH-USD limit 2990.00")) << EventsText();
  EXPECT_EQ(FSim.CountLog({"\"order\":\"accepted\"", "\"product_id\":\"BTC-USD\""}), 0u);
  // The new product's price moves the bar; the old one's does not.
  ASSERT_TRUE(FSim.Control("price BTC-USD 46000.00"));
  ASSERT_TRUE(FSim.Control("price ETH-USD 3010.00"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "3010.00"; }, 5000));
  EXPECT_EQ(FBar->txtSymbol->text(), "ETH-USD");
  EXPECT_EQ(FBar->Price()->Status().Ignored, 0u);
}

TEST_P(SymbolSwitchBar, TheNewProductsRulesRoundTheNextOrder) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(3);
    o.SetLimitPriceMarginUnit(qdmuTicks);
  });
  LoggedInBar();
  TypeSymbol("ETH-BTC");
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$0.05512 - ETH-BTC"; }, 2000))
      << FBar->windowTitle().toStdString();
  ASSERT_TRUE(SwitchOver());
  ClickButton(FBar->Order[0]);
  // Three ticks of ETH-BTC (0.00001), not of BTC-USD (0.01).
  EXPECT_TRUE(WaitForEvent("ETH-BTC limit 0.05509")) << EventsText();
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"product_id\":\"ETH-BTC\""}, 5s));
}

TEST_P(SymbolSwitchBar, AClickDuringTheSwitchSendsNothing) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  PutTemplate(2, qdotLimit, qdosSell, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomSum);
    o.SetLimitPriceMargin(10);
  });
  LoggedInBar();
  // The product check takes a while, as on a slow network: the clicks come while it is out.
  ASSERT_TRUE(FSim.Control("rest-delay 1500"));
  TypeSymbol("ETH-USD");
  ASSERT_EQ(FBar->SwitchingTo(), "ETH-USD");
  for (int i = 0; i < 2; ++i) {
    ClickButton(FBar->Order[i]);
    EXPECT_TRUE(FBar->Status->Text().contains("refused: no price yet for ETH-USD")) << StatusText();
  }
  EXPECT_EQ(FBar->SwitchingTo(), "ETH-USD") << "the clicks came during the switch";
  ASSERT_TRUE(FSim.Control("rest-delay 0"));
  ASSERT_TRUE(SwitchOver());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(OrdersPosted(), 0u) << "nothing went out for either product";
}

TEST_P(SymbolSwitchBar, AnOrderInFlightKeepsItsProductAndItsAnswerIsShownUnderIt) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(10);
  });
  LoggedInBar();
  ASSERT_TRUE(FSim.Control("rest-delay 800"));
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FBar->InFlight(FBar->Order[0]));
  TypeSymbol("ETH-USD");
  ASSERT_EQ(FBar->SwitchingTo(), "ETH-USD");
  ASSERT_TRUE(FSim.Control("rest-delay 0"));
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(SwitchOver());
  EXPECT_EQ(FBar->BarSymbol(), "ETH-USD");
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"product_id\":\"BTC-USD\""}, 5s));
  const QString answered = "Buy 0.01 BTC-USD limit 44990.00: ";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QString events = FBar->Status->Events().join("\n");
        return events.contains(answered + "accepted") || events.contains(answered + "open");
      },
      5000))
      << EventsText();
  for (const TmrvWorkingOrder &o : FBar->Market().Working())
    EXPECT_NE(o.LimitPrice.rfind("44990", 0), 0u) << "the BTC-USD order is no ETH-USD order";
}

TEST_P(SymbolSwitchBar, AnUnknownOrOfflineProductLeavesTheOldOneLive) {
  const struct {
    const char *Typed, *Why;
  } cases[] = {{"NOPE-USD", "NOPE-USD: not switched, BTC-USD stays: "},
               {"ltc-btc", "LTC-BTC: not switched, BTC-USD stays: LTC-BTC is offline, not trading"},
               {"ETH USD", "Symbol \"ETH USD\": not a product id"}};
  LoggedInBar();
  for (const auto &c : cases) {
    TypeSymbol(c.Typed);
    ASSERT_TRUE(SwitchOver());
    EXPECT_TRUE(WaitForEvent(c.Why)) << c.Typed << "\n" << EventsText();
    EXPECT_EQ(FBar->txtSymbol->text(), "BTC-USD") << c.Typed;
    EXPECT_EQ(FBar->BarSymbol(), "BTC-USD");
  }
  EXPECT_TRUE(WaitForEvent("NOPE-USD: not switched, BTC-USD stays: the exchange does not list it"))
      << EventsText();
  // The old product is live: its price moves the bar, its orders go out.
  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.00"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "45100.00"; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45100.00 - BTC-USD"; }, 2000))
      << FBar->windowTitle().toStdString();
  EXPECT_EQ(FeedConnections(), 1u);
  EXPECT_EQ(FeedMessages("unsubscribe", "ticker", "BTC-USD"), 0u) << "the feed never left BTC-USD";
  EXPECT_EQ(GetINIFile().ReadString("SETTINGS", "Symbol", ""), "BTC-USD");
  EXPECT_EQ(GetINIFile().ReadString("SETTINGS", "RecentSymbols", ""), "BTC-USD");
}

TEST_P(SymbolSwitchBar, TheRecentSymbolsSurviveARestart) {
  LoggedInBar();
  for (const char *symbol : {"ETH-USD", "SOL-USD"}) {
    TypeSymbol(symbol);
    ASSERT_TRUE(SwitchOver());
    ASSERT_EQ(FBar->BarSymbol(), symbol);
  }
  FBar.reset();
  EXPECT_EQ(GetINIFile().ReadString("SETTINGS", "RecentSymbols", ""), "SOL-USD,ETH-USD,BTC-USD");
  // The next start logs in on the product last used, and its list begins with the recent ones.
  ASSERT_TRUE(LogIn());
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtSymbol->text() == "SOL-USD"; }, 10000));
  FBar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FBar.get()));
  QTest::keyClick(FBar.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(FBar->txtSymbol->hasFocus()) << "Ctrl+L focuses the symbol box";
  const QStringList choices = FBar->SymbolBox()->Choices();
  ASSERT_GE(choices.size(), 3);
  EXPECT_EQ(choices.mid(0, 3), (QStringList{"SOL-USD", "ETH-USD", "BTC-USD"}));
  // The exchange's online products follow (once listed), filtered as one types.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        FBar->SymbolBox()->OpenList();
        return FBar->SymbolBox()->Choices().contains("ETH-BTC");
      },
      5000));
  EXPECT_FALSE(FBar->SymbolBox()->Choices().contains("LTC-BTC")) << "offline";
  QTest::keyClicks(FBar->txtSymbol, "btc");
  EXPECT_EQ(FBar->SymbolBox()->Choices().value(0), "BTC-USD");
  EXPECT_TRUE(FBar->SymbolBox()->Choices().contains("ETH-BTC"));
  EXPECT_FALSE(FBar->SymbolBox()->Choices().contains("SOL-USD"));
  // A choice of the list switches.
  emit FBar->SymbolBox()->Completer()->activated("ETH-BTC");
  ASSERT_TRUE(SwitchOver());
  EXPECT_EQ(FBar->BarSymbol(), "ETH-BTC");
}

TEST_P(SymbolSwitchBar, AUsdcProductGetsItsPriceFromTheUsdProductsTickers) {
  GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USDC");
  LoggedInBar("BTC-USDC");
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USDC");
  EXPECT_EQ(FBar->txtSymbol->text(), "BTC-USDC");
  ASSERT_TRUE(FSim.Control("price BTC-USD 45200.00"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "45200.00"; }, 5000));
  EXPECT_EQ(Indicator(), "live");
  EXPECT_TRUE(FBar->Status->lblFeed->Details().contains("the feed's BTC-USD tickers"))
      << FBar->Status->lblFeed->Details().toStdString();
  EXPECT_EQ(FBar->Price()->Status().Ignored, 0u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SymbolSwitchBar, ::testing::Values(false, true),
                         [](const auto &aInfo) {
                           return std::string(aInfo.param ? "AdvancedTrade" : "Exchange");
                         });

} // namespace
