// The bar against the exchange simulator's feed faults: the price shown is live or visibly
// stale, no price is derived from a stale one, the feed comes back by itself and bad data or
// a refused symbol reach the user instead of a dead bar.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "FQuickDeskPrice.h"
#include "qdBarFixture.h"
#include "uCoinbaseQuickDesk.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// A market without trades (tickers only when asked for), heartbeats every second.
std::vector<std::string> SimArgs(std::vector<std::string> aMore) {
  std::vector<std::string> args = {"--ticker-rate", "0", "--price", "BTC-USD=45000.00"};
  args.insert(args.end(), aMore.begin(), aMore.end());
  return args;
}

class PriceTruth : public TSimulatedBarTest {
protected:
  explicit PriceTruth(std::vector<std::string> aMore = {})
      : TSimulatedBarTest(SimArgs(std::move(aMore))) {}

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseExchange();
    GetINIFile().WriteString(kAdvancedSection, "StaleAfter", "1");
    // Template 1: a limit buy derived from the last price; template 2: a market buy.
    PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
      o.SetDescription("Bid");
      o.SetLimitPrice(qdopLast);
      o.SetLimitPriceOperator(qdomMinus);
      o.SetLimitPriceMargin(100);
    });
    PutTemplate(2, qdotMarket, qdosBuy, false,
                [](TmrvQuickDeskOrder &o) { o.SetDescription("Buy"); });
  }

  // Logs in by pressing Ok in the filled-in dialog; true once logged in.
  bool Login(const std::string &aSymbol = "BTC-USD") {
    GetINIFile().WriteString("SETTINGS", "Symbol", aSymbol);
    if (!LogIn())
      return false;
    FBar->txtSize->setText("0.01");
    return true;
  }

  // Logs in and waits until the price is live and the product's rules are in.
  void LiveBar() {
    ASSERT_TRUE(Login());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return FBar->windowTitle() == "$45000.00 - BTC-USD"; }, 10000))
        << FBar->windowTitle().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
    EXPECT_EQ(Indicator(), "live");
  }

  size_t OrdersPosted() { return FSim.CountLog({"\"method\":\"POST\"", "\"path\":\"/orders\""}); }
};

// The bound of a reconnection the exchange turns away a few times (its back-off).
constexpr int kReconnectBound = 40000;

} // namespace

TEST_F(PriceTruth, ADroppedFeedMakesThePriceStaleAndRefusesDerivedPricesUntilTheNextTicker) {
  LiveBar();
  // The first reconnections are turned away: the bar is seen while the feed is away, however
  // quick the first attempt.
  ASSERT_TRUE(FSim.Control("reject-upgrades 3"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  QElapsedTimer dropped;
  dropped.start();
  // Within StaleAfter + 1 s the caption says so; the box is greyed and open for typing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stale(); }, 2000)) << FBar->windowTitle().toStdString();
  EXPECT_LE(dropped.elapsed(), 2000);
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD (stale)");
  EXPECT_FALSE(FBar->txtLast->isReadOnly());
  EXPECT_TRUE(FBar->txtLast->styleSheet().contains("#e0e0e0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator().startsWith("reconnecting"); }, 2000))
      << Indicator().toStdString();

  // A price derived from the stale one sends nothing; a market order is the exchange's to price.
  ClickButton(FBar->Order[0]);
  EXPECT_TRUE(FBar->Status->Text().contains("Bid: refused: price is stale ("))
      << FBar->Status->Text().toStdString();
  EXPECT_EQ(OrdersPosted(), 0u);
  ClickButton(FBar->Order[1]);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(OrdersPosted(), 1u);

  // The watchdog brings the feed back; the first ticker of the new subscription ends the
  // staleness, and the bar reads its open orders again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Stale(); }, kReconnectBound))
      << FBar->windowTitle().toStdString();
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD");
  EXPECT_EQ(Indicator(), "live");
  EXPECT_TRUE(FBar->txtLast->isReadOnly());
  EXPECT_EQ(FeedConnections(), 2u);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FBar->Status->Events().join("\n").contains("open orders at the exchange"); },
      10000))
      << FBar->Status->Events().join("\n").toStdString();
  EXPECT_TRUE(FSim.WaitForLog({"\"method\":\"GET\"", "/orders?"}, 0ms));
  // The feed may be back within the press guard of the first click: a new press, not its
  // second one.
  WaitPastPressInterval();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(OrdersPosted(), 2u) << FBar->Status->Events().join("\n").toStdString();
}

TEST_F(PriceTruth, APriceTypedWhileTheFeedIsDownIsManualAndUsed) {
  LiveBar();
  ASSERT_TRUE(FSim.Control("refuse-feed 60"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->txtLast->isReadOnly(); }, 2000));
  FBar->txtLast->selectAll();
  QTest::keyClicks(FBar->txtLast, "44000");
  EXPECT_TRUE(FBar->Price()->Manual());
  // One price on screen: the caption shows the one the buttons use.
  EXPECT_EQ(FBar->windowTitle(), "$44000.00 - BTC-USD (manual)");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(OrdersPosted(), 1u) << FBar->Status->Text().toStdString();
  // Priced from the typed 44000, not from the feed's last 45000.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QString events = FBar->Status->Events().join("\n");
        return events.contains("limit 43900.00: accepted") ||
               events.contains("limit 43900.00: open");
      },
      5000))
      << FBar->Status->Events().join("\n").toStdString();
}

