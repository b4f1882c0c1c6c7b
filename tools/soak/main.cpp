// qd-soak: runs the bar's feed client (TmrvCoinbase, as the bar sets it up, without a window)
// against the exchange simulator while the simulator injects one fault after another, then
// prints what a trader would have lived through (reconnections, the longest time without a
// price, lost or repeated tickers) and whether the process leaks threads, descriptors or memory.
// Exit status: 0 when every fault was recovered from and nothing was lost or leaked, 1 when
// not, 2 when the soak could not start.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qdSimulator.h"
#include "soakProbe.h"
#include "uCoinbaseQuickDesk.h"

using namespace std::chrono_literals;
using TSeconds = std::chrono::duration<double>;

namespace {

// The bar's client with the probe looking over its shoulder; behaviour unchanged.
class TSoakClient : public TmrvCoinbase {
public:
  explicit TSoakClient(TSoakProbe &aProbe) : FProbe(aProbe) {}

protected:
  void OnConnectEvent(TmrvWSConnection *Connection) override {
    FProbe.Connected();
    TmrvCoinbase::OnConnectEvent(Connection);
  }
  void OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                              const std::string &aRawMessage) override {
    if (aType == "ticker")
      FProbe.TickerMessage(aRawMessage);
    TmrvCoinbase::OnCoinbaseMessageEvent(Sender, aType, aRawMessage);
  }
  void DoException(TmrvWSConnection *Connection, const std::exception &E) override {
    FProbe.FeedException(E.what());
    TmrvCoinbase::DoException(Connection, E);
  }

private:
  TSoakProbe &FProbe;
};

// The pace of one soak: the product's own heartbeat and watchdog, or shortened ones so that
// every fault comes round within seconds.
struct TTiming {
  bool Fast = false;
  int RefuseSeconds = 15, RestDelayMs = 2000, StallHold = 40;
  TSeconds Recover = 90s, RestEvery = 2s;
  uint64_t SettlePrices = 30; // prices on the new connection before the next fault
};

struct TFault {
  std::string Name;
  std::vector<std::string> Commands;
  bool FeedLoss = true; // false: REST answers are delayed, the feed stays
  int Injected = 0, Recovered = 0;
  double LongestRecovery = 0;
};

std::vector<TFault> Faults(const TTiming &t) {
  return {
      {"drop", {"drop-feed"}},
      {"drop-without-close-frame", {"drop-feed-without-frame"}},
      {"refuse-connections", {"refuse-feed " + std::to_string(t.RefuseSeconds), "drop-feed"}},
      {"reject-upgrades", {"reject-upgrades 2", "drop-feed"}},
      {"stall", {"stall-feed"}},
      {"malformed-frame", {"malformed-frame"}},
      {"rest-delay", {"rest-delay " + std::to_string(t.RestDelayMs)}, false},
  };
}

// Asks the exchange for its time at a steady pace, as the bar keeps its REST connection warm
// (the bar every 25 s; here more often, so that the REST fault has answers to hold).
class TRestWorker {
public:
  TRestWorker(TmrvCoinbase &aClient, TSoakProbe &aProbe, TSeconds aEvery)
      : FThread([this, &aClient, &aProbe, aEvery] {
          std::unique_lock lock(FLock);
          while (!FStop) {
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            try {
              // What the bar's keep-warm timer asks, without its silence about failures.
              aClient.Client().REST_API().GetTime();
              aProbe.RestAnswer(std::chrono::steady_clock::now() - start);
            } catch (const std::exception &e) {
              aProbe.RestFailure(e.what());
            }
            lock.lock();
            FWake.wait_for(lock, aEvery, [this] { return FStop; });
          }
        }) {}
  ~TRestWorker() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread; // last: starts once the members above exist
};

void PrintResources(const char *aName, const TSoakResources &a, const TSoakResources &b,
                    const TSoakResources &c) {
  std::printf("%s\n", aName);
  std::printf("  threads: start %d, end %d, after shutdown %d\n", a.Threads, b.Threads, c.Threads);
  std::printf("  file descriptors: start %d, end %d, after shutdown %d\n", a.FileDescriptors,
              b.FileDescriptors, c.FileDescriptors);
  std::printf("  rss: start %ld KiB, end %ld KiB, after shutdown %ld KiB\n", a.RssKiB, b.RssKiB,
              c.RssKiB);
}

