// The Coinbase exchange client against the exchange simulator on loopback: login check, feed,
// tickers, reconnection, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/https_test_server.h"
#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"

using namespace std::chrono_literals;

namespace {

// Tickers as they arrive, with the thread they arrived on.
class TTickers {
public:
  void Bind(TmrvCoinbase &aClient) {
    aClient.SetOnTicker([this](TmrvClient *, const std::string &s, const std::string &l) {
      std::lock_guard lock(FLock);
      Items.push_back({s, l, std::this_thread::get_id()});
      FChanged.notify_all();
    });
  }
  /// Waits until at least `aCount` tickers arrived.
  bool WaitFor(size_t aCount, std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, aTimeout, [&] { return Items.size() >= aCount; });
  }
  size_t Count() {
    std::lock_guard lock(FLock);
    return Items.size();
  }
  struct TItem {
    std::string Symbol, Last;
    std::thread::id Thread;
  };
  std::vector<TItem> Items;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
};

// Points a client's feed and REST client at simulators and trusts their CA.
void PointAt(TmrvCoinbase &aClient, const qdtest::TSimulator &aProduction,
             const qdtest::TSimulator &aSandbox) {
  TmrvWSAPI_Coinbase &feed = aClient.Client();
  feed.FeedURL = aProduction.FeedURL;
  feed.RestURL = aProduction.RestURL;
  feed.SandBoxFeedURL = aSandbox.FeedURL;
  feed.SandBoxRestURL = aSandbox.RestURL;
  feed.RootCertFile = aProduction.CAFile; // both simulators share nothing but this test's trust
  aClient.GetWSClient().TLSOptions().RootCertFile = aProduction.CAFile;
}

void PointAt(TmrvCoinbase &aClient, const qdtest::TSimulator &aSimulator) {
  PointAt(aClient, aSimulator, aSimulator);
}

std::string QuickDeskMessage(const std::function<void()> &aCall) {
  try {
    aCall();
  } catch (const TmrvQuickDeskException &e) {
    return e.what();
  }
  return "no TmrvQuickDeskException";
}

} // namespace

TEST(CoinbaseClient, LogsInAndDeliversTickersOnTheReadingThread) {
  qdtest::TSimulator sim({"--ticker-rate", "20", "--price", "BTC-USD=45000.00"});
  TmrvCoinbase client;
  PointAt(client, sim);
  TTickers tickers;
  tickers.Bind(client);
  ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  EXPECT_TRUE(sim.WaitForLog({"\"path\":\"/accounts\"", "\"status\":200"}, 5s));
  ASSERT_TRUE(tickers.WaitFor(3, 10s)) << sim.Output();
  for (const auto &t : tickers.Items) {
    EXPECT_EQ(t.Symbol, "BTC-USD");
    EXPECT_NE(t.Thread, std::this_thread::get_id());
    EXPECT_FALSE(t.Last.empty());
  }
  EXPECT_TRUE(sim.WaitForLog({"feed_message", "\"type\":\"subscribe\"", "ticker"}, 1s));
}

