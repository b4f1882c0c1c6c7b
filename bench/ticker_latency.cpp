// How long a ticker takes from the exchange simulator's send stamp to the bar's OnTicker:
// loopback TCP, TLS, the frame reader, the JSON reader and the dispatch, at about 1000 tickers
// a second. Prints the median, the 99th percentile and the maximum.
//
// For scale it first measures the floor under the same conditions: a Boost.Beast client that
// only reads the feed's messages and stamps each as it arrives, parsing nothing. What lies
// between the two figures is this client's own cost; the floor is the simulator's writing,
// TLS and the machine's wake-ups.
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

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bench_support.h"
#include "mrvJSON.h"
#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"

namespace {

using Clock = std::chrono::system_clock;

// Keeps the send stamp of each ticker before the client turns it into OnTicker; it is read
// only after OnTicker has taken its own time.
class TTimedCoinbase : public TmrvCoinbase {
public:
  std::string Sent;

protected:
  void OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                              const std::string &aRaw) override {
    if (aType == "ticker")
      if (auto time = Sender->Message().Node("time"))
        Sent = time->Value();
    TmrvCoinbase::OnCoinbaseMessageEvent(Sender, aType, aRaw);
  }
};

double MicrosSince(const std::string &aStamp, Clock::time_point aNow) {
  return std::chrono::duration<double, std::micro>(aNow - ParseExchangeTime(aStamp)).count();
}

// The floor: Beast reads the ticker feed over TLS, as the only client of the simulator.
std::vector<double> BeastFloor(const qdtest::TSimulator &aSim, int aSeconds) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  using asio::ip::tcp;
  const std::string hostPort = aSim.FeedURL.substr(std::string("wss://").size());
  const std::string host = hostPort.substr(0, hostPort.find(':'));
  const std::string port = hostPort.substr(hostPort.find(':') + 1);
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.load_verify_file(aSim.CAFile);
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, tls);
  asio::connect(beast::get_lowest_layer(ws), tcp::resolver(io).resolve(host, port));
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake(host, "/");
  ws.write(asio::buffer(
      std::string(R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["ticker"]})")));

  std::vector<double> micros;
  beast::flat_buffer buffer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (std::chrono::steady_clock::now() < end) {
    buffer.clear();
    ws.read(buffer);
    const auto now = Clock::now();
    const std::string_view text(static_cast<const char *>(buffer.data().data()), buffer.size());
    const std::string_view key = R"("time":")";
    const size_t at = text.find(key);
    if (text.find(R"("type":"ticker")") == std::string_view::npos || at == std::string_view::npos)
      continue;
    const size_t from = at + key.size();
    micros.push_back(MicrosSince(std::string(text.substr(from, text.find('"', from) - from)), now));
  }
  beast::error_code ignored;
  beast::get_lowest_layer(ws).close(ignored);
  return micros;
}

void Print(const char *aWhat, const std::vector<double> &aMicros, double aSeconds) {
  const TLatencyStats s = LatencyStats(aMicros);
  std::printf("%-32s %5zu tickers (%4.0f/s): median %4.0f us, p99 %5.0f us, max %6.0f us\n", aWhat,
              aMicros.size(), double(aMicros.size()) / aSeconds, s.P50, s.P99, s.Max);
}

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string rate = argc > 2 ? argv[2] : "1000";
  qdtest::TSimulator sim({"--ticker-rate", rate, "--price", "BTC-USD=45000.00"});
  using Steady = std::chrono::steady_clock;
  auto secondsSince = [](Steady::time_point aStart) {
    return std::chrono::duration<double>(Steady::now() - aStart).count();
  };

  // The floor first, while the simulator has no other client.
  auto start = Steady::now();
  const std::vector<double> floor = BeastFloor(sim, seconds);
  const double floorSeconds = secondsSince(start);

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
    micros.push_back(MicrosSince(client.Sent, now));
  });
  if (!client.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false)) {
    std::fprintf(stderr, "login to the simulator failed\n");
    return 1;
  }
  start = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds)); // the measurement window
  client.SetOnTicker(nullptr);
  const double clientSeconds = secondsSince(start);

  std::lock_guard guard(lock);
  if (micros.size() < 10 || floor.size() < 10) {
    std::fprintf(stderr, "too few tickers: %zu, floor %zu\n", micros.size(), floor.size());
    return 1;
  }
  Print("floor (Beast, reading only)", floor, floorSeconds);
  Print("send stamp -> OnTicker", micros, clientSeconds);
  return 0;
}
