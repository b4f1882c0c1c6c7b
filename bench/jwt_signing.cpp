// Cost of what every signed Advanced Trade request does before it goes out: one fresh token
// (an ECDSA P-256 or Ed25519 signature) and the order body. A click on an order button should
// spend its time on the network, not here.
#include "mrvHTTP_API_CoinbaseAdvanced_Order.h"
#include "mrvJWT.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

namespace {

const std::string kKeyName = "organizations/8f1ac569-ed29-48ae-b989-6798a975afab/apiKeys/"
                             "87d98ae9-f31f-42ee-9b69-723d3ff9dd77";

// A fresh private key of that type as PKCS#8 PEM.
std::string NewKeyPEM(const char *aType) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      std::string(aType) == "EC" ? EVP_EC_gen("P-256") : EVP_PKEY_Q_keygen(nullptr, nullptr, aType),
      EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

void BM_RestTokenES256(benchmark::State &state) {
  const TmrvJWTSigner signer(kKeyName, NewKeyPEM("EC"));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        signer.RestToken("POST", "api.coinbase.com", "/api/v3/brokerage/orders"));
}
BENCHMARK(BM_RestTokenES256);

void BM_RestTokenEdDSA(benchmark::State &state) {
  const TmrvJWTSigner signer(kKeyName, NewKeyPEM("ED25519"));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        signer.RestToken("POST", "api.coinbase.com", "/api/v3/brokerage/orders"));
}
BENCHMARK(BM_RestTokenEdDSA);

// Parsing the key happens once per login, not per request; measured to show it need not be
// cached anywhere else.
void BM_SignerFromPEM(benchmark::State &state) {
  const std::string pem = NewKeyPEM("EC");
  for (auto _ : state) {
    TmrvJWTSigner signer(kKeyName, pem);
    benchmark::DoNotOptimize(signer.Algorithm());
  }
}
BENCHMARK(BM_SignerFromPEM);

void BM_AdvancedOrderToJSON(benchmark::State &state) {
  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id("0a6f0c39-5d3d-4e0b-9c4b-7a1d2f3e4c5b");
  order.SetProduct_id("BTC-USD");
  order.SetSide(coisSell);
  order.SetConfiguration(caocStopLimitGTC);
  order.SetBase_size(0.5L);
  order.SetLimit_price(40000);
  order.SetStop_price(40100);
  order.SetSizeDecimals(8);
  order.SetPriceDecimals(2);
  for (auto _ : state)
    benchmark::DoNotOptimize(order.ToJSON());
}
BENCHMARK(BM_AdvancedOrderToJSON);

} // namespace

BENCHMARK_MAIN();
