/*
 * Turns a template and the texts of the boxes into a request that may be sent, or into a reason
 * for refusing it. `DraftOrder` settles kind and side, then size, prices, rounding, the product's
 * rules and last the user's guards; each stage relies on the results before it. Leaving early
 * keeps `Send` false, so a draft can go out only after it has passed every check. Unknown values
 * and base sizes travel as -1, and the later checks test for that. `DescribeDraft` words the
 * finished draft from the same fields.
 */
#include "uQuickDeskOrderDraft.h"

#include <cmath>
#include <tuple>

#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderRules.h"

namespace {

// Nullopt means no limit, while 0 is a limit that any positive size exceeds. A blank text gives
// nullopt; "-5" gives 0 and so blocks the symbol's orders.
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

// Turns a failed conversion into nullopt, so that each caller decides what it means: a refusal for
// the size, no last price, or 0 for a bid or ask.
std::optional<long double> ParseBox(const std::string &aText) {
  try {
    return StrToFloatDot(aText);
  } catch (const TmrvConvertError &) {
    return std::nullopt;
  }
}

std::string Trimmed(const std::string &aText) {
  const size_t first = aText.find_first_not_of(" \t");
  // A text of blanks alone must leave here, as `npos` is no valid start for `substr`.
  if (first == std::string::npos)
    return {};
  return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

} // namespace

// Cuts at the first dash, whereas `QuoteCurrencyOf` cuts at the last: "A-B-C" gives "A" and "C".
std::string BaseCurrencyOf(const std::string &aSymbol) {
  const size_t dash = aSymbol.find('-');
  return dash == std::string::npos ? std::string() : aSymbol.substr(0, dash);
}

std::string QuoteCurrencyOf(const std::string &aSymbol) {
  const size_t dash = aSymbol.rfind('-');
  return dash == std::string::npos ? std::string() : aSymbol.substr(dash + 1);
}

// A unit written in the text wins over `aUnit`. The sign is not judged here; `DraftOrder` refuses
// amounts of 0 or less.
std::optional<TmrvSizeEntry> ParseSizeEntry(const std::string &aText, const std::string &aSymbol,
                                            TmrvSizeUnit aUnit) {
  const std::optional<TmrvSizeText> split = SplitSizeText(aText, aSymbol);
  if (!split)
    return std::nullopt;
  const std::optional<long double> amount = ParseBox(split->Number);
  if (!amount)
    return std::nullopt;
  return TmrvSizeEntry{*amount, split->Unit.value_or(aUnit)};
}

TmrvSizePresets LoadSizePresets(const TIniFile &aIni, const std::string &aSymbol,
                                const std::string &aWindowSection) {
  std::string list = aSymbol.empty() ? std::string() : aIni.ReadString(aSymbol, "SizePresets", "");
  // A list of blanks counts as absent, so an emptied symbol entry falls back to the window's list.
  if (Trimmed(list).empty())
    list = aIni.ReadString(aWindowSection, "SizePresets", "");
  return ParseSizePresets(list, aSymbol);
}

TmrvOrderGuards LoadOrderGuards(const TIniFile &aIni, const std::string &aSymbol) {
  TmrvOrderGuards guards;
  if (aSymbol.empty())
    return guards;
  guards.MaxOrderSize = ReadGuard(aIni, aSymbol, "MaxOrderSize");
  guards.MaxOrderValue = ReadGuard(aIni, aSymbol, "MaxOrderValue");
  return guards;
}

// Looks only at the prices the order type uses: a limit order whose unused stop price is set to
// "<Last>" does not count because of it.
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

// Callers must look at `Send`, not at an empty `Refusal`: a template without an order type or side
// comes back with neither. The guards are compared with the rounded order, not with what was
// typed.
TmrvOrderDraft DraftOrder(const TmrvQuickDeskOrder &aTemplate, const std::string &aSymbol,
                          const std::string &aSizeText, const std::string &aLastText,
                          const TmrvProductRules &aRules, const TmrvOrderGuards &aGuards,
                          const TmrvBookTop &aTop, TmrvSizeUnit aUnit) {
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

  const std::optional<TmrvSizeEntry> size = ParseSizeEntry(aSizeText, aSymbol, aUnit);
  if (!size) {
    draft.Refusal = "the size \"" + aSizeText + "\" is not a number";
    return draft;
  }
  if (size->Amount <= 0) {
    draft.Refusal = "the size must be above 0";
    return draft;
  }
  draft.Currency = QuoteCurrencyOf(aSymbol);
  draft.InQuote = size->Unit == TmrvSizeUnit::Quote;
  long double amount = 0; // the quote amount asked for
  if (draft.InQuote) {
    // Rounding an amount needs the product's increments, and its minimum their own rules.
    if (!aRules.Known) {
      draft.Refusal =
          "a size in " + draft.Currency + " needs the rules of " + aSymbol + ", not read yet";
      return draft;
    }
    // The amount has its own increment where the product gives one; otherwise the price increment
    // serves.
    const long double step =
        aRules.QuoteSizeIncrement > 0 ? aRules.QuoteSizeIncrement : aRules.QuoteIncrement;
    // Rounding down keeps the order from spending more than was typed: 500.009 at a step of 0.01
    // becomes 500.00.
    amount = RoundToIncrement(size->Amount, step, TmrvRounding::Down);
    const int decimals = IncrementDecimals(step);
    // The minimum is compared after rounding: with a minimum of 1 and a step of 0.01, 0.999
    // becomes 0.99 and is refused.
    if (aRules.MinMarketFunds > 0 && amount < aRules.MinMarketFunds) {
      draft.Refusal = "the amount " + ShowNumber(amount, decimals) + " " + draft.Currency +
                      " is below the minimum of " + aSymbol + ", " +
                      ShowNumber(aRules.MinMarketFunds, decimals) + " " + draft.Currency;
      return draft;
    }
    // Still needed where the product states no minimum, since an amount smaller than one step has
    // become 0.
    if (amount <= 0) {
      draft.Refusal = "the amount rounds to 0 at the increment " + ShowNumber(step);
      return draft;
    }
  } else {
    r.Size = size->Amount;
  }

  // Every priced kind reads the last price, as its rules may derive from it.
  const std::optional<long double> last = ParseBox(aLastText);
  const bool market = r.Kind == TmrvOrderKind::Market;
  // A market order may go on without a last price; its value is then unknown, which matters only
  // to the later checks.
  if (!market && !last) {
    draft.Refusal = "there is no last price";
    return draft;
  }
  // A last price that reads as 0 or less gets past the check above but does not count as a price
  // from here on.
  const bool haveLast = last && *last > 0;
  const long double lastPrice = last ? *last : 0;
  const bool usesLimit = r.Kind == TmrvOrderKind::Limit || r.Kind == TmrvOrderKind::StopLimit;
  const bool usesStop = r.Kind == TmrvOrderKind::Stop || r.Kind == TmrvOrderKind::StopLimit;
  TmrvPriceBases bases;
  bases.Last = lastPrice;
  bases.Bid = ParseBox(aTop.Bid).value_or(0);
  bases.Ask = ParseBox(aTop.Ask).value_or(0);
  // A tick of 0 stands for "not known", which `missing` turns into a refusal for margins in ticks.
  bases.Tick = aRules.Known ? aRules.QuoteIncrement : 0;
  // A side of the book the feed has not told, or ticks of an increment not read yet, give no
  // price: say which rather than sending a price made of nothing.
  const auto missing = [&](uint8_t aSource, uint8_t aUnit) -> std::string {
    if (!IsMarketSource(aSource))
      return {};
    // "<Last>" is left out here because a last price of 0 or less is handled by `priced` below.
    if (aSource != qdopLast && bases.Of(aSource) <= 0)
      return aSource == qdopBid   ? "there is no bid"
             : aSource == qdopAsk ? "there is no ask"
                                  : "there is no bid and ask";
    if (aUnit == qdmuTicks && bases.Tick <= 0)
      return "a margin in ticks needs the product's price increment, not read yet";
    return {};
  };
  // Pairs each price with whether this kind uses it, so a source left over in an unused price
  // cannot refuse the order.
  for (const auto &[uses, source, unit] : {std::tuple{usesLimit, uint8_t(aTemplate.LimitPrice()),
                                                      uint8_t(aTemplate.LimitPriceMarginUnit())},
                                           std::tuple{usesStop, uint8_t(aTemplate.StopPrice()),
                                                      uint8_t(aTemplate.StopPriceMarginUnit())}})
    if (uses)
      if (std::string why = missing(source, unit); !why.empty()) {
        draft.Refusal = why;
        return draft;
      }
  // The two overloads differ when the last price is 0: "<Last>" plus 5 gives 5 by the last price
  // alone, but -1 by the bases.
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

  // Rounding comes before an amount is turned into a size, so that the division below uses the
  // price that is sent.
  RoundOrder(r, aRules, IsMarketSource(aTemplate.LimitPrice()));
  if (draft.InQuote) {
    if (market) {
      r.QuoteSize = amount;
      r.Size = 0;
    } else {
      // The base size the amount buys at the order's own price, rounded down; a price at or
      // below 0 is refused below.
      const long double at = r.Kind == TmrvOrderKind::Stop ? r.StopPrice : r.LimitPrice;
      // 500 USD at 2500.25 is 0.199980002 ETH, which an increment of 0.00001 cuts to 0.19998.
      // Rounding up could cost more than the amount. The test of `at` also keeps the division from
      // a zero price.
      r.Size = at > 0 ? RoundToIncrement(amount / at, aRules.BaseIncrement, TmrvRounding::Down) : 0;
      // An amount worth less than one increment, such as 1 USD at 50000 with an increment of
      // 0.0001, leaves a size of 0.
      if (at > 0 && r.Size <= 0) {
        draft.Refusal = "the amount " + ShowNumber(amount) + " " + draft.Currency +
                        " buys less than the increment " + ShowNumber(aRules.BaseIncrement) +
                        " at " + ShowNumber(at);
        return draft;
      }
    }
  }
  // A quote-currency market order has no size of its own: the product's state is judged as
  // for any market order.
  TmrvOrderRequest judged = r;
  // Only the copy gets this size, so the size in the request itself stays 0.
  if (r.QuoteSize > 0 || (draft.InQuote && judged.Size <= 0))
    judged.Size = amount; // an order price not above 0 is refused below, with its reason
  if (std::string why = RulesRefusal(judged, aRules); !why.empty()) {
    draft.Refusal = why;
    return draft;
  }

  // A price at or below 0 is absurd whatever the exchange would say: typically a margin
  // larger than the last price of a cheap product.
  const auto margin = [&](TmrvQuickDeskOrderPrice aSource, long double aAmount) {
    // For a fixed price the margin field holds the price itself, so it must not be reported as a
    // margin. The absolute value covers margins stored with a minus sign.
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

  // The price the order is valued at: the last price for a market order, the stop price for a
  // plain stop, otherwise the limit price. -1 marks a market order without a last price.
  const long double price = market                          ? (haveLast ? lastPrice : -1)
                            : r.Kind == TmrvOrderKind::Stop ? r.StopPrice
                                                            : r.LimitPrice;
  // `QuoteSize` is above 0 only for a market order given in the quote currency.
  if (r.QuoteSize > 0) {
    // The amount is the value; the size it stands for is known at the last price only.
    draft.Value = r.QuoteSize;
    draft.BaseSize =
        price > 0 ? RoundToIncrement(r.QuoteSize / price, aRules.BaseIncrement, TmrvRounding::Down)
                  : -1;
  } else {
    // Without a price only the value is unknown; the base size is still there for `MaxOrderSize`
    // to judge.
    draft.Value = price > 0 ? r.Size * price : -1;
    draft.BaseSize = r.Size;
  }
  // The value on the quote currency's grid (cents while the product's rules are unknown).
  if (aRules.Known)
    draft.ValueDecimals = IncrementDecimals(aRules.QuoteIncrement);
  // The unknown value -1 must stay negative, and an amount was already rounded to its own step.
  // Otherwise 0.19998 at 2500.25, which is 499.999995, becomes 500.00.
  if (draft.Value >= 0 && r.QuoteSize <= 0)
    draft.Value = RoundToIncrement(draft.Value, aRules.Known ? aRules.QuoteIncrement : 0.01L,
                                   TmrvRounding::Nearest);
  // From here `judged` carries the real or estimated base size instead of the amount, with 0 for
  // an unknown one.
  judged.Size = draft.BaseSize > 0 ? draft.BaseSize : 0;
  if (std::string why = LimitRefusal(judged, draft.Value, aRules); !why.empty()) {
    draft.Refusal = why;
    return draft;
  }
  if (aGuards.MaxOrderSize) {
    // Only a market order in the quote currency without a last price gets here with -1. It is
    // refused, as -1 would pass the comparison below.
    if (draft.BaseSize < 0) {
      draft.Refusal = "MaxOrderSize needs a last price";
      return draft;
    }
    // A size equal to the guard passes; only a larger one is refused.
    if (draft.BaseSize > *aGuards.MaxOrderSize) {
      draft.Refusal = "the size " + ShowNumber(draft.BaseSize) + " is above MaxOrderSize " +
                      ShowNumber(*aGuards.MaxOrderSize);
      return draft;
    }
  }
  if (aGuards.MaxOrderValue) {
    // An unknown value is refused for the same reason as an unknown size: -1 is below every guard.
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
  // The id is made only for an order that passed all checks, and `Send` is set last.
  r.ClientId = NewClientId();
  draft.Send = true;
  return draft;
}

// An order sized in the base currency, or one whose value is unknown, keeps the words of
// `DescribeOrder` unchanged.
std::string DescribeDraft(const TmrvOrderDraft &aDraft, const TmrvProductRules &aRules) {
  const TmrvOrderRequest &r = aDraft.Request;
  std::string text = DescribeOrder(r, aRules);
  if (!aDraft.InQuote || aDraft.Value < 0)
    return text;
  const std::string value = ShowNumber(aDraft.Value, aDraft.ValueDecimals) + " " + aDraft.Currency;
  // The request's size is 0 here, so the sentence is built anew from the amount. Without a last
  // price the estimated size is left out.
  if (r.QuoteSize > 0) {
    // "Buy 0 ETH-USD market" -> "Buy 500.00 USD of ETH-USD (≈ 0.19998 ETH) market"
    std::string head = r.Side == TmrvOrderSide::Buy ? "Buy " : "Sell ";
    std::string out = head + value + " of " + r.Symbol;
    if (aDraft.BaseSize > 0)
      out += " (\u2248 " + ShowNumber(aDraft.BaseSize) + " " + BaseCurrencyOf(r.Symbol) + ")";
    return out + " market";
  }
  // "Buy 0.19998 ETH-USD limit 2500.25" -> "Buy 0.19998 ETH-USD (≈ 500.00 USD) limit 2500.25"
  const std::string after = ShowNumber(r.Size) + " " + r.Symbol;
  // Relies on `DescribeOrder` writing the size and the symbol side by side in this form. If they
  // are not found, the text is returned without the amount.
  const size_t at = text.find(after);
  if (at == std::string::npos)
    return text;
  return text.insert(at + after.size(), " (\u2248 " + value + ")");
}
