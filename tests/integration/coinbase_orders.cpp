// The Coinbase Exchange behind the exchange-neutral order interface, against the exchange
// simulator: answers, refusals, lookups by client id, cancel scope, product rules, stop kinds
// and the account's order events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskOrderRules.h"

using namespace std::chrono_literals;

namespace {

// Each test gets its own simulator and client. Order events come in through the handler, collect
// in FEvents under FLock and wake WaitForEvent, so a test places an order first and then waits for
// what the feed says about it.
class CoinbaseOrders : public ::testing::Test {
protected:
  qdtest::TSimulator FSim{{"--ticker-rate", "0", "--price", "BTC-USD=45000.00"}};
  TmrvCoinbase FClient;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TmrvOrderEvent> FEvents;

  void SetUp() override {
    TmrvWSAPI_Coinbase &feed = FClient.Client();
    // Production and sandbox addresses both lead to the simulator, so whichever one the client
    // picks stays local.
    feed.FeedURL = feed.SandBoxFeedURL = FSim.FeedURL;
    feed.RestURL = feed.SandBoxRestURL = FSim.RestURL;
    feed.RootCertFile = FSim.CAFile;
    FClient.GetWSClient().TLSOptions().RootCertFile = FSim.CAFile;
    FClient.SetOnOrderEvent([this](const TmrvOrderEvent &aEvent) {
      std::lock_guard lock(FLock);
      FEvents.push_back(aEvent);
      FChanged.notify_all();
    });
    ASSERT_TRUE(FClient.Initialize("BTC-USD", FSim.Key, FSim.Secret, FSim.Passphrase, false));
    FClient.FollowOrders("BTC-USD");
    // Orders may go out only once the simulator has logged the authenticated user subscription; an
    // order placed earlier could miss its Received event.
    ASSERT_TRUE(FSim.WaitForLog({"feed_message", "\"auth\":\"ok\"", "user"}, 5s)) << FSim.Output();
  }
  // FLock, FChanged and FEvents are declared after FClient and so are destroyed before it. The
  // handler uses all three and is therefore removed while they still exist.
  void TearDown() override { FClient.SetOnOrderEvent(nullptr); }

  // Waits for an event of this kind about this order.
  bool WaitForEvent(TmrvOrderEventKind aKind, const std::string &aOrderId) {
    std::unique_lock lock(FLock);
    // The predicate runs before the first wait, so an event that came in earlier counts too.
    // Events are never removed; after 5 seconds without a match the result is false.
    return FChanged.wait_for(lock, 5s, [&] {
      for (const TmrvOrderEvent &e : FEvents)
        if (e.Kind == aKind && (e.OrderId == aOrderId || e.MakerOrderId == aOrderId))
          return true;
      return false;
    });
  }

  static TmrvOrderRequest Limit(TmrvOrderSide aSide, long double aPrice, long double aSize) {
    TmrvOrderRequest r;
    r.Side = aSide;
    r.Kind = TmrvOrderKind::Limit;
    r.Symbol = "BTC-USD";
    r.Size = aSize;
    r.LimitPrice = aPrice;
    r.ClientId = NewClientId();
    return r;
  }
};

} // namespace

TEST_F(CoinbaseOrders, AnAcceptedOrderIsFollowedFromReceivedToCanceled) {
  const TmrvOrderRequest r = Limit(TmrvOrderSide::Buy, 44000, 0.01L);
  const TmrvOrderAnswer answer = PlaceOrderAndResolve(FClient, r);
  ASSERT_EQ(answer.State, TmrvOrderState::Accepted) << answer.Message;
  EXPECT_FALSE(answer.OrderId.empty());
  ASSERT_TRUE(WaitForEvent(TmrvOrderEventKind::Received, answer.OrderId));
  ASSERT_TRUE(WaitForEvent(TmrvOrderEventKind::Open, answer.OrderId));
  {
    std::lock_guard lock(FLock);
    // The fixture is new for this test, so the first event recorded must belong to this order.
    EXPECT_EQ(FEvents.front().ClientId, r.ClientId);
    EXPECT_EQ(FEvents.front().Symbol, "BTC-USD");
  }
  const TmrvOrderAnswer found = FClient.LookupOrder(r.ClientId);
  EXPECT_EQ(found.State, TmrvOrderState::Accepted);
  EXPECT_EQ(found.OrderId, answer.OrderId);
  EXPECT_EQ(found.Status, "open");

  EXPECT_EQ(FClient.CancelOrders("BTC-USD"), std::vector<std::string>{answer.OrderId});
  ASSERT_TRUE(WaitForEvent(TmrvOrderEventKind::Done, answer.OrderId));
  // A canceled order and a client id that was never used give the same answer, NotPlaced.
  EXPECT_EQ(FClient.LookupOrder(r.ClientId).State, TmrvOrderState::NotPlaced);
  EXPECT_EQ(FClient.LookupOrder(NewClientId()).State, TmrvOrderState::NotPlaced);
}