TEST(CoinbaseClient, WrongCredentialsShowTheExchangesMessageAndALaterTrySucceeds) {
  qdtest::TSimulator sim;
  TmrvCoinbase client;
  PointAt(client, sim);
  const std::string otherSecret = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0";
  struct Case {
    std::string Key, Secret, Passphrase, Message;
  };
  const Case cases[] = {
      {"wrong-key", sim.Secret, sim.Passphrase, "Invalid API Key"},
      {sim.Key, sim.Secret, "wrong passphrase", "Invalid Passphrase"},
      {sim.Key, otherSecret, sim.Passphrase, "invalid signature"},
  };
  for (const Case &c : cases) {
    const std::string message = QuickDeskMessage(
        [&] { client.Initialize("BTC-USD", c.Key, c.Secret, c.Passphrase, false); });
    EXPECT_NE(message.find("401"), std::string::npos) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
  EXPECT_EQ(sim.CountLog({"feed_open"}), 0u) << "no feed without a login";
  EXPECT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
}

TEST(CoinbaseClient, TheSandboxSwitchSendsBothTheCheckAndTheFeedToTheSandbox) {
  qdtest::TSimulator production, sandbox;
  TmrvCoinbase client;
  PointAt(client, production, sandbox);
  // Both simulators made their own CA: trust the sandbox's for this login.
  client.Client().RootCertFile = sandbox.CAFile;
  client.GetWSClient().TLSOptions().RootCertFile = sandbox.CAFile;
  ASSERT_TRUE(client.Initialize("ETH-USD", sandbox.Key, sandbox.Secret, sandbox.Passphrase, true));
  EXPECT_TRUE(sandbox.WaitForLog({"\"path\":\"/accounts\""}, 5s));
  EXPECT_TRUE(sandbox.WaitForLog({"feed_message", "ETH-USD"}, 5s));
  EXPECT_EQ(production.CountLog({"\"event\":\"rest\""}), 0u);
  EXPECT_EQ(production.CountLog({"feed_open"}), 0u);
}

TEST(CoinbaseClient, TickersResumeAfterTheFeedDropsWithANewSubscription) {
  qdtest::TSimulator sim({"--ticker-rate", "20", "--drop-feed-every", "2"});
  TmrvCoinbase client;
  PointAt(client, sim);
  client.GetWSClient().WatchDog().Interval = 1; // the product's 10 s, shortened for the test
  TTickers tickers;
  tickers.Bind(client);
  ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  ASSERT_TRUE(sim.WaitForLog({"feed_close"}, 10s)) << sim.Output();
  const size_t before = tickers.Count();
  EXPECT_TRUE(tickers.WaitFor(before + 3, 10s));
  EXPECT_GE(sim.CountLog({"feed_message", "\"type\":\"subscribe\""}), 2u) << sim.Output();
}

// What the feed client's connection went through: losses as its API reports them, and the
// failures it raised.
struct TFeedLog {
  std::mutex Lock;
  int Disconnects = 0;
  std::vector<std::string> Failures;
  // Chained in front of the bar's own handlers, which stay in force.
  void Bind(TmrvCoinbase &aClient) {
    TmrvWSAPI_Coinbase &feed = aClient.Client();
    feed.OnDisconnect = [this, bar = feed.OnDisconnect](TmrvWSConnection *c, int32_t aCode) {
      {
        std::lock_guard guard(Lock);
        ++Disconnects;
      }
      if (bar)
        bar(c, aCode);
    };
    feed.OnException = [this, bar = feed.OnException](TmrvWSConnection *c,
                                                      const std::exception &e) {
      {
        std::lock_guard guard(Lock);
        Failures.push_back(e.what());
      }
      if (bar)
        bar(c, e);
    };
  }
  int Count(const std::string &aFailure) {
    std::lock_guard guard(Lock);
    return int(std::count(Failures.begin(), Failures.end(), aFailure));
  }
  int DisconnectCount() {
    std::lock_guard guard(Lock);
    return Disconnects;
  }
};

TEST(CoinbaseClient, EachStalledFeedIsDroppedAndReconnectedOnceWithinTheBoundAndTickersResume) {
  // Each feed connection stalls 2 s after opening: no byte in or out, the socket left open.
  qdtest::TSimulator sim({"--ticker-rate", "20", "--stall-feed-after", "2"});
  TmrvCoinbase client;
  PointAt(client, sim);
  client.GetWSClient().WatchDog().Interval = 1; // the product's 10 s, shortened for the test
  // The pings are the guard under the feed's own silence watch: this is about them alone.
  client.SetFeedSilence(0);
  TFeedLog log;
  log.Bind(client);
  TTickers tickers;
  tickers.Bind(client);
  ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  for (size_t stall = 1; stall <= 2; ++stall) {
    ASSERT_TRUE(sim.WaitForLogCount({"feed_fault", "stall"}, stall, 10s)) << sim.Output();
    const auto stalled = std::chrono::steady_clock::now();
    const size_t before = tickers.Count();
    // Noticed through the unanswered pings within interval + time-out (5 s + 5 s), then
    // reconnected by the watchdog (1 s here): tickers come again on the new connection.
    ASSERT_TRUE(tickers.WaitFor(before + 3, 20s)) << sim.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - stalled, 14s) << "stall " << stall;
    EXPECT_EQ(log.DisconnectCount(), int(stall));
    EXPECT_EQ(log.Count("HeartBeat Timeout exceeded."), int(stall));
    EXPECT_EQ(sim.CountLog({"feed_open"}), stall + 1) << sim.Output();
  }
}

