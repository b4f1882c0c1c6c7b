// The bar's Advanced Trade client against the exchange simulator: an order found again by its
// client id, the open orders read again, cancel of every product, a connection kept open by
// its heartbeats, and what a refused login is said to mean.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// The caller's options follow the fixed ones. With a ticker rate of 0 the market stays quiet, and
// the limit orders at 44000 and 2900 stay open against these prices.
std::vector<std::string> SimArgs(std::vector<std::string> aMore) {
  std::vector<std::string> args = {"--ticker-rate",    "0",       "--price",
                                   "BTC-USD=45000.00", "--price", "ETH-USD=3000.00"};
  args.insert(args.end(), aMore.begin(), aMore.end());
  return args;
}

// Every test gets its own simulator and a client that SetUp has already logged in for BTC-USD, so
// orders and log counts start from nothing.
class AdvancedClient : public ::testing::Test {
protected:
  // The simulator is built together with the fixture, before SetUp, so a derived fixture has to
  // pass its options through here.
  explicit AdvancedClient(std::vector<std::string> aMore = {}) : FSim(SimArgs(std::move(aMore))) {}

  // Declared before the client, so it is started first and destroyed last: the client never
  // outlives its exchange.
  TSimulator FSim;
  TmrvCoinbaseAdvanced FClient;

  void SetUp() override {
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = FSim.RestURL;
    endpoints.FeedURL = FSim.AtFeedURL;
    endpoints.RootCertFile = FSim.CAFile;
    // Fatal: if the login fails, the test body does not run.
    ASSERT_TRUE(
        FClient.Initialize("BTC-USD", {FSim.CdpKeyName, ReadFile(FSim.CdpKeyFile)}, endpoints));
  }

  // Only the product and the price vary. Each call makes a new client id, so two otherwise equal
  // requests remain separate orders.
  TmrvOrderRequest Limit(const std::string &aSymbol, long double aPrice) {
    TmrvOrderRequest r;
    r.Kind = TmrvOrderKind::Limit;
    r.Symbol = aSymbol;
    r.Size = 0.01L;
    r.LimitPrice = aPrice;
    r.ClientId = NewClientOrderId();
    return r;
  }
};

} // namespace

TEST_F(AdvancedClient, AnOrderIsFoundAgainByItsClientId) {
  // Kept in a variable because its client id is needed again for the lookup.
  const TmrvOrderRequest request = Limit("BTC-USD", 44000);
  const TmrvOrderAnswer placed = FClient.PlaceOrder(request);
  ASSERT_EQ(placed.State, TmrvOrderState::Accepted) << placed.Message;
  ASSERT_FALSE(placed.OrderId.empty());

  const TmrvOrderAnswer found = FClient.LookupOrder(request.ClientId);
  EXPECT_EQ(found.State, TmrvOrderState::Accepted) << found.Message;
  EXPECT_EQ(found.OrderId, placed.OrderId);
  EXPECT_EQ(found.Status, "open");
  // A client id the exchange never saw: provably not placed.
  EXPECT_EQ(FClient.LookupOrder(NewClientOrderId()).State, TmrvOrderState::NotPlaced);
}

TEST_F(AdvancedClient, CancelOfEveryProductCancelsEachOpenOrder) {
  ASSERT_EQ(FClient.PlaceOrder(Limit("BTC-USD", 44000)).State, TmrvOrderState::Accepted);
  ASSERT_EQ(FClient.PlaceOrder(Limit("ETH-USD", 2900)).State, TmrvOrderState::Accepted);
  // Takes the ETH order alone. The BTC order stays open and is counted again below.
  EXPECT_EQ(FClient.CancelOrders("ETH-USD").size(), 1u);
  ASSERT_EQ(FClient.PlaceOrder(Limit("ETH-USD", 2900)).State, TmrvOrderState::Accepted);
  // An empty symbol stands for every product: the BTC order from the start and the second ETH
  // order make two.
  EXPECT_EQ(FClient.CancelOrders("").size(), 2u);
  EXPECT_EQ(FClient.CancelOrders("").size(), 0u); // nothing left: no batch is sent
}