TEST_F(PriceTruth, HeartbeatsKeepAQuietMarketsPriceLive) {
  // Heartbeats come a second apart: a limit of exactly one second would make any late one
  // count as a gap, so this case gives them a second and a half of slack.
  GetINIFile().WriteString(kAdvancedSection, "StaleAfter", "2.5");
  LiveBar();
  QSignalSpy staleChanges(FBar->Price(), &TQuickDeskPrice::StaleChanged);
  // No trade at all: four heartbeats, each a second apart, outlast StaleAfter.
  const uint64_t before = FBar->Price()->Confirmations();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Price()->Confirmations() >= before + 4; }, 10000));
  EXPECT_EQ(staleChanges.count(), 0);
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD");
  EXPECT_EQ(Indicator(), "live");
}

TEST_F(PriceTruth, TheOnlyTickerAfterTheLoginIsShownAtOnce) {
  // The exchange sends its last ticker right after the subscription and then none (no
  // trades): it must not be lost while the login dialog closes.
  ASSERT_TRUE(Login());
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45000.00 - BTC-USD"; }, 1000))
      << FBar->windowTitle().toStdString();
  EXPECT_LE(shown.elapsed(), 1000);
  EXPECT_EQ(FBar->txtSymbol->text(), "BTC-USD");
  EXPECT_EQ(FBar->txtLast->text(), "45000.00");
}

TEST_F(PriceTruth, ATickerWithABadPriceIsIgnoredAndTheFeedStaysOpen) {
  LiveBar();
  for (const char *bad : {"abc", "-5.00", "nan"})
    ASSERT_TRUE(FSim.Control(std::string("bad-ticker BTC-USD ") + bad));
  ASSERT_TRUE(QTest::qWaitFor([&] { return GetCoinbase().FeedStatus().Ignored == 3; }, 5000));
  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.00"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45100.00 - BTC-USD"; }, 5000))
      << FBar->windowTitle().toStdString();
  EXPECT_EQ(FeedConnections(), 1u) << "the connection stayed open";
  EXPECT_EQ(Indicator(), "live");
  const QString details = FBar->Status->lblFeed->Details();
  EXPECT_TRUE(details.contains("Tickers ignored: 3")) << details.toStdString();
  EXPECT_TRUE(details.contains("\"nan\" is not a number")) << details.toStdString();
}

TEST_F(PriceTruth, AWrongSymbolFailsTheLoginWithTheExchangesReason) {
  GetINIFile().WriteString("SETTINGS", "Symbol", "FOO-BAR");
  const TRefusedLogin login = RefusedLogIn();
  EXPECT_FALSE(login.LoggedIn);
  EXPECT_EQ(login.Shown, "Failed to subscribe: FOO-BAR is not a valid product");
  EXPECT_TRUE(login.StillOpen);
  // The refused feed is closed and not tried again by itself.
  const TmrvFeedStatus status = GetCoinbase().FeedStatus();
  EXPECT_EQ(status.State, TmrvFeedState::Disconnected);
  EXPECT_EQ(status.LastError, "Failed to subscribe: FOO-BAR is not a valid product");
  EXPECT_FALSE(GetCoinbase().GetWSClient().WatchDogArmed());
  EXPECT_EQ(GetCoinbase().GetWSClient().State(), TmrvWebSocketClient::TState::Closed);
}

TEST_F(PriceTruth, ASymbolRefusedAfterTheLoginClosesTheFeedForGood) {
  LiveBar();
  ASSERT_TRUE(FSim.Control("refuse-product BTC-USD"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  // The new connection's subscription is refused: the feed closes and stays closed, and the
  // price is no longer shown as current.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator() == "disconnected"; }, kReconnectBound))
      << Indicator().toStdString();
  const std::string refusal = "Failed to subscribe: BTC-USD is not a valid product";
  EXPECT_TRUE(WaitForEvent(QString::fromStdString("Feed closed: " + refusal))) << EventsText();
  EXPECT_TRUE(Stale()) << FBar->windowTitle().toStdString();
  EXPECT_EQ(GetCoinbase().FeedStatus().LastError, refusal);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return GetCoinbase().GetWSClient().State() == TmrvWebSocketClient::TState::Closed; },
      5000));
  EXPECT_FALSE(GetCoinbase().GetWSClient().WatchDogArmed());
  EXPECT_EQ(FeedConnections(), 2u);
}

namespace {

// A feed that stops talking two seconds into every connection, with its socket left open.
class StalledPriceTruth : public PriceTruth {
protected:
  StalledPriceTruth() : PriceTruth({"--stall-feed-after", "2", "--stall-hold", "60"}) {}
};

} // namespace

TEST_F(StalledPriceTruth, AStalledFeedGoesStaleAndIsReconnected) {
  LiveBar();
  ASSERT_TRUE(FSim.WaitForLog({"\"fault\":\"stall\""}, 5s));
  QElapsedTimer stalled;
  stalled.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stale(); }, 2500))
      << FBar->windowTitle().toStdString() << " " << Indicator().toStdString() << " "
      << FBar->Price()->AgeSeconds() << "\n"
      << FSim.Output();
  EXPECT_EQ(Indicator(), "stale");
  ClickButton(FBar->Order[0]);
  EXPECT_EQ(OrdersPosted(), 0u);
  // The feed's silence (no heartbeat for FeedSilence seconds, 5 here) gives the connection up
  // and a new one is opened at once: back to live at its first ticker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FeedConnections() >= 2 && !Stale(); }, kReconnectBound))
      << FSim.Output();
  EXPECT_LE(stalled.elapsed(), kReconnectBound);
  EXPECT_TRUE(GetCoinbase().FeedStatus().LastError.find("nothing came on the feed") !=
              std::string::npos)
      << GetCoinbase().FeedStatus().LastError;
}
