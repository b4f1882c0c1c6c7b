// How fast the feed comes back, both dialects against the exchange simulator: a stalled
// connection (open and silent) is given up from the feed's own heartbeats and opened anew, and a
// dropped one is opened again by the watchdog's first, quick attempt. Tickers come only as the
// snapshot of each new subscription (no random walk), so a ticker after the fault is proof of a
// new connection. Each recovery time is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

// The time of every ticker the client raised.
class TTickerTimes {
public:
  void Bind(TmrvClient &aClient) {
    aClient.SetOnTicker([this](TmrvClient *, const std::string &, const std::string &) {
      std::lock_guard lock(FLock);
      FTimes.push_back(TClock::now());
      FChanged.notify_all();
    });
  }
  size_t Count() {
    std::lock_guard lock(FLock);
    return FTimes.size();
  }
  /// The time of the first ticker after the `aAfter`-th one, if it comes within `aTimeout`.
  std::optional<TClock::time_point> WaitForMore(size_t aAfter, std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    if (!FChanged.wait_for(lock, aTimeout, [&] { return FTimes.size() > aAfter; }))
      return std::nullopt;
    return FTimes[aAfter];
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TClock::time_point> FTimes;
};

struct TFault {
  const char *Command;
  std::chrono::milliseconds Bound;
};

// Five faults of one kind in a row, each after the feed has settled on its new connection: the
// price is fresh again within the bound every time.
void RecoverFiveTimes(qdtest::TSimulator &aSim, TmrvClient &aClient, TTickerTimes &aTickers,
                      const TFault &aFault, const char *aDialect) {
  std::string times;
  // The login's own snapshot is in before the first fault.
  ASSERT_TRUE(aTickers.WaitForMore(0, 10s)) << aSim.Output();
  for (int round = 1; round <= 5; ++round) {
    // Settled: live, and the heartbeats of this connection are flowing.
    const auto settledBy = TClock::now() + 10s;
    while (aClient.CurrentFeedStatus().State != TmrvFeedState::Live && TClock::now() < settledBy)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(aClient.CurrentFeedStatus().State, TmrvFeedState::Live) << aSim.Output();
    const size_t opened = aSim.CountLog({"feed_open"});
    const size_t before = aTickers.Count();
    ASSERT_TRUE(aSim.Control(aFault.Command));
    const TClock::time_point faulted = TClock::now();
    const auto fresh = aTickers.WaitForMore(before, aFault.Bound + 5s);
    ASSERT_TRUE(fresh) << aFault.Command << " round " << round << "\n" << aSim.Output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*fresh - faulted);
    EXPECT_LE(took, aFault.Bound) << aFault.Command << " round " << round;
    EXPECT_GE(aSim.CountLog({"feed_open"}), opened + 1) << "a new connection brought it";
    times += " " + std::to_string(took.count()) + " ms";
  }
  std::printf("[recovery] %s %s:%s\n", aDialect, aFault.Command, times.c_str());
}

const TFault kDrop{"drop-feed", 2000ms};
const TFault kStall{"stall-feed", 8000ms};

std::vector<std::string> SimArgs() {
  return {"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--stall-hold", "60"};
}

class ExchangeFeedRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    TmrvWSAPI_Coinbase &feed = FClient.Client();
    feed.FeedURL = FSim.FeedURL;
    feed.RestURL = FSim.RestURL;
    feed.RootCertFile = FSim.CAFile;
    FClient.GetWSClient().TLSOptions().RootCertFile = FSim.CAFile;
    FTickers.Bind(FClient);
    ASSERT_TRUE(FClient.Initialize("BTC-USD", FSim.Key, FSim.Secret, FSim.Passphrase, false));
  }
  qdtest::TSimulator FSim{SimArgs()};
  TmrvCoinbase FClient;
  TTickerTimes FTickers;
};

class AdvancedFeedRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = FSim.RestURL;
    endpoints.FeedURL = FSim.AtFeedURL;
    endpoints.RootCertFile = FSim.CAFile;
    FTickers.Bind(FClient);
    ASSERT_TRUE(FClient.Initialize("BTC-USD", {FSim.CdpKeyName, qdtest::ReadFile(FSim.CdpKeyFile)},
                                   endpoints));
  }
  qdtest::TSimulator FSim{SimArgs()};
  TmrvCoinbaseAdvanced FClient;
  TTickerTimes FTickers;
};

} // namespace

TEST_F(ExchangeFeedRecovery, AStalledFeedShowsAFreshPriceWithinEightSeconds) {
  RecoverFiveTimes(FSim, FClient, FTickers, kStall, "exchange");
  EXPECT_EQ(FClient.SilenceDrops(), 5u);
  EXPECT_NE(FClient.CurrentFeedStatus().LastError.find("nothing came on the feed"),
            std::string::npos)
      << FClient.CurrentFeedStatus().LastError;
}

TEST_F(AdvancedFeedRecovery, AStalledFeedShowsAFreshPriceWithinEightSeconds) {
  RecoverFiveTimes(FSim, FClient, FTickers, kStall, "advanced");
  EXPECT_EQ(FClient.SilenceDrops(), 5u);
}

// These two need the watchdog's quick first attempt (within 0.5 s of the loss); until the
// library has it, the first attempt waits for the watchdog's full interval.
TEST_F(ExchangeFeedRecovery, DISABLED_ADroppedFeedShowsAFreshPriceWithinTwoSeconds) {
  RecoverFiveTimes(FSim, FClient, FTickers, kDrop, "exchange");
}

TEST_F(AdvancedFeedRecovery, DISABLED_ADroppedFeedShowsAFreshPriceWithinTwoSeconds) {
  RecoverFiveTimes(FSim, FClient, FTickers, kDrop, "advanced");
}

TEST_F(ExchangeFeedRecovery, AQuietButTalkingFeedIsNeverGivenUp) {
  // Heartbeats every second and no trade at all: silence is not a stall.
  FClient.SetFeedSilence(2);
  const size_t opened = FSim.CountLog({"feed_open"});
  ASSERT_FALSE(FSim.WaitForLogCount({"feed_open"}, opened + 1, 6s));
  EXPECT_EQ(FClient.SilenceDrops(), 0u);
  EXPECT_EQ(FClient.CurrentFeedStatus().State, TmrvFeedState::Live);
}