TEST_F(AdvancedClient, OpenOrdersAreTheSymbolsWorkingOrdersOnly) {
  const TmrvOrderAnswer resting = FClient.PlaceOrder(Limit("BTC-USD", 44000));
  ASSERT_EQ(resting.State, TmrvOrderState::Accepted) << resting.Message;
  ASSERT_EQ(FClient.PlaceOrder(Limit("ETH-USD", 2900)).State, TmrvOrderState::Accepted);
  const TmrvOrderAnswer cancelled = FClient.PlaceOrder(Limit("BTC-USD", 43000));
  ASSERT_EQ(cancelled.State, TmrvOrderState::Accepted);
  // Takes size and client id from the limit helper; the kind is then overwritten and the price of
  // 0 is a mere placeholder.
  TmrvOrderRequest market = Limit("BTC-USD", 0);
  market.Kind = TmrvOrderKind::Market;
  ASSERT_EQ(FClient.PlaceOrder(market).State, TmrvOrderState::Accepted); // filled at once
  TmrvHTTP_API_CoinbaseAdvanced_Rest &rest = FClient.REST_API();
  // Cancelled by its id through the REST layer, because CancelOrders for BTC-USD would take the
  // resting order as well.
  rest.BatchCancel({cancelled.OrderId});

  const auto open = FClient.OpenOrders("BTC-USD");
  ASSERT_TRUE(open.has_value());
  // Four orders were placed and one remains: the others are of another product, filled, or
  // cancelled.
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().OrderId, resting.OrderId);
  EXPECT_EQ(open->front().State, TmrvOrderState::Accepted);
  EXPECT_EQ(open->front().Status, "open");
  // No waiting is needed, as OpenOrders has returned and its request must already be in the log.
  EXPECT_TRUE(FSim.WaitForLog({"/api/v3/brokerage/orders/historical/batch", "product_ids=BTC-USD",
                               "order_status=OPEN&order_status=PENDING&order_status=QUEUED"},
                              0ms))
      << FSim.Output();
  // A failed read is the user's to see, never an empty list.
  EXPECT_THROW(FClient.OpenOrders("NOT-LISTED"), TmrvQuickDeskException);
}

TEST_F(AdvancedClient, AProductTheFeedRefusesFailsTheLoginAndTheNextLoginWorks) {
  TmrvCoinbaseAdvancedEndpoints endpoints;
  endpoints.RestURL = FSim.RestURL;
  endpoints.FeedURL = FSim.AtFeedURL;
  endpoints.RootCertFile = FSim.CAFile;
  const TmrvCdpKey key{FSim.CdpKeyName, ReadFile(FSim.CdpKeyFile)};
  try {
    // The same client that SetUp logged in is logged in again, this time for a product the feed
    // does not know.
    FClient.Initialize("FOO-BAR", key, endpoints);
    ADD_FAILURE() << "the login went through";
  } catch (const TmrvQuickDeskException &E) {
    EXPECT_STREQ(E.what(), "Failed to subscribe: unknown product id \"FOO-BAR\"");
  }
  // The failed login must leave the feed down and the watchdog disarmed, although the login before
  // it had succeeded.
  EXPECT_EQ(FClient.FeedStatus().State, TmrvFeedState::Disconnected);
  EXPECT_FALSE(FClient.GetWSClient().WatchDogArmed());
  // The refused product is not subscribed again: the next login is answered for its own.
  ASSERT_TRUE(FClient.Initialize("ETH-USD", key, endpoints));
  EXPECT_EQ(FClient.FeedStatus().State, TmrvFeedState::Live);
  // A login that works also clears the error left by the refused one.
  EXPECT_EQ(FClient.FeedStatus().LastError, "");
}

namespace {

// Channels without heartbeats close after a second and a half of silence.
class AdvancedClientIdle : public AdvancedClient {
protected:
  AdvancedClientIdle() : AdvancedClient({"--at-idle-close", "1.5"}) {}
};

} // namespace

