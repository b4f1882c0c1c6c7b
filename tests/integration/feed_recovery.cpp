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

// One fault on a settled feed (live, its snapshot in): the time until the next ticker, or
// nothing when none came within the bound and 5 s more.
std::optional<std::chrono::milliseconds> RecoverOnce(qdtest::TSimulator &aSim, TmrvClient &aClient,
                                                     TTickerTimes &aTickers, const TFault &aFault,
                                                     int aRound) {
  const auto settledBy = TClock::now() + 10s;
  while (aClient.CurrentFeedStatus().State != TmrvFeedState::Live && TClock::now() < settledBy)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(aClient.CurrentFeedStatus().State, TmrvFeedState::Live) << aSim.Output();
  const size_t opened = aSim.CountLog({"feed_open"});
  const size_t before = aTickers.Count();
  // Timed from the command's sending: the simulator's confirmation is read late (its log is
  // looked at every 50 ms), and the new connection may be in before it.
  const TClock::time_point faulted = TClock::now();
  EXPECT_TRUE(aSim.Control(aFault.Command));
  const auto fresh = aTickers.WaitForMore(before, aFault.Bound + 5s);
  if (!fresh) {
    ADD_FAILURE() << aFault.Command << " round " << aRound << "\n" << aSim.Output();
    return std::nullopt;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*fresh - faulted);
  EXPECT_LE(took, aFault.Bound) << aFault.Command << " round " << aRound;
  EXPECT_GE(aSim.CountLog({"feed_open"}), opened + 1) << "a new connection brought it";
  return took;
}

void Report(const char *aDialect, const TFault &aFault,
            const std::vector<std::chrono::milliseconds> &aTimes) {
  std::string times;
  for (auto t : aTimes)
    times += " " + std::to_string(t.count()) + " ms";
  std::printf("[recovery] %s %s:%s\n", aDialect, aFault.Command, times.c_str());
}

