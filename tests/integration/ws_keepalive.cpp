// Heartbeat, heartbeat time-out and watchdog against peers that misbehave on purpose.
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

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

// After a loss the first attempt comes within half a second; each later one waits longer than
// the one before, up to the interval, which then stays the gap. The peer is gone after the
// loss: every attempt is refused, and says so in the system's words.
TEST(WSKeepAlive, WatchDogBacksOffFromAQuickFirstAttemptToItsInterval) {
  auto peer = std::make_unique<TPeer>("echo");
  TCounts counts;
  TmrvWebSocketClient client;
  counts.Bind(client);
  using TClock = std::chrono::steady_clock;
  std::mutex lock;
  TClock::time_point lost;
  std::vector<TClock::time_point> attempts;
  client.OnDisconnect = [&](TmrvWSConnection *, int32_t) {
    std::lock_guard<std::mutex> l(lock);
    lost = TClock::now();
    ++counts.Disconnects;
  };
  client.WatchDog().Enabled = true;
  client.WatchDog().Interval = 3;
  EXPECT_EQ(client.WatchDog().FirstDelay, 500);
  EXPECT_EQ(client.WatchDog().Factor, 2.0);
  // Settings are made before the activation; the attempts counted are those after the loss.
  client.OnBeforeConnect = [&](void *) {
    std::lock_guard<std::mutex> l(lock);
    if (counts.Disconnects.load() > 0)
      attempts.push_back(TClock::now());
  };
  client.SetURL(peer->URL());
  ASSERT_TRUE(client.Connect(10000));
  peer.reset(); // the server goes away: the connection is lost, and its port refuses
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> l(lock);
        return attempts.size() >= 6;
      },
      30s));
  client.Disconnect(5000);
  std::lock_guard<std::mutex> l(lock);
  ASSERT_EQ(counts.Disconnects.load(), 1);
  using std::chrono::milliseconds;
  auto ms = [](TClock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
  // The first within 0.5 s of the loss (a little more for the thread to wake).
  EXPECT_LT(ms(attempts[0] - lost), 600) << ms(attempts[0] - lost);
  std::string gaps;
  for (size_t i = 1; i < attempts.size(); ++i)
    gaps += std::to_string(ms(attempts[i] - attempts[i - 1])) + " ";
  // Each wait at least the one before; at the cap the waits are equal, and the timer's own
  // wake-up (a few ms) may make one a little longer than the next.
  constexpr int64_t kTimerSlackMs = 20;
  for (size_t i = 2; i < attempts.size(); ++i)
    EXPECT_GE(ms(attempts[i] - attempts[i - 1]) + kTimerSlackMs,
              ms(attempts[i - 1] - attempts[i - 2]))
        << gaps;
  // 1 s, 2 s (+-20 %), then the interval, never less.
  EXPECT_GE(ms(attempts[1] - attempts[0]), 800) << gaps;
  EXPECT_LT(ms(attempts[1] - attempts[0]), 1300) << gaps;
  for (size_t i = 4; i < attempts.size(); ++i) {
    EXPECT_GE(ms(attempts[i] - attempts[i - 1]), 3000 - kTimerSlackMs) << gaps;
    EXPECT_LT(ms(attempts[i] - attempts[i - 1]), 3400) << gaps;
  }
  RecordProperty("AttemptGapsMs", gaps);
  ASSERT_FALSE(counts.Messages.empty());
  EXPECT_EQ(counts.Messages.back(), "Connection refused (111)");
}

// The back-off's waits, drawn many times: the first up to FirstDelay, each later one Factor
// times the one before within +-20 %, never past the interval.
TEST(WSKeepAlive, WatchDogDelaysFollowTheirSettings) {
  TmrvWSWatchDogClient_Options options;
  options.Interval = 10;
  for (int round = 0; round < 200; ++round) {
    using std::chrono::milliseconds;
    EXPECT_LE(TmrvWSClient::WatchDogDelay(options, 0), milliseconds(500));
    EXPECT_GE(TmrvWSClient::WatchDogDelay(options, 1), milliseconds(800));
    EXPECT_LE(TmrvWSClient::WatchDogDelay(options, 1), milliseconds(1200));
    EXPECT_GE(TmrvWSClient::WatchDogDelay(options, 3), milliseconds(3200));
    EXPECT_LE(TmrvWSClient::WatchDogDelay(options, 3), milliseconds(4800));
    EXPECT_EQ(TmrvWSClient::WatchDogDelay(options, 5), milliseconds(10000));
    EXPECT_EQ(TmrvWSClient::WatchDogDelay(options, 1000), milliseconds(10000));
  }
  options.FirstDelay = 2000;
  options.Factor = 3;
  EXPECT_LE(TmrvWSClient::WatchDogDelay(options, 0), std::chrono::milliseconds(2000));
  EXPECT_GE(TmrvWSClient::WatchDogDelay(options, 1), std::chrono::milliseconds(4800));
  EXPECT_EQ(TmrvWSClient::WatchDogDelay(options, 2), std::chrono::milliseconds(10000));
}

