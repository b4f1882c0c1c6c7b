// Heartbeat, heartbeat time-out and watchdog against peers that misbehave on purpose.
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct TPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  explicit TPeer(const std::string &aMode) {
    Process.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py", aMode});
    auto line = Process.WaitForLine("PORT ", 20s);
    if (!line)
      throw std::runtime_error("peer did not start: " + aMode);
    Port = std::stoi(line->substr(5));
  }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(Port) + "/"; }
};

// The handlers installed by Bind keep a pointer to this object, so it has to outlive the client.
// The tests declare it before the client, which makes it the later one to be destroyed.
struct TCounts {
  std::mutex Lock;
  std::atomic<int> Connects{0}, Disconnects{0}, Stray{0}, Exceptions{0};
  std::vector<std::string> Messages;
  void Bind(TmrvWSClient &c) {
    c.SetNotifyEvents(neNoSync);
    c.OnConnect = [this](TmrvWSConnection *) { ++Connects; };
    c.OnDisconnect = [this](TmrvWSConnection *, int32_t) { ++Disconnects; };
    c.OnException = [this](TmrvWSConnection *aConn, const std::exception &e) {
      std::lock_guard<std::mutex> l(Lock);
      Messages.push_back(e.what());
      // An exception without a connection, such as a failed connection attempt, is counted apart
      // from one raised on an existing connection.
      if (aConn)
        ++Exceptions;
      else
        ++Stray;
    };
  }
};

// Polls every 10 ms. The condition is tested before the deadline, so one that already holds
// succeeds even with a zero timeout.
bool WaitFor(const std::function<bool()> &aDone, std::chrono::milliseconds aTimeout) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WSKeepAlive, HeartBeatPingsAtTheInterval) {
  TPeer peer("echo");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  client.HeartBeat().Enabled = true;
  client.HeartBeat().Interval = 1;
  std::atomic<int> ticks{0};
  client.OnBeforeHeartBeat = [&](void *, TmrvWSConnection *, bool &) { ++ticks; };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 2; }, 10s));
  // With an interval of one second the second tick is due about two seconds after connecting. The
  // bound of 1500 ms leaves room for the start being read late, yet fails if the first tick comes
  // at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  // The tick is counted before its ping goes out, so the answer needs a wait of its own.
  ASSERT_TRUE(WaitFor([&] { return client.Connection()->Pong().size() == 17; }, 5s));
  EXPECT_EQ(counts.Exceptions.load(), 0);
  client.Disconnect(5000);
}

TEST(WSKeepAlive, HandledHeartBeatSendsNoPing) {
  TPeer peer("echo");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  client.HeartBeat().Enabled = true;
  client.HeartBeat().Interval = 1;
  // The short time-out shows that a tick the handler took over leaves no ping to be waited for,
  // and so cannot close the connection.
  client.HeartBeat().Timeout = 1;
  std::atomic<int> ticks{0};
  client.OnBeforeHeartBeat = [&](void *, TmrvWSConnection *, bool &aHandled) {
    ++ticks;
    aHandled = true;
  };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 2; }, 10s));
  // A time point of zero is the default value, meaning no ping was recorded.
  EXPECT_EQ(client.Connection()->LastPing().time_since_epoch().count(), 0);
  EXPECT_EQ(counts.Disconnects.load(), 0);
  client.Disconnect(5000);
}

TEST(WSKeepAlive, TimeoutClosesAConnectionWhosePeerNeverAnswers) {
  TPeer peer("deaf");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  client.HeartBeat().Enabled = true;
  client.HeartBeat().Interval = 1;
  client.HeartBeat().Timeout = 2;
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(WaitFor([&] { return counts.Disconnects.load() == 1; }, 15s));
  // Read right after the disconnect is counted, so the test relies on the exception being reported
  // before the disconnect.
  std::lock_guard<std::mutex> l(counts.Lock);
  ASSERT_EQ(counts.Messages.size(), 1u);
  EXPECT_EQ(counts.Messages[0], "HeartBeat Timeout exceeded.");
  EXPECT_EQ(counts.Exceptions.load(), 1);
}

