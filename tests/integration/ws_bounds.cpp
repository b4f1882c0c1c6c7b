// Bounded waits and memory whatever the network does: a host that drops SYNs, a TLS server that
// never answers, the watchdog against them, the end of a client in the middle of all that, and
// peers that send more than any message may hold.
#include "mrvSync.h"
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// A loopback port whose accept queue is full, so that the kernel drops further SYNs: a connect
// to it neither succeeds nor fails until it gives up.
class TSynDroppingHost {
public:
  TSynDroppingHost() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        ::listen(FListener, 0) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      throw std::runtime_error("no listening socket");
    Port = ntohs(a.sin_port);
    // Fill the accept queue (nobody accepts); the ones that do not fit keep retrying.
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr *>(&a), len);
      FFillers.push_back(fd);
    }
  }
  ~TSynDroppingHost() {
    for (int fd : FFillers)
      ::close(fd);
    ::close(FListener);
  }
  int Port = 0;

private:
  int FListener = -1;
  std::vector<int> FFillers;
};

// A number field of /proc/self/status ("Threads:", "VmHWM:" in KiB), or -1.
long StatusField(const std::string &aName) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(aName, 0) == 0)
      return std::stol(line.substr(aName.size()));
  return -1;
}

int ThreadCount() {
  return int(StatusField("Threads:"));
}

struct TPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  TPeer(const std::string &aMode, const std::vector<std::string> &aArgs = {}) {
    std::vector<std::string> argv = {QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py",
                                     aMode};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    Process.Start(argv);
    auto line = Process.WaitForLine("PORT ", 20s);
    if (!line)
      throw std::runtime_error("peer did not start: " + aMode);
    Port = std::stoi(line->substr(5));
  }
};

struct TUnreachable {
  const char *Name;
  bool TLS;
};

class WSBounds : public ::testing::TestWithParam<TUnreachable> {
protected:
  // The URL of a host that never completes the opening: SYNs dropped, or TLS never answered.
  std::string URL() {
    if (!GetParam().TLS) {
      FHost = std::make_unique<TSynDroppingHost>();
      return "ws://127.0.0.1:" + std::to_string(FHost->Port) + "/";
    }
    FPeer = std::make_unique<TPeer>("silent");
    return "wss://127.0.0.1:" + std::to_string(FPeer->Port) + "/";
  }
  std::unique_ptr<TSynDroppingHost> FHost;
  std::unique_ptr<TPeer> FPeer;
};

TEST_P(WSBounds, ConnectReturnsWithinItsTimeOut) {
  auto client = std::make_unique<TmrvWebSocketClient>();
  client->SetNotifyEvents(neNoSync);
  std::atomic<int> failures{0};
  client->OnException = [&](TmrvWSConnection *, const std::exception &) { ++failures; };
  client->ConnectTimeout = 700;
  client->SetURL(URL());
  auto start = TClock::now();
  EXPECT_FALSE(client->Connect(10000));
  auto took = TClock::now() - start;
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(failures.load(), 1);
  start = TClock::now();
  client.reset();
  EXPECT_LT(TClock::now() - start, 2s);
}

TEST_P(WSBounds, DisconnectEndsAnOpeningWithoutATimeOut) {
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  std::atomic<int> failures{0};
  client.OnException = [&](TmrvWSConnection *, const std::exception &) { ++failures; };
  client.SetURL(URL());
  std::promise<void> opening;
  client.OnBeforeConnect = [&](void *) { opening.set_value(); };
  std::thread opener([&] { client.Connect(60000); });
  // The opening is under way: a disconnect must cut it short.
  ASSERT_EQ(opening.get_future().wait_for(10s), std::future_status::ready);
  auto start = TClock::now();
  EXPECT_TRUE(client.Disconnect(5000));
  opener.join();
  EXPECT_LT(TClock::now() - start, 2s);
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(failures.load(), 0); // asked for, so not reported as a failure
}