// Drops of the feed, with and without a close frame, under a heartbeat that checks every second:
// each drop is one loss and one reconnection, and pings that are answered never time out.
TEST(CoinbaseClient, EachDropIsOneLossAndOneReconnectionWithoutHeartBeatTimeouts) {
  qdtest::TSimulator sim({"--ticker-rate", "20"});
  TmrvCoinbase client;
  PointAt(client, sim);
  TmrvWebSocketClient &ws = client.GetWSClient();
  ws.WatchDog().Interval = 1; // the product's 10 s, shortened for the test
  ws.HeartBeat().Interval = 1;
  ws.HeartBeat().Timeout = 1;
  TFeedLog log;
  log.Bind(client);
  TTickers tickers;
  tickers.Bind(client);
  ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  ASSERT_TRUE(tickers.WaitFor(3, 10s)) << sim.Output();
  const char *faults[] = {"drop-feed", "drop-feed-without-frame", "drop-feed"};
  int drops = 0;
  for (const char *fault : faults) {
    // A few heartbeats on the open connection first.
    const size_t settled = tickers.Count();
    ASSERT_TRUE(tickers.WaitFor(settled + 40, 10s)) << fault;
    ASSERT_TRUE(sim.Control(fault)) << fault;
    ++drops;
    ASSERT_TRUE(sim.WaitForLogCount({"feed_open"}, size_t(drops) + 1, 10s)) << fault;
    const size_t before = tickers.Count();
    ASSERT_TRUE(tickers.WaitFor(before + 3, 10s)) << fault;
    EXPECT_EQ(log.DisconnectCount(), drops) << fault;
  }
  EXPECT_EQ(sim.CountLog({"feed_open"}), size_t(drops) + 1) << sim.Output();
  EXPECT_EQ(log.Count("HeartBeat Timeout exceeded."), 0);
}

TEST(CoinbaseClient, FeedErrorsAndSignedSubscriptionsReachTheirEvents) {
  qdtest::TSimulator sim;
  {
    // A symbol the exchange does not list fails the login with the feed's own words.
    TmrvCoinbase refused;
    PointAt(refused, sim);
    try {
      refused.Initialize("NOPE-USD", sim.Key, sim.Secret, sim.Passphrase, false);
      ADD_FAILURE() << "the login succeeded";
    } catch (const TmrvQuickDeskException &E) {
      EXPECT_STREQ(E.what(), "Failed to subscribe: NOPE-USD is not a valid product");
    }
    EXPECT_EQ(refused.FeedStatus().State, TmrvFeedState::Disconnected);
  }
  TmrvCoinbase client;
  PointAt(client, sim);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto record = [&](std::string aEvent) {
    std::lock_guard guard(lock);
    events.push_back(std::move(aEvent));
    changed.notify_all();
  };
  // Bound after the login, which has had its own subscription's answer by then.
  ASSERT_TRUE(client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  client.Client().OnCoinbaseError = [&](auto *, const std::string &e, const std::string &r,
                                        const std::string &) { record("error " + e + "|" + r); };
  client.Client().OnCoinbaseSubscriptions = [&](auto *, const std::string &c, const std::string &p,
                                                const std::string &) {
    record("subscriptions " + c + " " + p);
  };
  client.Client().SubscribeTicker("NOPE-USD", false);
  client.Client().SubscribeUser("BTC-USD");
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return events.size() >= 2; })) << sim.Output();
  EXPECT_EQ(events[0], "error Failed to subscribe|NOPE-USD is not a valid product");
  EXPECT_NE(events[1].find("subscriptions"), std::string::npos);
  guard.unlock();
  EXPECT_TRUE(sim.WaitForLog({"feed_message", "\"auth\":\"ok\"", "user"}, 5s)) << sim.Output();
}

TEST(CoinbaseClient, EndingWithAConnectedFeedFinishesWithinItsTimeout) {
  qdtest::TSimulator sim({"--ticker-rate", "50"});
  auto client = std::make_unique<TmrvCoinbase>();
  PointAt(*client, sim);
  TTickers tickers;
  tickers.Bind(*client);
  ASSERT_TRUE(client->Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false));
  ASSERT_TRUE(tickers.WaitFor(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
  EXPECT_TRUE(sim.WaitForLog({"feed_end"}, 5s)) << sim.Output();
}

// Only the exchange's JSON array of accounts proves a login: a captive portal's page or some
// other service's JSON at the REST address fails it with a message, and no feed is opened.
TEST(CoinbaseClient, AnAnswerThatIsNoAccountListFailsTheLogin) {
  qdtest::THttpsTestServer server;
  for (const std::string base : {"/html", "/json"}) {
    TmrvCoinbase client;
    TmrvWSAPI_Coinbase &feed = client.Client();
    feed.RestURL = server.URL(base);
    feed.FeedURL = "wss://127.0.0.1:1/";
    feed.RootCertFile = server.CAFile();
    const std::string message =
        QuickDeskMessage([&] { client.Initialize("BTC-USD", "key", "c2VjcmV0", "pass", false); });
    EXPECT_NE(message.find("account list"), std::string::npos) << base << ": " << message;
    EXPECT_FALSE(client.GetWSClient().Active());
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].Target, "/html/accounts");
  EXPECT_EQ(server.Requests()[1].Target, "/json/accounts");
}
