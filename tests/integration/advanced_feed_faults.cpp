// The Advanced Trade client against injected feed faults of the simulator: tokens the feed
// does not take after the login ("authentication failure"), four in a row survived and five
// closing the feed, and an order the exchange holds PENDING, which "Cancel Orders" cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

class AdvancedFeedFaults : public ::testing::Test {
protected:
  explicit AdvancedFeedFaults(std::vector<std::string> aMore = {}) : FSim(Args(std::move(aMore))) {}
  static std::vector<std::string> Args(std::vector<std::string> aMore) {
    std::vector<std::string> args = {"--ticker-rate", "0", "--price", "BTC-USD=45000.00"};
    args.insert(args.end(), aMore.begin(), aMore.end());
    return args;
  }
  void SetUp() override {
    // The back-off's cap, shortened for the test (the product's is 10 s).
    FClient.GetWSClient().WatchDog().Interval = 2;
    FClient.SetOnTicker([this](TmrvClient *, const std::string &, const std::string &) {
      std::lock_guard lock(FLock);
      ++FTickers;
      FChanged.notify_all();
    });
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = FSim.RestURL;
    endpoints.FeedURL = FSim.AtFeedURL;
    endpoints.RootCertFile = FSim.CAFile;
    ASSERT_TRUE(FClient.Initialize("BTC-USD", {FSim.CdpKeyName, qdtest::ReadFile(FSim.CdpKeyFile)},
                                   endpoints));
    ASSERT_TRUE(WaitForTickers(1, 10s));
  }
  bool WaitForTickers(int aCount, std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, aTimeout, [&] { return FTickers >= aCount; });
  }
  int Tickers() {
    std::lock_guard lock(FLock);
    return FTickers;
  }
  bool WaitForState(TmrvFeedState aState, std::chrono::milliseconds aTimeout) {
    const auto deadline = TClock::now() + aTimeout;
    while (FClient.CurrentFeedStatus().State != aState)
      if (TClock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(20ms); // the status has no waiting of its own
    return true;
  }

  qdtest::TSimulator FSim;
  TmrvCoinbaseAdvanced FClient;
  std::mutex FLock;
  std::condition_variable FChanged;
  int FTickers = 0;
};

class AdvancedPendingOrders : public AdvancedFeedFaults {
protected:
  AdvancedPendingOrders() : AdvancedFeedFaults({"--at-pending-ms", "60000"}) {}
};

} // namespace

TEST_F(AdvancedFeedFaults, FourAuthenticationFailuresInARowAreSurvivedFiveCloseTheFeed) {
  struct Case {
    int Failures;
    bool Survived;
  };
  for (const Case c : {Case{4, true}, Case{5, false}}) {
    SCOPED_TRACE(c.Failures);
    const int before = Tickers();
    const size_t refused = FSim.CountLog({"\"auth\":\"injected failure\""});
    ASSERT_TRUE(FSim.Control("auth-failures " + std::to_string(c.Failures)));
    ASSERT_TRUE(FSim.Control("drop-feed"));
    if (c.Survived) {
      // Four connections refused, the fifth takes the tokens and the price comes again.
      ASSERT_TRUE(WaitForTickers(before + 1, 30s)) << FSim.Output();
      EXPECT_TRUE(WaitForState(TmrvFeedState::Live, 5s));
      EXPECT_GT(FSim.CountLog({"\"auth\":\"injected failure\""}), refused);
      EXPECT_NE(FClient.CurrentFeedStatus().LastError.find("authentication failure (4 in a row)"),
                std::string::npos)
          << FClient.CurrentFeedStatus().LastError;
    } else {
      ASSERT_TRUE(WaitForState(TmrvFeedState::Disconnected, 30s)) << FSim.Output();
      EXPECT_NE(FClient.CurrentFeedStatus().LastError.find("5 times in a row"), std::string::npos)
          << FClient.CurrentFeedStatus().LastError;
      // Closed for good: no connection comes after it.
      const size_t opened = FSim.CountLog({"feed_open"});
      EXPECT_FALSE(FSim.WaitForLogCount({"feed_open"}, opened + 1, 4s));
    }
  }
}

TEST_F(AdvancedFeedFaults, ARefusedProductStillClosesTheFeedAtOnce) {
  ASSERT_TRUE(FSim.Control("refuse-product BTC-USD"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  ASSERT_TRUE(WaitForState(TmrvFeedState::Disconnected, 10s)) << FSim.Output();
  const size_t opened = FSim.CountLog({"feed_open"});
  EXPECT_FALSE(FSim.WaitForLogCount({"feed_open"}, opened + 1, 3s));
}

// Needs "Cancel Orders" to list every working status (OPEN, PENDING, QUEUED); until the client
// does, it lists OPEN orders only and leaves the PENDING one.
TEST_F(AdvancedPendingOrders, APendingOrderIsCancelledByCancelOrders) {
  TmrvOrderRequest r;
  r.Kind = TmrvOrderKind::Limit;
  r.Symbol = "BTC-USD";
  r.Size = 0.01L;
  r.LimitPrice = 40000;
  r.ClientId = NewClientOrderId();
  const TmrvOrderAnswer placed = FClient.PlaceOrder(r);
  ASSERT_EQ(placed.State, TmrvOrderState::Accepted) << placed.Message;
  const std::string order = FClient.REST_API().GetOrder(placed.OrderId);
  ASSERT_NE(order.find("\"status\":\"PENDING\""), std::string::npos) << order;
  const std::vector<std::string> cancelled = FClient.CancelOrders("BTC-USD");
  EXPECT_EQ(cancelled, std::vector<std::string>{placed.OrderId});
  EXPECT_NE(FClient.REST_API().GetOrder(placed.OrderId).find("\"status\":\"CANCELLED\""),
            std::string::npos);
}

// Keep-warm requests that fail are counted, with the last one's reason; the order link of a
// logged-in client says when its connection was opened.
TEST_F(AdvancedFeedFaults, KeepWarmFailuresAreCountedAndTheOrderConnectionIsReported) {
  FClient.KeepWarm();
  TmrvOrderLink link = FClient.OrderLink();
  EXPECT_EQ(link.KeepWarmFailures, 0u);
  EXPECT_GE(link.Opened, 1);
  EXPECT_EQ(link.OpenedWhy, "first request");
  // Nobody listens at port 1 of the loopback: each keep-warm fails at once.
  const std::string restURL = FClient.REST_API().RestURL();
  FClient.REST_API().SetRestURL("https://127.0.0.1:1");
  FClient.KeepWarm();
  FClient.KeepWarm();
  link = FClient.OrderLink();
  EXPECT_EQ(link.KeepWarmFailures, 2u);
  EXPECT_NE(link.LastKeepWarmError.find("127.0.0.1"), std::string::npos) << link.LastKeepWarmError;
  FClient.REST_API().SetRestURL(restURL);
  const long opened = link.Opened;
  FClient.KeepWarm();
  link = FClient.OrderLink();
  EXPECT_EQ(link.KeepWarmFailures, 2u) << "a keep-warm that comes back is no failure";
  EXPECT_EQ(link.Opened, opened) << "the connection to the exchange was still open";
}
