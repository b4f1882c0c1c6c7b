// Fuzz target of the Advanced Trade feed's dispatch: any text delivered as a feed message.
//
// Besides memory safety it checks what the reading thread relies on: no message raises, and a
// product id of any bytes stays one string of the subscribe message, which reads back whole.
#include "mrvJSON.h"
#include "mrvWebSocket_API_CoinbaseAdvanced.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);

  static TmrvWSAPI_CoinbaseAdvanced *feed = [] {
    auto *f = new TmrvWSAPI_CoinbaseAdvanced;
    f->SetNotifyEvents(neNoSync);
    f->OnAdvancedTicker = [](auto *, const auto &, const auto &) {};
    f->OnAdvancedHeartbeat = [](auto *, const auto &, const auto &) {};
    f->OnAdvancedUser = [](auto *, const auto &, const auto &, const auto &) {};
    f->OnAdvancedSubscriptions = [](auto *, const auto &) {};
    f->OnAdvancedMessage = [](auto *, const auto &, const auto &) {};
    f->OnAdvancedError = [](auto *, const auto &, const auto &) {};
    f->OnAdvancedSequenceGap = [](auto *, auto, auto) {};
    f->OnMessage = [](TmrvWSConnection *, const std::string &) {};
    f->OnException = [](TmrvWSConnection *, const std::exception &) {};
    return f;
  }();
  try {
    feed->DeliverMessage(nullptr, input);
  } catch (...) {
    std::abort();
  }
  (void)CoinbaseAdvancedUnescape(input);

  const std::string message =
      TmrvWSAPI_CoinbaseAdvanced::SubscriptionMessage(caaSubscribe, cachTicker, {input}, {});
  TmrvJSON doc;
  if (!doc.Read(message) || doc.Count() != 3)
    std::abort();
  const ImrvObjectJSON ids = doc.Node("product_ids");
  if (!ids || ids->Count() != 1 || !doc.Node("channel") || doc.Node("channel")->Value() != "ticker")
    std::abort();
  return 0;
}