TEST_F(AdvancedClientIdle, HeartbeatsKeepTheFeedOpenPastTheExchangesIdleClose) {
  // Another client holds only a ticker: a quiet market sends it nothing and the exchange
  // closes its channels.
  TmrvWebSocketClient bare;
  // Guards the counters, which the callbacks of both clients change while the test waits on them.
  std::mutex lock;
  std::condition_variable changed;
  int bareClosed = 0, alive = 0;
  bare.SetNotifyEvents(neNoSync);
  bare.TLSOptions().RootCertFile = FSim.CAFile;
  bare.SetURL(FSim.AtFeedURL);
  bare.OnDisconnect = [&](TmrvWSConnection *, int32_t) {
    std::lock_guard l(lock);
    ++bareClosed;
    changed.notify_all();
  };
  FClient.SetOnFeedStatus([&](const TmrvFeedStatus &aStatus) {
    std::lock_guard l(lock);
    // Adds the flag itself, so status reports without it leave the count as it was.
    alive += aStatus.Alive;
    changed.notify_all();
  });
  ASSERT_TRUE(bare.Connect(10000)) << FSim.Output();
  // Subscribes to the ticker and not to heartbeats. With a ticker rate of 0 nothing more is due on
  // this connection.
  bare.WriteData(R"({"type":"subscribe","channel":"ticker","product_ids":["BTC-USD"]})");
  ASSERT_TRUE(
      FSim.WaitForLog({"\"event\":\"feed_close\"", "channels closed without heartbeats"}, 10s))
      << FSim.Output();
  {
    // The wait releases the lock so that the callbacks can take it. The predicate also covers a
    // disconnect that came before the wait began.
    std::unique_lock l(lock);
    EXPECT_TRUE(changed.wait_for(l, 5s, [&] { return bareClosed > 0; }));
    // The bar's client, just as quiet but for its heartbeats, outlives three idle times.
    const int before = alive;
    // Counts from the value just read, so earlier reports do not help. At one report a second,
    // five take about 5 s, more than 3 x 1.5 = 4.5 s.
    ASSERT_TRUE(changed.wait_for(l, 15s, [&] { return alive >= before + 5; }));
  }
  // FClient belongs to the fixture and outlives the locals its handler refers to, so the handler
  // must be removed before they go.
  FClient.SetOnFeedStatus(nullptr);
  // Declared before the mutex and so destroyed after it; it is disconnected while everything its
  // handler uses still exists.
  bare.Disconnect(5000);
  // The one close is that of the ticker-only client. The two opens are the login in SetUp and that
  // client; a reconnect would make a third.
  EXPECT_EQ(FSim.CountLog({"\"event\":\"feed_close\""}), 1u) << FSim.Output();
  EXPECT_EQ(FSim.CountLog({"\"event\":\"feed_open\""}), 2u) << "the client never reconnected";
  EXPECT_EQ(FClient.FeedStatus().State, TmrvFeedState::Live);
  EXPECT_TRUE(FSim.WaitForLog({"\"channel\":\"heartbeats\"", "\"auth\":\"ok\""}, 0ms));
}

// Needs no simulator: the message is made from the key name, the HTTP status and the server's text
// alone.
TEST(AdvancedLoginRefusal, SaysWhatTheKeyMostLikelyIs) {
  const std::string cdp = "organizations/o-1/apiKeys/k-1";
  // The first two names lack the CDP form and differ in shape, so each gets its own hint. The last
  // two share one valid name, so there the status alone decides between 401 and 403.
  struct TCase {
    std::string KeyName;
    int Status;
    std::string Part;
  } cases[] = {
      {"5f3d0c6a9b2e4f7183a6d9c0b1e2f3a4", 401, "Coinbase Exchange"},
      {"my-key", 401, "organizations/{org_id}/apiKeys/{key_id}"},
      {cdp, 401, "same CDP API key"},
      {cdp, 403, "View and"},
  };
  for (const TCase &c : cases) {
    const std::string text = AdvancedLoginRefusal(c.KeyName, c.Status, "Unauthorized");
    // The server's own words must stay in the message, whichever hint is added.
    EXPECT_NE(text.find("Unauthorized"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Part), std::string::npos) << c.KeyName << ": " << text;
  }
}
