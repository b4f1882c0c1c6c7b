// How long a ticker takes from the exchange simulator's send stamp to the bar's OnTicker:
// loopback TCP, TLS, the frame reader, the JSON reader and the dispatch, at about 1000 tickers
// a second. Prints the median, the 99th percentile and the maximum.
//
//   bench_ticker_latency [seconds=5] [rate=1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "mrvJSON.h"
#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"

namespace {

using Clock = std::chrono::system_clock;

// Notes the send stamp of each ticker before the client turns it into OnTicker.
class TTimedCoinbase : public TmrvCoinbase {
public:
  Clock::time_point Sent;

protected:
  void OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                              const std::string &aRaw) override {
    if (aType == "ticker")
      if (auto time = Sender->Message().Node("time"))
        Sent = ParseExchangeTime(time->Value());
    TmrvCoinbase::OnCoinbaseMessageEvent(Sender, aType, aRaw);
  }
};

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string rate = argc > 2 ? argv[2] : "1000";
  qdtest::TSimulator sim({"--ticker-rate", rate, "--price", "BTC-USD=45000.00"});
  TTimedCoinbase client;
  TmrvWSAPI_Coinbase &feed = client.Client();
  feed.FeedURL = feed.SandBoxFeedURL = sim.FeedURL;
  feed.RestURL = feed.SandBoxRestURL = sim.RestURL;
  feed.RootCertFile = sim.CAFile;
  client.GetWSClient().TLSOptions().RootCertFile = sim.CAFile;

  std::mutex lock;
  std::vector<double> micros;
  client.SetOnTicker([&](TmrvClient *, const std::string &, const std::string &) {
    const auto now = Clock::now();
    std::lock_guard guard(lock);
    micros.push_back(std::chrono::duration<double, std::micro>(now - client.Sent).count());
  });
  if (!client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false)) {
    std::fprintf(stderr, "login to the simulator failed\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds)); // the measurement window
  client.SetOnTicker(nullptr);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::lock_guard guard(lock);
  if (micros.size() < 10) {
    std::fprintf(stderr, "too few tickers: %zu\n", micros.size());
    return 1;
  }
  const TLatencyStats s = LatencyStats(micros);
  std::printf("tickers: %zu in %.1f s (%.0f per second)\n", micros.size(), elapsed,
              double(micros.size()) / elapsed);
  std::printf("send stamp -> OnTicker: median %.0f us, p99 %.0f us, max %.0f us\n", s.P50, s.P99,
              s.Max);
  return 0;
}