// Answered pings are never a time-out, however the timer's ticks fall: here each heartbeat tick
// runs 40 ms later than the one before (as on a loaded machine), so the time-out check, which
// runs just after each ping and before its pong, sees a last ping more than a whole interval
// after the last pong. Only the age of the oldest unanswered ping decides.
TEST(WSKeepAlive, LateHeartBeatTicksWithAnsweredPingsAreNoTimeout) {
  TPeer peer("echo");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  client.HeartBeat().Enabled = true;
  client.HeartBeat().Interval = 1;
  client.HeartBeat().Timeout = 1;
  std::atomic<int> ticks{0};
  client.OnBeforeHeartBeat = [&](void *, TmrvWSConnection *, bool &) {
    // The injected lateness (no synchronisation rests on it): 40 ms more on every tick.
    std::this_thread::sleep_for(40ms * (ticks.load() % 6));
    ++ticks;
  };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  // A disconnect ends the wait too, so a wrong time-out fails at once instead of after 15 seconds.
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 6 || counts.Disconnects.load() > 0; }, 15s));
  EXPECT_EQ(counts.Disconnects.load(), 0);
  std::lock_guard<std::mutex> l(counts.Lock);
  // The message is streamed only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(counts.Messages.empty()) << counts.Messages.front();
}

TEST(WSKeepAlive, WatchDogReconnectsAfterTheServerDropped) {
  TPeer peer("echo");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  client.WatchDog().Enabled = true;
  client.WatchDog().Interval = 1;
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  client.WriteData(std::string("drop"));
  ASSERT_TRUE(WaitFor([&] { return counts.Disconnects.load() == 1; }, 10s));
  auto lost = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return counts.Connects.load() == 2; }, 10s));
  // The first retry is due after one second; the bound leaves two more for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - lost, 3s);
  EXPECT_EQ(client.WatchDogAttempts(), 0);
  EXPECT_FALSE(client.WatchDogArmed());
  // A deactivation the application asked for is not undone.
  client.Disconnect(5000);
  // Longer than the watchdog's interval, so an unwanted reconnect would have happened by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(counts.Connects.load(), 2);
}

TEST(WSKeepAlive, WatchDogStopsAfterItsAttempts) {
  int port;
  {
    // Started only to obtain a port number. The peer is gone at the end of this block, so
    // connecting to that port is expected to fail.
    TPeer gone("silent");
    port = gone.Port;
  }
  for (bool handled : {false, true}) {
    TCounts counts;
    TmrvWebSocketClient client;
    counts.Bind(client);
    client.WatchDog().Enabled = true;
    client.WatchDog().Interval = 1;
    client.WatchDog().Attempts = 3;
    std::atomic<int> ticks{0};
    client.OnBeforeWatchDog = [&](void *, bool &aHandled) {
      ++ticks;
      aHandled = handled;
    };
    client.SetURL("ws://127.0.0.1:" + std::to_string(port) + "/");
    client.SetActive(true);
    EXPECT_EQ(counts.Stray.load(), 1);
    // The tick is counted before the attempt it announces, so the third tick alone does not mean
    // the watchdog has finished; it must also be disarmed.
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 3 && !client.WatchDogArmed(); }, 15s))
        << ticks.load() << " " << client.WatchDogArmed() << " " << client.WatchDogAttempts();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ticks.load(), 3) << handled;
    EXPECT_EQ(client.WatchDogAttempts(), 3) << handled;
    // SetActive itself fails once. Unhandled ticks add one failed attempt each, 1 + 3 = 4; handled
    // ticks use up the attempts without connecting, so the count stays at 1.
    EXPECT_EQ(counts.Stray.load(), handled ? 1 : 4) << handled;
    EXPECT_FALSE(client.Active());
  }
}

} // namespace
