// Fuzz target of what is read of the account: any text as an answer of the fills and accounts
// listings of both dialects, as a "match" of the Exchange's user channel, and as an exchange
// time.
//
// Besides memory safety it checks what the feed's thread and the position rely on: nothing
// raises while reading, a fill read is a fill the position can count (or refuse) without
// raising, and counting the same fills again changes nothing.
#include "mrvJSON.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskPosition.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Count(const std::vector<TmrvExchangeFill> &aFills) {
  TmrvSessionPosition position;
  for (const TmrvExchangeFill &f : aFills)
    position.AddExchangeFill(f);
  const TmrvDecimal net = position.NetPosition(), cash = position.CashFlow();
  for (const TmrvExchangeFill &f : aFills)
    if (position.AddExchangeFill(f))
      std::abort();
  if (!(position.NetPosition() == net) || !(position.CashFlow() == cash))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  try {
    ParseExchangeTime(input);
    TmrvJSON json;
    json.Read(input);
    Count(CoinbaseMatchFills(json));
    CoinbaseBalancesOf("BTC-USD", json);
    TmrvBalances balances = AdvancedBalancesOf("BTC-USD", json);
    AdvancedExchangeFiguresOf(json, balances);
    std::vector<TmrvExchangeFill> exchange, advanced;
    const ImrvObjectJSON list = json.Node("fills");
    for (int i = 0; i < json.Count(); ++i)
      if (const std::optional<TmrvExchangeFill> f = CoinbaseFillOf(json.Item(i)))
        exchange.push_back(*f);
    for (int i = 0; list && i < list->Count(); ++i)
      if (const std::optional<TmrvExchangeFill> f = AdvancedFillOf(list->Item(i)))
        advanced.push_back(*f);
    Count(exchange);
    try {
      advanced = AdvancedOrderTotals(advanced);
    } catch (const std::overflow_error &) {
      return 0; // totals beyond the decimal's range fail the read, as they should
    } catch (const std::domain_error &) {
      return 0;
    }
    Count(advanced);
  } catch (...) {
    std::abort();
  }
  return 0;
}