// Five faults of one kind in a row on one client, each after the feed has settled on its new
// connection: the price is fresh again within the bound every time.
void RecoverFiveTimes(qdtest::TSimulator &aSim, TmrvClient &aClient, TTickerTimes &aTickers,
                      const TFault &aFault, const char *aDialect) {
  // The login's own snapshot is in before the first fault.
  ASSERT_TRUE(aTickers.WaitForMore(0, 10s)) << aSim.Output();
  std::vector<std::chrono::milliseconds> times;
  for (int round = 1; round <= 5; ++round) {
    const auto took = RecoverOnce(aSim, aClient, aTickers, aFault, round);
    ASSERT_TRUE(took);
    times.push_back(*took);
  }
  Report(aDialect, aFault, times);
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

// The watchdog's first attempt comes within 0.5 s of a loss. Drops in quick succession back
// off (a connection must stay open for a minute to start the back-off again), so each of the
// five drops is the first of a client that logged in afresh.
TEST(ExchangeFeedDrops, ADroppedFeedShowsAFreshPriceWithinTwoSeconds) {
  qdtest::TSimulator sim{SimArgs()};
  std::vector<std::chrono::milliseconds> times;
  for (int round = 1; round <= 5; ++round) {
    TmrvCoinbase client;
    TmrvWSAPI_Coinbase &feed = client.Client();
    feed.FeedURL = sim.FeedURL;
    feed.RestURL = sim.RestURL;
    feed.RootCertFile = sim.CAFile;
    client.GetWSClient().TLSOptions().RootCertFile = sim.CAFile;
    TTickerTimes tickers;
    tickers.Bind(client);
    ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
    ASSERT_TRUE(tickers.WaitForMore(0, 10s)) << sim.Output();
    const auto took = RecoverOnce(sim, client, tickers, kDrop, round);
    ASSERT_TRUE(took);
    times.push_back(*took);
  }
  Report("exchange", kDrop, times);
}

TEST(AdvancedFeedDrops, ADroppedFeedShowsAFreshPriceWithinTwoSeconds) {
  qdtest::TSimulator sim{SimArgs()};
  std::vector<std::chrono::milliseconds> times;
  for (int round = 1; round <= 5; ++round) {
    TmrvCoinbaseAdvanced client;
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = sim.RestURL;
    endpoints.FeedURL = sim.AtFeedURL;
    endpoints.RootCertFile = sim.CAFile;
    TTickerTimes tickers;
    tickers.Bind(client);
    ASSERT_TRUE(client.Initialize("BTC-USD", {sim.CdpKeyName, qdtest::ReadFile(sim.CdpKeyFile)},
                                  endpoints));
    ASSERT_TRUE(tickers.WaitForMore(0, 10s)) << sim.Output();
    const auto took = RecoverOnce(sim, client, tickers, kDrop, round);
    ASSERT_TRUE(took);
    times.push_back(*took);
  }
  Report("advanced", kDrop, times);
}

TEST_F(ExchangeFeedRecovery, AQuietButTalkingFeedIsNeverGivenUp) {
  // Heartbeats every second and no trade at all: silence is not a stall.
  FClient.SetFeedSilence(2);
  const size_t opened = FSim.CountLog({"feed_open"});
  ASSERT_FALSE(FSim.WaitForLogCount({"feed_open"}, opened + 1, 6s));
  EXPECT_EQ(FClient.SilenceDrops(), 0u);
  EXPECT_EQ(FClient.CurrentFeedStatus().State, TmrvFeedState::Live);
}

// An exchange that refuses every connection for 30 s: the first attempt comes within 0.5 s of
// the loss, each wait is at least as long as the one before, and once the back-off has reached
// the watchdog's interval (10 s) the exchange sees one attempt per interval. Attempt times are
// printed.
TEST_F(ExchangeFeedRecovery, AnExchangeThatRefusesSeesAttemptsThatBackOffToTheInterval) {
  ASSERT_TRUE(FTickers.WaitForMore(0, 10s)) << FSim.Output();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TClock::time_point> attempts;
  int lastAttempt = 0;
  FClient.SetOnFeedStatus([&](const TmrvFeedStatus &aStatus) {
    std::lock_guard guard(lock);
    if (aStatus.State == TmrvFeedState::Reconnecting && aStatus.Attempt > lastAttempt) {
      lastAttempt = aStatus.Attempt;
      attempts.push_back(TClock::now());
      changed.notify_all();
    }
  });
  ASSERT_TRUE(FSim.Control("refuse-feed 30"));
  ASSERT_TRUE(FSim.WaitForLog({"listener_refusing"}, 5s));
  const TClock::time_point lost = TClock::now();
  ASSERT_TRUE(FSim.Control("drop-feed"));
  // 0.5 + 1 + 2 + 4 + 8 + 10 s (each +-20 %): six attempts within the 30 s.
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 40s, [&] { return attempts.size() >= 6; }))
        << attempts.size() << " attempts";
  }
  FClient.SetOnFeedStatus(nullptr);
  std::vector<double> gaps; // seconds: loss to the first attempt, then between attempts
  TClock::time_point before = lost;
  std::string printed;
  for (TClock::time_point at : attempts) {
    gaps.push_back(std::chrono::duration<double>(at - before).count());
    printed += " " + std::to_string(std::chrono::duration<double>(at - lost).count()) + " s";
    before = at;
  }
  std::printf("[refused] attempts after the loss:%s\n", printed.c_str());
  EXPECT_LE(gaps[0], 0.6); // 0.5 s and the time the loss takes to be told
  for (size_t i = 1; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], gaps[i - 1] * 0.95) << "attempt " << i + 1;
    EXPECT_LE(gaps[i], 10.5) << "attempt " << i + 1;
  }
  EXPECT_GE(gaps.back(), 9.5) << "the interval caps the back-off";
}