TEST_F(CoinbaseOrders, RefusalsCarryTheExchangesOwnWords) {
  // 1000 BTC at 44000 would cost 44 million USD, more than the simulated account holds.
  TmrvOrderAnswer a = FClient.PlaceOrder(Limit(TmrvOrderSide::Buy, 44000, 1000));
  EXPECT_EQ(a.State, TmrvOrderState::Refused);
  EXPECT_EQ(a.Message, "Insufficient funds");
  a = FClient.PlaceOrder(Limit(TmrvOrderSide::Buy, 44000.005L, 0.01L));
  EXPECT_EQ(a.State, TmrvOrderState::Refused);
  EXPECT_EQ(a.Message, "price is too accurate. Smallest unit is 0.01000000");
}

TEST_F(CoinbaseOrders, StopKindsFollowTheNeutralDirection) {
  TmrvOrderRequest r = Limit(TmrvOrderSide::Sell, 0, 0.01L);
  r.Kind = TmrvOrderKind::Stop;
  r.StopPrice = 44950;
  r.StopDirection = TmrvStopDirection::Below;
  const TmrvOrderAnswer loss = FClient.PlaceOrder(r);
  ASSERT_EQ(loss.State, TmrvOrderState::Accepted) << loss.Message;
  EXPECT_EQ(loss.Status, "pending");
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"stop\":\"loss\""}, 5s));
  ASSERT_TRUE(WaitForEvent(TmrvOrderEventKind::Activated, loss.OrderId));
  // PlaceOrder answered "pending"; the lookup reads "active" only after the Activated event, so
  // the wait has to come first.
  EXPECT_EQ(FClient.LookupOrder(r.ClientId).Status, "active") << "waits below the market";

  // Calling Limit again also gives the second order a client id of its own.
  r = Limit(TmrvOrderSide::Buy, 45060, 0.01L);
  r.Kind = TmrvOrderKind::StopLimit;
  r.StopPrice = 45050;
  r.StopDirection = TmrvStopDirection::AtOrAbove;
  ASSERT_EQ(FClient.PlaceOrder(r).State, TmrvOrderState::Accepted);
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"stop\":\"entry\""}, 5s));
  // An empty symbol cancels across products; both stops are still waiting, hence 2.
  EXPECT_EQ(FClient.CancelOrders("").size(), 2u);
}

TEST_F(CoinbaseOrders, ProductRulesAreTheExchangesIncrementsAndState) {
  const TmrvProductRules btc = FClient.ProductRules("BTC-USD");
  EXPECT_TRUE(btc.Known);
  // The L suffix matters: where long double is wider than double, 0.01 and 0.01L are different
  // values.
  EXPECT_EQ(btc.QuoteIncrement, 0.01L);
  EXPECT_EQ(btc.BaseIncrement, 0.00000001L);
  EXPECT_EQ(btc.MinMarketFunds, 1);
  EXPECT_EQ(btc.Status, "online");
  EXPECT_FALSE(btc.LimitOnly || btc.CancelOnly || btc.PostOnly || btc.TradingDisabled);
  EXPECT_EQ(FClient.ProductRules("ETH-BTC").QuoteIncrement, 0.00001L);
  // An unknown product raises an exception instead of returning rules with Known false.
  EXPECT_THROW(FClient.ProductRules("XYZ-USD"), TmrvQuickDeskException);
}