// QD_WS_WATCHDOG_SECONDS sets how long the watchdog ticks against the host (default 6; 60 for
// the full proof, about 20 ticks).
std::chrono::seconds WatchDogLength() {
  const char *text = std::getenv("QD_WS_WATCHDOG_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 6);
}

TEST_P(WSBounds, WatchDogTicksKeepTheThreadCountAndTheEndIsQuick) {
  auto client = std::make_unique<TmrvWebSocketClient>();
  client->SetNotifyEvents(neNoSync);
  std::atomic<int> failures{0}, ticks{0};
  client->OnException = [&](TmrvWSConnection *, const std::exception &) { ++failures; };
  client->OnBeforeWatchDog = [&](void *, bool &) { ++ticks; };
  client->ConnectTimeout = 2500; // longer than the watchdog's interval
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  client->SetURL(URL());
  // A first thread makes a sanitizer start its own background thread before the count.
  std::thread([] {}).join();
  const int before = ThreadCount();
  client->Start();
  int most = 0;
  const auto length = WatchDogLength();
  auto until = TClock::now() + length;
  while (TClock::now() < until) {
    most = std::max(most, ThreadCount());
    std::this_thread::sleep_for(100ms); // sampling, not synchronisation
  }
  EXPECT_GE(failures.load(), 1);
  // Each tick makes one attempt of 2.5 s, then the next comes after the back-off (1-3 s).
  EXPECT_GE(ticks.load(), int(length / 8s));
  EXPECT_GE(failures.load(), ticks.load());
  // The scheduler's thread is the only one a client adds while no connection opens.
  EXPECT_LE(most, before + 1);
  RecordProperty("WatchDogTicks", ticks.load());
  RecordProperty("MostThreads", most);
  auto start = TClock::now();
  client.reset();
  EXPECT_LT(TClock::now() - start, 2s);
  EXPECT_EQ(ThreadCount(), before);
}

// With a UI thread (events neAsynchronous, the default) the watchdog's tick runs there, but its
// attempt does not: the UI thread keeps serving while the attempt waits for its time-out.
TEST_P(WSBounds, TheWatchDogsAttemptLeavesTheUIThreadFree) {
  TmrvSyncQueue ui; // this thread is the UI thread
  struct TInstalled {
    explicit TInstalled(ImrvSync *aSync) { mrvSetSync(aSync); }
    ~TInstalled() { mrvSetSync(nullptr); }
  } installed(&ui);
  auto client = std::make_unique<TmrvWebSocketClient>();
  std::atomic<int> ticks{0};
  std::thread::id tickThread;
  client->OnBeforeWatchDog = [&](void *, bool &) {
    tickThread = std::this_thread::get_id();
    ++ticks;
  };
  client->ConnectTimeout = 2000;
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  client->SetURL(URL());
  client->Start(); // the first attempt fails after its time-out; then the watchdog ticks
  ASSERT_TRUE(ui.Pump(15000, [&] { return ticks.load() >= 1; }));
  EXPECT_EQ(tickThread, std::this_thread::get_id());
  // Had the tick made its attempt here, the attempt would be over before this thread looked.
  EXPECT_TRUE(ui.Pump(5000, [&] { return client->State() == TmrvWSClient::TState::Connecting; }));
  const auto start = TClock::now();
  client.reset();
  EXPECT_LT(TClock::now() - start, 2s);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// A frame that announces 2^31-1 bytes, and a message whose 1 MiB fragments never end: each is
// refused with 1009 once it passes MaxMessageSize (64 MiB), and the client's memory stays far
// below what the peer sends. The reason reaches OnError before the loss, and the loss reports
// 1009. (With CleanDisconnect, off by default, the code reaches the peer in a close frame;
// without it the connection is dropped the same way, without the frame.)
TEST(WSBoundsMemory, AHugeFrameAndEndlessFragmentsCloseWith1009InBoundedMemory) {
  for (const char *mode : {"hugeframe", "endless"}) {
    TPeer peer(mode);
    TmrvWebSocketClient client;
    client.SetNotifyEvents(neNoSync);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> failures, exceptions;
    int disconnects = 0, code = -1;
    bool saidFirst = false;
    client.OnError = [&](TmrvWSConnection *, const std::string &aError) {
      std::lock_guard<std::mutex> l(lock);
      failures.push_back(aError);
      changed.notify_all();
    };
    client.OnException = [&](TmrvWSConnection *, const std::exception &e) {
      std::lock_guard<std::mutex> l(lock);
      exceptions.push_back(e.what());
    };
    client.OnDisconnect = [&](TmrvWSConnection *, int32_t aCode) {
      std::lock_guard<std::mutex> l(lock);
      ++disconnects;
      code = aCode;
      saidFirst = !failures.empty();
      changed.notify_all();
    };
    client.Options().CleanDisconnect = true; // the failure's code goes out in a close frame
    client.SetURL("ws://127.0.0.1:" + std::to_string(peer.Port) + "/");
    // (The flood may end the connection before Connect has seen it open.)
    client.Connect(10000);
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(changed.wait_for(l, 60s, [&] { return disconnects > 0 && !failures.empty(); }))
        << mode << " " << disconnects << " " << failures.size();
    EXPECT_EQ(disconnects, 1) << mode;
    EXPECT_EQ(code, 1009) << mode;
    EXPECT_TRUE(saidFirst) << mode;
    ASSERT_EQ(failures.size(), 1u) << mode;
    EXPECT_EQ(failures[0], "message larger than 64 MiB") << mode;
    EXPECT_TRUE(exceptions.empty()) << mode << " " << exceptions.front();
    l.unlock();
    // The code of the close frame the peer received.
    auto closed = peer.Process.WaitForLine("CLOSE ", 10s);
    ASSERT_TRUE(closed) << mode << "\n" << peer.Process.Output();
    EXPECT_EQ(*closed, "CLOSE 1009") << mode;
  }
  const long peakKiB = StatusField("VmHWM:");
  ASSERT_GT(peakKiB, 0);
  RecordProperty("PeakRssKiB", std::to_string(peakKiB));
  // ThreadSanitizer keeps several bytes of shadow for each byte the client touches: there the
  // peak measures the sanitizer, not the client (the other builds hold the bound).
  if (!kThreadSanitizer) {
    EXPECT_LT(peakKiB, 200 * 1024);
  }
}

// The command-line client says why: it ends with status 1 and the reason.
TEST(WSBoundsMemory, TheCommandLineClientSaysAMessageWasTooLarge) {
  TPeer peer("endless");
  qdtest::TChildProcess tool;
  const std::string command = "exec '" + std::string(QD_BINARY_DIR) +
                              "/tools/wscat/qd-wscat' ws://127.0.0.1:" + std::to_string(peer.Port) +
                              "/ 2>&1";
  tool.Start({"/bin/sh", "-c", command}, {}, true);
  auto said = tool.WaitForLine("qd-wscat: ", 60s);
  ASSERT_TRUE(said) << tool.Output();
  EXPECT_EQ(*said, "qd-wscat: message larger than 64 MiB");
  const auto deadline = TClock::now() + 10s;
  siginfo_t info{};
  while (info.si_pid == 0 && TClock::now() < deadline) {
    waitid(P_PID, id_t(tool.Pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    tool.WaitForLine("\x01", 20ms);
  }
  const int status = tool.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Connect's own time-out bounds the opening when ConnectTimeout is 0 (the system's own wait for
// a TCP connect is minutes; the TLS handshake's default half a minute).
TEST_P(WSBounds, ConnectBoundsTheOpeningByItsOwnTimeOut) {
  auto client = std::make_unique<TmrvWebSocketClient>();
  client->SetNotifyEvents(neNoSync);
  std::atomic<int> failures{0};
  client->OnException = [&](TmrvWSConnection *, const std::exception &) { ++failures; };
  ASSERT_EQ(client->ConnectTimeout, 0);
  client->SetURL(URL());
  auto start = TClock::now();
  EXPECT_FALSE(client->Connect(3000));
  auto took = TClock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 3500ms);
  // The opening ended with the call, not later in the background.
  EXPECT_EQ(client->State(), TmrvWSClient::TState::Closed);
  EXPECT_FALSE(client->Connecting());
  EXPECT_EQ(failures.load(), 1);
  start = TClock::now();
  client.reset();
  EXPECT_LT(TClock::now() - start, 2s);
}

INSTANTIATE_TEST_SUITE_P(Hosts, WSBounds,
                         ::testing::Values(TUnreachable{"SynDropped", false},
                                           TUnreachable{"SilentTLS", true}),
                         [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
