#include "uQuickDeskOrderDraft.h"

#include <cmath>
#include <tuple>

#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderRules.h"

namespace {

std::optional<long double> ReadGuard(const TIniFile &aIni, const std::string &aSection,
                                     const char *aKey) {
  const std::string text = aIni.ReadString(aSection, aKey, "");
  if (text.find_first_not_of(" \t") == std::string::npos)
    return std::nullopt;
  try {
    const long double value = StrToFloatDot(text);
    return value > 0 ? value : 0;
  } catch (const TmrvConvertError &) {
    return 0;
  }
}

std::optional<long double> ParseBox(const std::string &aText) {
  try {
    return StrToFloatDot(aText);
  } catch (const TmrvConvertError &) {
    return std::nullopt;
  }
}

} // namespace

TmrvOrderGuards LoadOrderGuards(const TIniFile &aIni, const std::string &aSymbol) {
  TmrvOrderGuards guards;
  if (aSymbol.empty())
    return guards;
  guards.MaxOrderSize = ReadGuard(aIni, aSymbol, "MaxOrderSize");
  guards.MaxOrderValue = ReadGuard(aIni, aSymbol, "MaxOrderValue");
  return guards;
}

bool DerivesFromLast(const TmrvQuickDeskOrder &aTemplate) {
  const bool limit = IsMarketSource(aTemplate.LimitPrice());
  const bool stop = IsMarketSource(aTemplate.StopPrice());
  switch (aTemplate.OrderType()) {
  case qdotLimit:
    return limit;
  case qdotStop:
    return stop;
  case qdotStopLimit:
    return limit || stop;
  default:
    return false;
  }
}