// The heartbeat time-out measures on the steady clock: a system clock that keeps being set back
// (libfaketime moves it an hour back every 100 ms here, the monotonic clock left alone) does not
// hide a peer that never answers. Measured on the system clock, the oldest ping would always lie
// in the future.
TEST(WSKeepAlive, TimeoutFiresWhileTheSystemClockIsSetBack) {
  if (!std::filesystem::exists(qdtest::kLibFaketime))
    GTEST_SKIP() << "libfaketime is not installed (scripts/deps.sh)";
  TPeer peer("deaf");
  qdtest::TTempDir dir;
  const auto clock = dir.Path() / "offset";
  auto setOffset = [&](long aSeconds) {
    const auto next = dir.Path() / "offset.next";
    std::ofstream(next) << (aSeconds >= 0 ? "+" : "") << aSeconds << "\n";
    std::filesystem::rename(next, clock);
  };
  setOffset(0);
  qdtest::TChildProcess tool;
  const std::string command = "exec '" + std::string(QD_BINARY_DIR) +
                              "/tools/wscat/qd-wscat' -v --heartbeat 1 --heartbeat-timeout 2 " +
                              peer.URL() + " 2>&1";
  tool.Start({"/bin/sh", "-c", command}, qdtest::FakeClockEnvironment(clock), true);
  ASSERT_TRUE(tool.WaitForLine("connected to ", 10s)) << tool.Output();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> failed;
  for (long offset = -3600; !failed && std::chrono::steady_clock::now() - start < 15s;
       offset -= 3600) {
    setOffset(offset);
    failed = tool.WaitForLine("qd-wscat: ", 100ms);
  }
  ASSERT_TRUE(failed) << tool.Output();
  EXPECT_EQ(*failed, "qd-wscat: HeartBeat Timeout exceeded.");
  // A ping after 1 s, its time-out 2 s later, checked each second: well within 6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  // It ends by itself, with status 1.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  siginfo_t info{};
  while (info.si_pid == 0 && std::chrono::steady_clock::now() < deadline) {
    waitid(P_PID, id_t(tool.Pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    tool.WaitForLine("\x01", 20ms); // reads its output meanwhile
  }
  const int status = tool.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A peer that floods pings and never reads: the answers fill the socket and the writer blocks.
// Neither the heartbeat nor its time-out may wait behind it, so the connection is dropped by the
// heartbeat's time-out (no write time-out) or by the write time-out (no heartbeat), within 15 s,
// and the watchdog opens a new one.
TEST(WSKeepAlive, APeerThatFloodsPingsAndNeverReadsIsDroppedAndReconnected) {
  struct TCase {
    const char *Name;
    int32_t WriteTimeout;
    bool HeartBeat;
  } cases[] = {{"heartbeat time-out", 0, true}, {"write time-out", 5000, false}};
  for (const TCase &c : cases) {
    TPeer peer("pingflood");
    TCounts counts;
    TmrvWebSocketClient client;
    counts.Bind(client);
    client.WriteTimeout = c.WriteTimeout;
    client.HeartBeat().Enabled = c.HeartBeat;
    client.HeartBeat().Interval = 5;
    client.HeartBeat().Timeout = 5;
    client.WatchDog().Enabled = true;
    client.WatchDog().Interval = 10;
    client.SetURL(peer.URL());
    ASSERT_TRUE(client.Connect(10000)) << c.Name;
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return counts.Disconnects.load() >= 1; }, 20s)) << c.Name;
    EXPECT_LT(std::chrono::steady_clock::now() - opened, 15s) << c.Name;
    EXPECT_TRUE(WaitFor([&] { return counts.Connects.load() >= 2; }, 5s)) << c.Name;
    client.Disconnect(5000);
    std::lock_guard<std::mutex> l(counts.Lock);
    ASSERT_FALSE(counts.Messages.empty()) << c.Name;
    EXPECT_EQ(counts.Messages[0], c.HeartBeat ? "HeartBeat Timeout exceeded."
                                              : "Error writing message Socket write timed out.")
        << c.Name;
  }
}

} // namespace
