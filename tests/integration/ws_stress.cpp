// Two threads connect, disconnect and toggle Active against a peer that drops connections at
// random while the watchdog reconnects: the client must neither hang nor report a loss twice.
// QD_WS_STRESS_SECONDS sets the length of each run (default 20).
#include "mrvSync.h"
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::chrono::seconds StressLength() {
  const char *text = std::getenv("QD_WS_STRESS_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

// Ends the process when the test hangs, so that a deadlock is a failure and not a time-out.
// The peer goes first: left behind, it would hold ctest's output pipe open until ctest's own
// time-out, and the failure would show as a hang again. Where gdb is installed, the stacks of
// every thread are written to the log first.
class THangGuard {
public:
  THangGuard(std::chrono::seconds aBound, pid_t aPeer)
      : FThread([this, aBound, aPeer] {
          std::unique_lock<std::mutex> l(FLock);
          if (!FSignal.wait_for(l, aBound, [this] { return FDone; })) {
            fprintf(stderr, "stress test hung for %lld s\n", (long long)aBound.count());
            DumpStacks();
            if (aPeer > 0) {
              kill(-aPeer, SIGKILL);
              kill(aPeer, SIGKILL);
            }
            _exit(3);
          }
        }) {}
  ~THangGuard() {
    {
      std::lock_guard<std::mutex> l(FLock);
      FDone = true;
    }
    FSignal.notify_all();
    FThread.join();
  }

private:
  static void DumpStacks() {
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY); // lets the debugger below attach to this process
    const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                                " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      fprintf(stderr, "(no stacks: gdb is not available)\n");
  }
  std::mutex FLock;
  std::condition_variable FSignal;
  bool FDone = false;
  std::thread FThread;
};

// What the client raised: every connection reported open is reported lost exactly once.
struct TCounts {
  std::mutex Lock;
  int Connects = 0, Disconnects = 0, Doubles = 0, Overlaps = 0;
  // Held, so that no later connection can take the same address.
  std::shared_ptr<TmrvWSConnection> Open, LastLost;
  void Connected(TmrvWSConnection *aConnection) {
    std::lock_guard<std::mutex> l(Lock);
    ++Connects;
    Overlaps += Open != nullptr; // a second connection reported open before the first was lost
    Open = aConnection->shared_from_this();
    LastLost.reset();
  }
  void Lost(TmrvWSConnection *aConnection) {
    std::lock_guard<std::mutex> l(Lock);
    ++Disconnects;
    Doubles += aConnection == LastLost.get(); // the same loss reported twice in a row
    LastLost = aConnection->shared_from_this();
    if (aConnection == Open.get())
      Open.reset();
    mrvSyncWake(); // the UI thread may be pumping until the client has settled
  }
  bool Settled() {
    std::lock_guard<std::mutex> l(Lock);
    return Open == nullptr;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(Lock);
    Open.reset();
    LastLost.reset();
  }
};

struct TStressCase {
  const char *Name;
  TwsNotifyEvent Mode;
};

class WSStress : public ::testing::TestWithParam<TStressCase> {};

TEST_P(WSStress, ConnectDisconnectAndActiveAgainstADroppingPeerWhileTheWatchDogFires) {
  qdtest::TChildProcess peer;
  peer.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py", "dropper"});
  auto line = peer.WaitForLine("PORT ", 20s);
  ASSERT_TRUE(line);
  const std::string url = "ws://127.0.0.1:" + line->substr(5) + "/";
  const auto length = StressLength();
  THangGuard guard(length + 60s, peer.Pid());

  TmrvSyncQueue queue;
  mrvSetSync(&queue);
  TCounts counts;
  {
    TmrvWebSocketClient client;
    client.SetNotifyEvents(GetParam().Mode);
    client.ConnectTimeout = 2000;
    client.WatchDog().Enabled = true;
    client.WatchDog().Interval = 1;
    client.OnConnect = [&](TmrvWSConnection *c) { counts.Connected(c); };
    client.OnDisconnect = [&](TmrvWSConnection *c, int32_t) { counts.Lost(c); };
    client.OnException = [](TmrvWSConnection *, const std::exception &) {};
    client.SetURL(url);

    const auto deadline = std::chrono::steady_clock::now() + length;
    std::atomic<bool> stop{false};
    auto worker = [&](unsigned aSeed, bool aToggles) {
      std::mt19937 random(aSeed);
      while (!stop.load()) {
        switch (random() % 4) {
        case 0:
          client.Connect(int32_t(random() % 300));
          break;
        case 1:
          client.Disconnect(int32_t(random() % 300));
          break;
        case 2:
          if (aToggles)
            client.SetActive(random() % 2 == 0);
          else
            client.WriteData("hello");
          break;
        default:
          if (aToggles)
            client.Start();
          else
            client.Stop();
          break;
        }
      }
    };
    std::thread a(worker, 1u, false), b(worker, 2u, true);
    while (std::chrono::steady_clock::now() < deadline)
      queue.Pump(50);
    stop.store(true);
    // The workers may wait in Disconnect for the UI thread: keep serving it while they end.
    queue.Pump(0, nullptr);
    std::atomic<int> ended{0};
    std::thread joiner([&] {
      a.join();
      b.join();
      ended.store(1);
      queue.Wake();
    });
    queue.Pump(int((length + 30s) / 1ms), [&] { return ended.load() == 1; });
    joiner.join();

    const auto exitStart = std::chrono::steady_clock::now();
    // (Disconnect alone ends the watchdog: settings are not changed while the client runs.)
    EXPECT_TRUE(client.Disconnect(5000));
    queue.Pump(2000, [&] { return counts.Settled(); });
    EXPECT_LT(std::chrono::steady_clock::now() - exitStart, 5s);
  }
  queue.ProcessPending();
  mrvSetSync(nullptr);
  const bool settled = counts.Settled();
  counts.Clear();
  EXPECT_GT(counts.Connects, 0);
  EXPECT_GE(counts.Disconnects, counts.Connects); // refused upgrades are lost without opening
  EXPECT_EQ(counts.Doubles, 0);
  EXPECT_TRUE(settled);
  // Under neNoSync the events come in the order they happen; the UI thread's queue gathers
  // them per kind, so only there can an open follow an open.
  if (GetParam().Mode == neNoSync) {
    EXPECT_EQ(counts.Overlaps, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WSStress,
                         ::testing::Values(TStressCase{"NoSync", neNoSync},
                                           TStressCase{"Asynchronous", neAsynchronous}),
                         [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
