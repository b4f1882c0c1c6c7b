// Cost of what every signed REST request does before it goes out: decode the secret, sign the
// prehash, format the amounts. A click on an order button should spend its time on the
// network, not here.
#include "mrvHTTP_API_Coinbase.h"
#include "mrvWebSocket_Helpers.h"

#include <benchmark/benchmark.h>

namespace {

const std::string kSecret = [] {
  TmrvBytes bytes;
  for (int i = 0; i < 64; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return EncodeBase64(bytes);
}();

const std::string kPrehash =
    "1621944000POST/orders"
    R"({"type":"limit","side":"sell","product_id":"BTC-USD","price":"40000.0000000000",)"
    R"("size":"0.5000000000","post_only":"false"})";

void BM_SignRequest(benchmark::State &state) {
  for (auto _ : state) {
    const TmrvBytes key = CoinbaseSigningKey(kSecret);
    benchmark::DoNotOptimize(GetHMACSHA256(kPrehash, key, true));
  }
}
BENCHMARK(BM_SignRequest);

void BM_DecodeSecret(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeBase64(kSecret));
}
BENCHMARK(BM_DecodeSecret);

void BM_FormatAmount(benchmark::State &state) {
  long double value = 40000.123456789L;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatAmount(value));
    value += 0.01L;
  }
}
BENCHMARK(BM_FormatAmount);

void BM_OrderToJSON(benchmark::State &state) {
  TmrvHTTPCoinbaseOrder order;
  order.SetSide(coisSell);
  order.SetProduct_id("BTC-USD");
  order.SetPrice(40000);
  order.SetSize(0.5L);
  order.SetTimeInForce(cbtfGTC);
  for (auto _ : state)
    benchmark::DoNotOptimize(order.ToJSON());
}
BENCHMARK(BM_OrderToJSON);

} // namespace

BENCHMARK_MAIN();
