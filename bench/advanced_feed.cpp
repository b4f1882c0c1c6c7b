// Cost of one Advanced Trade feed message through the feed component, from text to the typed
// event (parse once, envelope, sequence check, event fields copied out), next to the Exchange
// feed component delivering a ticker of the same size to its message event.
#include "mrvWebSocket_API_Coinbase.h"
#include "mrvWebSocket_API_CoinbaseAdvanced.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kTicker =
    R"({"channel":"ticker","client_id":"","timestamp":"2026-04-07T14:30:03.000000Z",)"
    R"("sequence_num":12,"events":[{"type":"update","tickers":[{"type":"ticker",)"
    R"("product_id":"BTC-USD","price":"68900.50","volume_24_h":"15328.12345678",)"
    R"("low_24_h":"67500.00","high_24_h":"69200.00","low_52_w":"25000.00",)"
    R"("high_52_w":"73800.00","price_percent_chg_24_h":"1.85","best_bid":"68900.00",)"
    R"("best_bid_quantity":"1.50000000","best_ask":"68901.00",)"
    R"("best_ask_quantity":"0.50000000"}]}]})";

const std::string kHeartbeat =
    R"({"channel":"heartbeats","client_id":"","timestamp":"2023-10-23T14:43:52.694979409Z",)"
    R"("sequence_num":158,"events":[{"current_time":"2023-10-23 14:43:52.694777055 +0000 UTC )"
    R"(m=+425790.255679005","heartbeat_counter":14192}]})";

const std::string kExchangeTicker =
    R"({"type":"ticker","sequence":37475248783,"product_id":"ETH-USD","price":"1285.22",)"
    R"("open_24h":"1310.79","volume_24h":"245532.79269678","low_24h":"1280.52",)"
    R"("high_24h":"1313.8","volume_30d":"9788783.60117027","best_bid":"1285.04",)"
    R"("best_bid_size":"0.46688654","best_ask":"1285.27","best_ask_size":"1.56637040",)"
    R"("side":"buy","time":"2022-10-19T23:28:22.061769Z","trade_id":370843401,)"
    R"("last_size":"11.4396987"})";

void Advanced(benchmark::State &state, const std::string &aText) {
  TmrvWSAPI_CoinbaseAdvanced feed;
  feed.SetNotifyEvents(neNoSync);
  std::string price;
  feed.OnAdvancedTicker = [&](auto *, const auto &, const TmrvWSCoinbaseAdvancedTicker &t) {
    price = t.Price;
  };
  std::int64_t counter = 0;
  feed.OnAdvancedHeartbeat = [&](auto *, const auto &, const TmrvWSCoinbaseAdvancedHeartbeat &h) {
    counter = h.HeartbeatCounter;
  };
  for (auto _ : state) {
    feed.DeliverMessage(nullptr, aText);
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(counter);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * aText.size()));
}

void AdvancedTicker(benchmark::State &state) {
  Advanced(state, kTicker);
}
void AdvancedHeartbeat(benchmark::State &state) {
  Advanced(state, kHeartbeat);
}

// The Exchange component hands the raw text to its event; the price is read as the exchange
// client reads it.
void ExchangeTicker(benchmark::State &state) {
  TmrvWSAPI_Coinbase feed;
  feed.SetNotifyEvents(neNoSync);
  std::string price;
  feed.OnCoinbaseMessage = [&](TmrvWS_API_Coinbase *aSender, const std::string &,
                               const std::string &) {
    const ImrvObjectJSON p = aSender->Message().Node("price");
    price = p ? p->Value() : std::string();
  };
  for (auto _ : state) {
    feed.DeliverMessage(nullptr, kExchangeTicker);
    benchmark::DoNotOptimize(price);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kExchangeTicker.size()));
}

} // namespace

BENCHMARK(AdvancedTicker);
BENCHMARK(AdvancedHeartbeat);
BENCHMARK(ExchangeTicker);
BENCHMARK_MAIN();