TmrvOrderDraft DraftOrder(const TmrvQuickDeskOrder &aTemplate, const std::string &aSymbol,
                          const std::string &aSizeText, const std::string &aLastText,
                          const TmrvProductRules &aRules, const TmrvOrderGuards &aGuards,
                          const TmrvBookTop &aTop) {
  TmrvOrderDraft draft;
  TmrvOrderRequest &r = draft.Request;
  switch (aTemplate.OrderType()) {
  case qdotMarket:
    r.Kind = TmrvOrderKind::Market;
    draft.ConfirmType = "MARKET";
    break;
  case qdotLimit:
    r.Kind = TmrvOrderKind::Limit;
    draft.ConfirmType = "LIMIT";
    break;
  case qdotStop:
    r.Kind = TmrvOrderKind::Stop;
    draft.ConfirmType = "STOP";
    break;
  case qdotStopLimit:
    r.Kind = TmrvOrderKind::StopLimit;
    draft.ConfirmType = "STOP LIMIT";
    break;
  default:
    return draft; // a button without an order: nothing happens
  }
  if (aTemplate.Side() != qdosBuy && aTemplate.Side() != qdosSell)
    return draft;
  r.Side = aTemplate.Side() == qdosBuy ? TmrvOrderSide::Buy : TmrvOrderSide::Sell;
  r.Symbol = aSymbol;

  const std::optional<long double> size = ParseBox(aSizeText);
  if (!size) {
    draft.Refusal = "the size \"" + aSizeText + "\" is not a number";
    return draft;
  }
  if (*size <= 0) {
    draft.Refusal = "the size must be above 0";
    return draft;
  }
  r.Size = *size;

  // Every priced kind reads the last price, as its rules may derive from it.
  const std::optional<long double> last = ParseBox(aLastText);
  const bool market = r.Kind == TmrvOrderKind::Market;
  if (!market && !last) {
    draft.Refusal = "there is no last price";
    return draft;
  }
  const bool haveLast = last && *last > 0;
  const long double lastPrice = last ? *last : 0;
  const bool usesLimit = r.Kind == TmrvOrderKind::Limit || r.Kind == TmrvOrderKind::StopLimit;
  const bool usesStop = r.Kind == TmrvOrderKind::Stop || r.Kind == TmrvOrderKind::StopLimit;
  TmrvPriceBases bases;
  bases.Last = lastPrice;
  bases.Bid = ParseBox(aTop.Bid).value_or(0);
  bases.Ask = ParseBox(aTop.Ask).value_or(0);
  bases.Tick = aRules.Known ? aRules.QuoteIncrement : 0;
  // A side of the book the feed has not told, or ticks of an increment not read yet, give no
  // price: say which rather than sending a price made of nothing.
  const auto missing = [&](uint8_t aSource, uint8_t aUnit) -> std::string {
    if (!IsMarketSource(aSource))
      return {};
    if (aSource != qdopLast && bases.Of(aSource) <= 0)
      return aSource == qdopBid   ? "there is no bid"
             : aSource == qdopAsk ? "there is no ask"
                                  : "there is no bid and ask";
    if (aUnit == qdmuTicks && bases.Tick <= 0)
      return "a margin in ticks needs the product's price increment, not read yet";
    return {};
  };
  for (const auto &[uses, source, unit] : {std::tuple{usesLimit, uint8_t(aTemplate.LimitPrice()),
                                                      uint8_t(aTemplate.LimitPriceMarginUnit())},
                                           std::tuple{usesStop, uint8_t(aTemplate.StopPrice()),
                                                      uint8_t(aTemplate.StopPriceMarginUnit())}})
    if (uses)
      if (std::string why = missing(source, unit); !why.empty()) {
        draft.Refusal = why;
        return draft;
      }
  const auto priced = [&](uint8_t aSource, long double aByLast, long double aByBases) {
    // The last price's rule of old holds where it always did (units of price); the others
    // price from their source.
    return aSource == qdopLast && lastPrice <= 0 ? aByLast : aByBases;
  };
  if (!market) {
    r.LimitPrice = priced(aTemplate.LimitPrice(), aTemplate.GetLimitPrice(lastPrice),
                          aTemplate.GetLimitPrice(bases));
    r.StopPrice = priced(aTemplate.StopPrice(), aTemplate.GetStopPrice(lastPrice),
                         aTemplate.GetStopPrice(bases));
  }
  if (usesStop)
    r.StopDirection = StopDirectionOf(r.Side, r.StopPrice, lastPrice, haveLast);

  RoundOrder(r, aRules, IsMarketSource(aTemplate.LimitPrice()));
  if (std::string why = RulesRefusal(r, aRules); !why.empty()) {
    draft.Refusal = why;
    return draft;
  }

  // A price at or below 0 is absurd whatever the exchange would say: typically a margin
  // larger than the last price of a cheap product.
  const auto margin = [&](TmrvQuickDeskOrderPrice aSource, long double aAmount) {
    return IsMarketSource(aSource) ? std::fabs(aAmount) : 0.0L;
  };
  if (usesLimit)
    if (std::string why = PriceRefusal(
            r.LimitPrice, margin(aTemplate.LimitPrice(), aTemplate.LimitMarginAmount(bases)));
        !why.empty()) {
      draft.Refusal = why;
      return draft;
    }
  if (usesStop)
    if (std::string why = PriceRefusal(
            r.StopPrice, margin(aTemplate.StopPrice(), aTemplate.StopMarginAmount(bases)));
        !why.empty()) {
      draft.Refusal = why;
      return draft;
    }

  const long double price = market                          ? (haveLast ? lastPrice : -1)
                            : r.Kind == TmrvOrderKind::Stop ? r.StopPrice
                                                            : r.LimitPrice;
  draft.Value = price > 0 ? r.Size * price : -1;
  if (const size_t dash = aSymbol.rfind('-'); dash != std::string::npos)
    draft.Currency = aSymbol.substr(dash + 1);
  // The value on the quote currency's grid (cents while the product's rules are unknown).
  if (aRules.Known)
    draft.ValueDecimals = IncrementDecimals(aRules.QuoteIncrement);
  if (draft.Value >= 0)
    draft.Value = RoundToIncrement(draft.Value, aRules.Known ? aRules.QuoteIncrement : 0.01L,
                                   TmrvRounding::Nearest);
  if (std::string why = LimitRefusal(r, draft.Value, aRules); !why.empty()) {
    draft.Refusal = why;
    return draft;
  }
  if (aGuards.MaxOrderSize && r.Size > *aGuards.MaxOrderSize) {
    draft.Refusal = "the size " + ShowNumber(r.Size) + " is above MaxOrderSize " +
                    ShowNumber(*aGuards.MaxOrderSize);
    return draft;
  }
  if (aGuards.MaxOrderValue) {
    if (draft.Value < 0) {
      draft.Refusal = "MaxOrderValue needs a last price";
      return draft;
    }
    if (draft.Value > *aGuards.MaxOrderValue) {
      draft.Refusal = "the value " + ShowNumber(draft.Value, 2) + " is above MaxOrderValue " +
                      ShowNumber(*aGuards.MaxOrderValue);
      return draft;
    }
  }
  r.ClientId = NewClientId();
  draft.Send = true;
  return draft;
}