int Usage() {
  std::fputs(
      "usage: qd-soak [--seconds N] [--fast] [--symbol PRODUCT]\n"
      "  --seconds N   inject faults for N seconds (default 60), then finish the cycle's\n"
      "                current fault; every fault comes round at least once\n"
      "  --fast        heartbeat and watchdog of 1 s instead of the bar's 5 s and 10 s\n"
      "  --only NAME[,NAME...]  cycle only these faults (drop, drop-without-close-frame,\n"
      "                refuse-connections, reject-upgrades, stall, malformed-frame, rest-delay)\n"
      "  --rest-delay MS   how long the REST fault holds each answer (2000; fast 1500)\n",
      stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 60;
  std::string symbol = "BTC-USD";
  TTiming timing;
  std::string only; // ",name,name,": cycle only these faults
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (arg == "--symbol" && i + 1 < argc)
      symbol = argv[++i];
    else if (arg == "--fast")
      timing = {true,  3, timing.RestDelayMs == 2000 ? 1500 : timing.RestDelayMs, 10, 20s,
                500ms, 10};
    else if (arg == "--only" && i + 1 < argc)
      only = "," + std::string(argv[++i]) + ",";
    else if (arg == "--rest-delay" && i + 1 < argc)
      timing.RestDelayMs = std::atoi(argv[++i]);
    else
      return Usage();
  }

  try {
    qdtest::TSimulator sim({"--ticker-rate", "10", "--price", symbol + "=45000.00", "--stall-hold",
                            std::to_string(timing.StallHold)});
    TSoakProbe probe;
    auto client = std::make_unique<TSoakClient>(probe);
    TmrvWSAPI_Coinbase &feed = client->Client();
    feed.FeedURL = feed.SandBoxFeedURL = sim.FeedURL;
    feed.RestURL = feed.SandBoxRestURL = sim.RestURL;
    feed.RootCertFile = sim.CAFile;
    TmrvWebSocketClient &ws = client->GetWSClient();
    ws.TLSOptions().RootCertFile = sim.CAFile;
    if (timing.Fast) {
      ws.WatchDog().Interval = 1;
      ws.HeartBeat().Interval = 1;
      ws.HeartBeat().Timeout = 1;
    }
    client->SetOnTicker(
        [&probe](TmrvClient *, const std::string &, const std::string &) { probe.Price(); });
    if (!client->Initialize(symbol, sim.Key, sim.Secret, sim.Passphrase, false)) {
      std::fprintf(stderr, "qd-soak: the login or the feed failed\n%s", sim.Output().c_str());
      return 2;
    }
    client->FollowOrders(symbol);
    if (!probe.WaitFor([](const auto &s) { return s.Prices >= 20; }, 30s)) {
      std::fprintf(stderr, "qd-soak: no prices came\n");
      return 2;
    }

    std::vector<TFault> faults = Faults(timing);
    if (!only.empty())
      std::erase_if(faults, [&](const TFault &f) {
        return only.find("," + f.Name + ",") == std::string::npos;
      });
    if (faults.empty())
      return Usage();
    TSoakResources start, end, after;
    std::string problems;
    const auto began = std::chrono::steady_clock::now();
    {
      TRestWorker rest(*client, probe, timing.RestEvery);
      probe.WaitFor([](const auto &s) { return s.RestAnswers + s.RestFailures > 0; }, 30s);
      start = ReadResources();
      bool cycled = false;
      for (size_t i = 0;; i = (i + 1) % faults.size()) {
        // Every fault comes round at least once; then the time decides.
        if (cycled && TSeconds(std::chrono::steady_clock::now() - began).count() >= seconds)
          break;
        TFault &f = faults[i];
        probe.SetPhase(f.Name);
        const auto before = probe.Snapshot();
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string &command : f.Commands)
          if (!sim.Control(command))
            throw std::runtime_error("the simulator did not take \"" + command + "\"");
        ++f.Injected;
        bool ok;
        if (f.FeedLoss) {
          ok = probe.WaitFor(
              [&](const auto &s) {
                return s.Connects > before.Connects && s.PricesSinceConnect > 0;
              },
              timing.Recover);
        } else {
          // Three answers that waited for the delay, then the exchange answers at once again.
          ok = probe.WaitFor(
              [&](const auto &s) {
                return s.RestAnswers + s.RestFailures >=
                       before.RestAnswers + before.RestFailures + 3;
              },
              timing.Recover);
          if (!sim.Control("rest-delay 0"))
            throw std::runtime_error("the simulator did not end the REST delay");
          const auto s = probe.Snapshot();
          ok = ok && s.RestFailures == before.RestFailures &&
               s.LongestRest >= timing.RestDelayMs / 1000.0;
        }
        const double took = TSeconds(std::chrono::steady_clock::now() - t0).count();
        if (ok) {
          ++f.Recovered;
          f.LongestRecovery = std::max(f.LongestRecovery, took);
        } else {
          problems += "  not recovered from " + f.Name + " within " +
                      std::to_string(static_cast<int>(timing.Recover.count())) + " s\n";
        }
        probe.SetPhase("steady");
        const uint64_t prices = probe.Snapshot().Prices;
        probe.WaitFor([&](const auto &s) { return s.Prices >= prices + timing.SettlePrices; },
                      timing.Recover);
        sim.CountLog({"\"event\""}); // reads what the simulator printed meanwhile
        if (i + 1 == faults.size())
          cycled = true;
      }
      // Read at rest: a reconnection that happens to be under way holds a thread and a socket
      // for a moment, so a difference counts only when it outlasts a few more steady spells.
      end = ReadResources();
      for (int tries = 0; tries < 5 && (end.Threads != start.Threads ||
                                        end.FileDescriptors != start.FileDescriptors);
           ++tries) {
        const uint64_t prices = probe.Snapshot().Prices;
        probe.WaitFor([&](const auto &s) { return s.Prices >= prices + timing.SettlePrices; },
                      timing.Recover);
        end = ReadResources();
      }
    }
    const double ran = TSeconds(std::chrono::steady_clock::now() - began).count();
    const auto s = probe.Snapshot();
    client.reset();
    after = ReadResources();

    if (s.Lost || s.Duplicated || s.OutOfOrder)
      problems += "  ticker continuity broken\n";
    if (s.RestFailures)
      problems += "  REST requests failed\n";
    if (end.Threads != start.Threads)
      problems += "  thread count changed\n";
    if (end.FileDescriptors != start.FileDescriptors)
      problems += "  file descriptor count changed\n";

    std::printf("soak: %.0f s of faults, %s timing (heartbeat %d s, watchdog %d s)\n", ran,
                timing.Fast ? "fast" : "the bar's", timing.Fast ? 1 : 5, timing.Fast ? 1 : 10);
    for (const TFault &f : faults)
      std::printf("  fault %-26s injected %d, recovered %d, longest recovery %.1f s\n",
                  f.Name.c_str(), f.Injected, f.Recovered, f.LongestRecovery);
    std::printf("reconnects: %llu\n", static_cast<unsigned long long>(s.Connects - 1));
    std::printf("prices: %llu, longest price gap: %.1f s (during %s)\n",
                static_cast<unsigned long long>(s.Prices), s.LongestGap, s.LongestGapPhase.c_str());
    std::printf("ticker trade ids: lost %llu, duplicated %llu, sequence out of order %llu; "
                "missed while disconnected %llu\n",
                static_cast<unsigned long long>(s.Lost),
                static_cast<unsigned long long>(s.Duplicated),
                static_cast<unsigned long long>(s.OutOfOrder),
                static_cast<unsigned long long>(s.MissedWhileDown));
    std::printf("rest: %llu answers, %llu failures, longest %.2f s\n",
                static_cast<unsigned long long>(s.RestAnswers),
                static_cast<unsigned long long>(s.RestFailures), s.LongestRest);
    for (const auto &[what, n] : s.RestErrors)
      std::printf("  rest error x%llu: %s\n", static_cast<unsigned long long>(n), what.c_str());
    for (const auto &[what, n] : s.Exceptions)
      std::printf("  feed error x%llu: %s\n", static_cast<unsigned long long>(n), what.c_str());
    PrintResources("process:", start, end, after);
    std::printf("result: %s\n%s", problems.empty() ? "PASS" : "FAIL", problems.c_str());
    return problems.empty() ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qd-soak: %s\n", e.what());
    return 2;
  }
}
