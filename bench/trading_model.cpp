// What the market model costs the ticker's path: the time one ticker takes to go into the
// model (`Quote`, on the feed's thread, under the model's lock), first on an idle model, then
// while the session holds 10,000 fills and 1,000 working orders, with fills and order events
// still arriving on a second thread and the display reading the model (figures and the whole
// working list) at 60 frames a second on a third, as a busy bar does at its worst. Prints the
// median, the 99th percentile and the maximum of each run, how long the 10,000 fills and
// 1,000 orders took to go in, and what one read of the whole working list costs.
//
//   bench_trading_model [tickers=200000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "uQuickDeskMarket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
  double Median, P99, Max;
};

TFigures Percentiles(std::vector<double> aNs) {
  std::sort(aNs.begin(), aNs.end());
  const auto at = [&](double q) { return aNs[size_t(q * double(aNs.size() - 1))]; };
  return {at(0.5), at(0.99), aNs.back()};
}

TmrvExchangeFill Fill(int aNumber) {
  TmrvExchangeFill f;
  f.TradeId = std::to_string(aNumber);
  f.OrderId = "o-" + std::to_string(aNumber % 1000);
  f.Key = f.TradeId + ":" + f.OrderId;
  f.Symbol = "BTC-USD";
  f.Side = aNumber % 2 ? TmrvOrderSide::Sell : TmrvOrderSide::Buy;
  f.Size = "0.001";
  f.Price = "45000." + std::to_string(10 + aNumber % 90);
  f.Fee = "0.22";
  return f;
}

TmrvOrderEvent Open(int aNumber) {
  TmrvOrderEvent e;
  e.Kind = TmrvOrderEventKind::Open;
  e.OrderId = "o-" + std::to_string(aNumber);
  e.Symbol = "BTC-USD";
  e.Side = aNumber % 2 ? "sell" : "buy";
  e.Price = "44000.00";
  e.Size = "0.01";
  return e;
}

// Feeds `aCount` tickers and returns the time each took to go into the model.
std::vector<double> Tickers(TmrvMarketModel &aModel, int aCount) {
  std::vector<double> ns;
  ns.reserve(size_t(aCount));
  TmrvQuote q{"BTC-USD", "45000.50", "45000.49", "0.5", "45000.51", "1.2"};
  for (int i = 0; i < aCount; ++i) {
    q.Last = "45000." + std::to_string(10 + i % 90);
    const auto start = Clock::now();
    aModel.Quote(q, i);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  return ns;
}

void Print(const char *aWhat, const TFigures &aFigures) {
  std::printf("%-58s median %7.0f ns  p99 %7.0f ns  max %9.0f ns\n", aWhat, aFigures.Median,
              aFigures.P99, aFigures.Max);
}

} // namespace

int main(int argc, char **argv) {
  const int tickers = argc > 1 ? std::atoi(argv[1]) : 200000;

  TmrvMarketModel idle("BTC-USD");
  Print("ticker into an idle model", Percentiles(Tickers(idle, tickers)));

  TmrvMarketModel busy("BTC-USD");
  const auto loadStart = Clock::now();
  for (int i = 0; i < 1000; ++i)
    busy.OrderEvent(Open(i), i);
  for (int i = 0; i < 10000; ++i)
    busy.Fill(Fill(i));
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
  std::printf("10,000 fills and 1,000 working orders went in in %.1f ms (%zu fills, %zu working)\n",
              loadMs, busy.Figures().Fills, busy.WorkingCount());

  // What one display read of the whole list costs (the lock is held for it).
  {
    std::vector<double> ns;
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      (void)busy.Working();
      ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    Print("reading the list of 1,000 working orders", Percentiles(ns));
  }

  std::atomic<bool> stop{false};
  // More news while the tickers run: a fill or an order event every 100 µs.
  std::thread news([&] {
    for (int i = 10000; !stop; ++i) {
      busy.Fill(Fill(i));
      busy.OrderEvent(Open(1000 + i % 1000), i);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  // The display at 60 frames a second reading everything it shows.
  std::thread display([&] {
    while (!stop) {
      (void)busy.Figures();
      (void)busy.Top();
      (void)busy.Working();
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  });
  const TFigures loaded = Percentiles(Tickers(busy, tickers));
  stop = true;
  news.join();
  display.join();
  Print("ticker with 10,000 fills, 1,000 working, news and display", loaded);
  return 0;
}
