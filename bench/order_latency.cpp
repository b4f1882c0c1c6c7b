// Click to order at the exchange: the time from an order button's click to the exchange
// simulator's receipt of the order, with a fresh connection per request and with the kept
// connection, on loopback and through a relay that adds a 40 ms round trip. While orders are
// in flight a fast ticker runs, and the time from a ticker's arrival to its price in the bar's
// price box shows whether the UI thread stays free. Prints median, 99th percentile and maximum.
//
//   bench_order_latency [orders per row=30]
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FQuickDesk.h"
#include "bench_support.h"
#include "loopback_relay.h"
#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskINIFiles.h"

namespace {

using Clock = std::chrono::system_clock;

// The exchange-neutral bar without windows of its own.
class TBenchBar : public TFRMQuickDesk {
public:
  TBenchBar() : TFRMQuickDesk("FRMBenchQuickDesk") {
    // Ticker arrival (feed thread) to the price on screen (UI thread).
    QObject::connect(txtLast, &QLineEdit::textChanged, [this] {
      std::lock_guard lock(Lock);
      if (Measure && TickerAt != Clock::time_point{})
        CaptionMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - TickerAt).count());
    });
  }
  std::mutex Lock;
  Clock::time_point TickerAt;
  std::vector<double> CaptionMs;
  bool Measure = false;

protected:
  void DoEditOrder(QToolButton *) override {}
};

// Runs the event loop as the program does (events dispatched as they come) until the condition
// holds, checking it every few milliseconds; false after the deadline.
template <typename F> bool WaitFor(F aCondition, std::chrono::milliseconds aTimeout) {
  if (aCondition())
    return true;
  QEventLoop loop;
  QTimer check, deadline;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (aCondition())
      loop.quit();
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  check.start(2);
  deadline.setSingleShot(true);
  deadline.start(int(aTimeout.count()));
  loop.exec();
  return aCondition();
}

// Receipt times of POST /orders in the simulator's log, in order.
std::vector<Clock::time_point> OrderReceipts(qdtest::TSimulator &aSim) {
  std::vector<Clock::time_point> out;
  std::istringstream lines(aSim.Output());
  std::string line;
  while (std::getline(lines, line))
    if (line.find("\"method\":\"POST\"") != std::string::npos &&
        line.find("\"path\":\"/orders\"") != std::string::npos) {
      const size_t at = line.find("\"time\":\"");
      out.push_back(ParseExchangeTime(line.substr(at + 8, 27)));
    }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  const int perRow = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qdtest::TTempDir dir;
  setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  GetINIFile().SetFileName(dir.Path() / "quickdesk.ini");
  {
    // A limit buy far below the market: it rests and never fills.
    TmrvQuickDeskOrder order;
    order.SetID("Order1");
    order.SetDescription("Buy low");
    order.SetOrderType(qdotLimit);
    order.SetSide(qdosBuy);
    order.SetConfirmation(false);
    order.SetLimitPrice(qdopValue);
    order.SetLimitPriceMargin(1000);
    order.SaveSettings(GetINIFile());
  }

  qdtest::TSimulator sim({"--ticker-rate", "50", "--price", "BTC-USD=45000.00", "--private-rate",
                          "1000", "--private-burst", "1000"});
  const uint16_t restPort = uint16_t(std::stoi(sim.RestURL.substr(sim.RestURL.rfind(':') + 1)));
  qdbench::TLoopbackRelay relay(restPort, std::chrono::milliseconds(20));

  TmrvCoinbase &coinbase = GetCoinbase();
  TmrvWSAPI_Coinbase &feed = coinbase.Client();
  feed.FeedURL = feed.SandBoxFeedURL = sim.FeedURL;
  feed.RestURL = feed.SandBoxRestURL = sim.RestURL;
  feed.RootCertFile = sim.CAFile;
  coinbase.GetWSClient().TLSOptions().RootCertFile = sim.CAFile;
  if (!coinbase.Initialize("BTC-USD", sim.Key, sim.Secret, sim.Passphrase, false)) {
    std::fprintf(stderr, "login to the simulator failed\n");
    return 1;
  }

  TBenchBar bar;
  coinbase.SetOnTicker(
      [&](TmrvClient *aSender, const std::string &aSymbol, const std::string &aLast) {
        {
          std::lock_guard lock(bar.Lock);
          bar.TickerAt = Clock::now();
        }
        bar.OnTickerEvent(aSender, aSymbol, aLast);
      });
  bar.SetExchange(&coinbase);
  bar.txtSize->setText("0.001");
  bar.show();
  if (!WaitFor([&] { return bar.ProductRules().Known; }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "no product rules\n");
    return 1;
  }

  struct TRow {
    const char *Name;
    bool Relay, Keep;
  };
  const TRow rows[] = {{"loopback, new connection per order", false, false},
                       {"loopback, kept connection", false, true},
                       {"40 ms round trip, new connection per order", true, false},
                       {"40 ms round trip, kept connection", true, true}};
  const std::string relayURL = "https://127.0.0.1:" + std::to_string(relay.Port());
  std::printf("click -> order received by the exchange simulator, %d orders per row\n", perRow);
  const auto pressGuard =
      std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
  Clock::time_point lastClick{};
  for (const TRow &row : rows) {
    feed.RestURL = feed.SandBoxRestURL = row.Relay ? relayURL : sim.RestURL;
    TmrvHTTP_API_Coinbase_Rest &rest = feed.REST_API();
    rest.SetKeepConnection(row.Keep);
    if (row.Keep)
      rest.GetTime(); // the connection the login opened, to this row's address
    std::vector<double> ms;
    for (int i = 0; i < perRow; ++i) {
      // A press within the double-click interval of the last is the same press: the next
      // order's click waits it out (tickers keep coming meanwhile).
      WaitFor([&] { return Clock::now() - lastClick >= pressGuard; }, std::chrono::seconds(5));
      lastClick = Clock::now();
      const size_t before = OrderReceipts(sim).size();
      const Clock::time_point clicked = Clock::now();
      // Captions count while the order is out, when only the bar's own work runs here.
      bar.Measure = true;
      bar.Order[0]->click();
      const bool back =
          WaitFor([&] { return !bar.InFlight(bar.Order[0]); }, std::chrono::seconds(30));
      bar.Measure = false;
      if (!back || !sim.WaitForLog({"\"order\":\"accepted\""}, std::chrono::seconds(5))) {
        std::fprintf(stderr, "an order did not come back\n");
        return 1;
      }
      std::vector<Clock::time_point> receipts;
      WaitFor([&] { return (receipts = OrderReceipts(sim)).size() > before; },
              std::chrono::seconds(5));
      if (receipts.size() <= before) {
        std::fprintf(stderr, "the simulator logged no order\n");
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(receipts[before] - clicked).count());
    }
    const TLatencyStats s = LatencyStats(ms);
    std::printf("  %-44s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", row.Name, s.P50, s.P99,
                s.Max);
    rest.CancelAllOrders();
  }
  std::vector<double> captions;
  {
    std::lock_guard lock(bar.Lock);
    captions = bar.CaptionMs;
  }
  if (!captions.empty()) {
    const TLatencyStats s = LatencyStats(captions);
    std::printf("ticker arrival -> price box while orders are in flight (%zu tickers): p50 %.2f "
                "ms, p99 %.2f ms, max %.2f ms\n",
                captions.size(), s.P50, s.P99, s.Max);
  }
  coinbase.SetOnTicker(nullptr);
  bar.SetExchange(nullptr);
  return 0;
}
