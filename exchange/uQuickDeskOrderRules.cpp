/*
 * Puts orders on the product's grid, checks them against its rules and limits, and words orders,
 * answers and events for display. Nothing is kept between calls. The checks return an empty text
 * when nothing stands against the order, and a negative value or balance means unknown.
 * `RoundOrder` changes the request in place and belongs before `RulesRefusal`, which reports a
 * size that rounding brought to 0. Numbers come in through `ParseExchangeNumber` and go out
 * through `ShowNumber`.
 */
#include "uQuickDeskOrderRules.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"

std::string NewClientId() {
  unsigned char b[16];
  // Anything but 1 means the bytes are not random; an id made of them could repeat, so the caller
  // gets an exception instead.
  if (RAND_bytes(b, sizeof b) != 1)
    throw std::runtime_error("no random bytes for a client id");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 15];
  }
  return id;
}

long double RoundToIncrement(long double aValue, long double aIncrement, TmrvRounding aMode) {
  // Written as a negation so that a NaN increment also leaves the value alone.
  if (!(aIncrement > 0))
    return aValue;
  const long double steps = aValue / aIncrement;
  // Prices and sizes come from decimal text: 44990.5 / 0.01 may land a hair off 4499050.
  // Within a millionth of a step the value is on the grid and must not move a whole step.
  const long double nearest = std::round(steps);
  // At an increment of 0.01, 44990.507 is 4499050.7 steps: Down gives 4499050, Up and Nearest
  // 4499051. A half step goes away from zero with Nearest.
  long double whole;
  if (std::fabs(steps - nearest) < 1e-6L)
    whole = nearest;
  else if (aMode == TmrvRounding::Down)
    whole = std::floor(steps);
  else if (aMode == TmrvRounding::Up)
    whole = std::ceil(steps);
  else
    whole = nearest;
  return whole * aIncrement;
}

// Counts up to the last digit that is not 0: 0.01 is written "0.0100000000", with the point at 1
// and the last such digit at 3, which makes 2. For whole numbers the search stops at the point or
// before it, which makes 0.
int IncrementDecimals(long double aIncrement) {
  std::string text = FormatFixed(aIncrement, 10);
  const size_t point = text.find('.');
  if (point == std::string::npos)
    return 0;
  size_t last = text.find_last_not_of('0');
  return last <= point ? 0 : int(last - point);
}

TmrvStopDirection StopDirectionOf(TmrvOrderSide aSide, long double aStopPrice,
                                  long double aLastPrice, bool aHaveLast) {
  if (!aHaveLast)
    return aSide == TmrvOrderSide::Sell ? TmrvStopDirection::Below : TmrvStopDirection::AtOrAbove;
  // A stop equal to the last price counts as at or above it: with a last price of 100, 99 is below
  // and 100 is not.
  return aStopPrice < aLastPrice ? TmrvStopDirection::Below : TmrvStopDirection::AtOrAbove;
}

void RoundOrder(TmrvOrderRequest &aRequest, const TmrvProductRules &aRules, bool aDerivedLimit) {
  if (!aRules.Known)
    return;
  const bool limit =
      aRequest.Kind == TmrvOrderKind::Limit || aRequest.Kind == TmrvOrderKind::StopLimit;
  const bool stop =
      aRequest.Kind == TmrvOrderKind::Stop || aRequest.Kind == TmrvOrderKind::StopLimit;
  // With an increment of 0.01, a derived 44990.507 becomes 44990.50 for a buy and 44990.51 for a
  // sell.
  if (limit) {
    // A derived price rounds toward the passive side, so that rounding never makes the order
    // more aggressive than the template says; a typed price is only put on the grid.
    const TmrvRounding mode = !aDerivedLimit                        ? TmrvRounding::Nearest
                              : aRequest.Side == TmrvOrderSide::Buy ? TmrvRounding::Down
                                                                    : TmrvRounding::Up;
    aRequest.LimitPrice = RoundToIncrement(aRequest.LimitPrice, aRules.QuoteIncrement, mode);
  }
  if (stop)
    aRequest.StopPrice =
        RoundToIncrement(aRequest.StopPrice, aRules.QuoteIncrement, TmrvRounding::Nearest);
  // Down, so that an order never grows beyond what was asked: 0.0019 at 0.001 becomes 0.001. A
  // size under one increment becomes 0, which `RulesRefusal` then reports.
  aRequest.Size = RoundToIncrement(aRequest.Size, aRules.BaseIncrement, TmrvRounding::Down);
}

std::string RulesRefusal(const TmrvOrderRequest &aRequest, const TmrvProductRules &aRules) {
  // Unknown rules forbid nothing; the exchange has the last word.
  if (!aRules.Known)
    return {};
  const std::string &symbol = aRules.Symbol;
  // An empty status is taken as no objection; any text other than "online" stops the order.
  if (aRules.TradingDisabled || (!aRules.Status.empty() && aRules.Status != "online"))
    return symbol + " is not trading now";
  if (aRules.CancelOnly)
    return symbol + " accepts cancellations only";
  const bool market = aRequest.Kind == TmrvOrderKind::Market;
  if (market && aRules.LimitOnly)
    return symbol + " accepts limit orders only";
  if (market && aRules.PostOnly)
    return symbol + " accepts post-only limit orders only";
  if (aRequest.Size <= 0)
    return "the size rounds to 0 at the increment " + ShowNumber(aRules.BaseIncrement);
  return {};
}

std::string ShowNumber(long double aValue, int aMinDecimals) {
  std::string text = FormatFixed(aValue, 10);
  const size_t point = text.find('.');
  if (point == std::string::npos)
    return text;
  // Zeros go from the end, but not past the asked decimals: 44990.5 with two keeps "44990.50".
  // With none, 2 shrinks to "2." and then loses the point.
  size_t keep = text.size();
  while (keep > point + 1 + size_t(aMinDecimals) && text[keep - 1] == '0')
    --keep;
  if (keep == point + 1)
    --keep; // no lone "."
  return text.substr(0, keep);
}

namespace {

const char *KindText(TmrvOrderKind aKind) {
  switch (aKind) {
  case TmrvOrderKind::Market:
    return "market";
  case TmrvOrderKind::Limit:
    return "limit";
  case TmrvOrderKind::Stop:
    return "stop";
  // The same word as a plain stop: `DescribeOrder` puts "limit" between the two prices itself.
  case TmrvOrderKind::StopLimit:
    return "stop";
  }
  return "";
}

} // namespace

std::string DescribeOrder(const TmrvOrderRequest &aRequest, const TmrvProductRules &aRules) {
  // Two decimals stand in while the product's increment is unknown.
  const int priceDecimals = aRules.Known ? IncrementDecimals(aRules.QuoteIncrement) : 2;
  std::string text = aRequest.Side == TmrvOrderSide::Buy ? "Buy " : "Sell ";
  text += ShowNumber(aRequest.Size) + " " + aRequest.Symbol + " " + KindText(aRequest.Kind);
  if (aRequest.Kind == TmrvOrderKind::Stop || aRequest.Kind == TmrvOrderKind::StopLimit)
    text += " " + ShowNumber(aRequest.StopPrice, priceDecimals);
  if (aRequest.Kind == TmrvOrderKind::StopLimit)
    text += " limit";
  if (aRequest.Kind == TmrvOrderKind::Limit || aRequest.Kind == TmrvOrderKind::StopLimit)
    text += " " + ShowNumber(aRequest.LimitPrice, priceDecimals);
  return text;
}

std::string DescribeAnswer(const TmrvOrderAnswer &aAnswer) {
  switch (aAnswer.State) {
  case TmrvOrderState::Refused:
    return "refused: " + aAnswer.Message;
  case TmrvOrderState::NotPlaced:
    return "not placed";
  case TmrvOrderState::Unknown:
    return "state unknown: " + aAnswer.Message;
  case TmrvOrderState::Accepted:
    // A finished order is told by its reason, such as "filled", when there is one.
    if (aAnswer.Status == "done")
      return aAnswer.DoneReason.empty() ? "done" : aAnswer.DoneReason;
    if (aAnswer.Status == "active")
      return "stop waiting";
    if (aAnswer.Status.empty() || aAnswer.Status == "pending" || aAnswer.Status == "received")
      return "accepted";
    // Other statuses, "open" for one, show in the exchange's own word.
    return aAnswer.Status;
  }
  return {};
}

// `aValue` is written only on success, so a caller's starting value survives a bad text.
// `from_chars` ignores the locale, so the decimal sign is a point everywhere.
bool ParseExchangeNumber(std::string_view aText, long double &aValue) {
  long double value = 0;
  auto [end, ec] =
      std::from_chars(aText.data(), aText.data() + aText.size(), value, std::chars_format::fixed);
  // The whole text has to be used up: "1e5" stops at the "e" and " 1" fails at the space.
  // `from_chars` does accept "inf" and "nan", which the last test turns away.
  if (aText.empty() || ec != std::errc() || end != aText.data() + aText.size() ||
      !std::isfinite(value))
    return false;
  aValue = value;
  return true;
}

std::string DescribeEvent(const TmrvOrderEvent &aEvent) {
  // The exchange's own texts, shortened: "0.01000000" shows as "0.01", a price keeps two
  // decimals at least; text that is not a number shows as it came.
  auto number = [](const std::string &aText, int aMinDecimals) {
    long double value = 0;
    return ParseExchangeNumber(aText, value) ? ShowNumber(value, aMinDecimals) : aText;
  };
  switch (aEvent.Kind) {
  case TmrvOrderEventKind::Activated:
    return "stop waiting";
  case TmrvOrderEventKind::Received:
    return "received";
  case TmrvOrderEventKind::Open:
    return "open";
  case TmrvOrderEventKind::Match:
    return "filled " + number(aEvent.Size, 0) + " @ " + number(aEvent.Price, 2);
  case TmrvOrderEventKind::Done:
    // A filled order says just "done", as its match events have told the fills already.
    return aEvent.Reason == "filled" ? "done" : aEvent.Reason.empty() ? "done" : aEvent.Reason;
  }
  return {};
}

long double NumberMember(const TmrvJSON &aJson, const char *aName) {
  long double value = 0;
  // The result may be ignored because a failed parse leaves the 0 in place. A caller cannot tell a
  // missing member from a real 0.
  ParseExchangeNumber(JSONMember(aJson, aName), value);
  return value;
}

std::string PriceRefusal(long double aPrice, long double aMargin) {
  // A NaN price fails this test too and is refused.
  if (aPrice > 0)
    return {};
  std::string why = "price " + ShowNumber(aPrice) + " is not above 0";
  if (aMargin > 0)
    why += ": the margin " + ShowNumber(aMargin) + " is larger than the price";
  return why;
}

std::string LimitRefusal(const TmrvOrderRequest &aRequest, long double aValue,
                         const TmrvProductRules &aRules) {
  if (!aRules.Known)
    return {};
  // The size comes first because it needs no price. In each of these checks a limit of 0 counts as
  // no limit, and an order exactly at its limit passes.
  if (aRules.BaseMaxSize > 0 && aRequest.Size > aRules.BaseMaxSize)
    return "the size " + ShowNumber(aRequest.Size) + " is above the product's largest size " +
           ShowNumber(aRules.BaseMaxSize);
  if (aValue < 0)
    return {};
  const int decimals = IncrementDecimals(aRules.QuoteIncrement);
  const bool market = aRequest.Kind == TmrvOrderKind::Market;
  // A market order has to pass its own limit and then the general one below. The comparison takes
  // the value as it is; rounding to the increment serves only the text.
  if (market && aRules.MaxMarketFunds > 0 && aValue > aRules.MaxMarketFunds)
    return "the value " +
           ShowNumber(RoundToIncrement(aValue, aRules.QuoteIncrement, TmrvRounding::Nearest),
                      decimals) +
           " is above the product's largest market order " + ShowNumber(aRules.MaxMarketFunds);
  if (aRules.QuoteMaxSize > 0 && aValue > aRules.QuoteMaxSize)
    return "the value " +
           ShowNumber(RoundToIncrement(aValue, aRules.QuoteIncrement, TmrvRounding::Nearest),
                      decimals) +
           " is above the product's largest order value " + ShowNumber(aRules.QuoteMaxSize);
  return {};
}

// Taken by value because it is sorted here; the caller's list keeps its order. For 10, 20, 30 and
// 100 the middle pair gives (20 + 30) / 2 = 25.
long double MedianValue(std::vector<long double> aValues) {
  if (aValues.empty())
    return 0;
  std::sort(aValues.begin(), aValues.end());
  const size_t n = aValues.size();
  return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

long double AvailableForValue(const TmrvOrderRequest &aRequest, long double aValue,
                              const TmrvBalances &aBalances) {
  const bool buy = aRequest.Side == TmrvOrderSide::Buy;
  const TmrvBalance &funds = buy ? aBalances.Quote : aBalances.Base;
  long double have = 0;
  // Balances of another symbol are as good as none: the currencies may differ.
  if (aBalances.Symbol != aRequest.Symbol || !funds.Known ||
      !ParseExchangeNumber(funds.Available, have))
    return -1;
  if (buy)
    return have;
  // Value per unit times the balance: 2 available, with an order of 0.5 worth 22500, are worth 2 x
  // 45000 = 90000. A size of 0 would divide by zero, and a negative value is an unknown one.
  return aRequest.Size > 0 && aValue >= 0 ? have * (aValue / aRequest.Size) : -1;
}

// Gives one warning at most; the balance comes before the median.
std::string ValueWarning(long double aValue, const std::string &aCurrency,
                         const std::vector<long double> &aSessionValues, long double aAvailable) {
  if (aValue < 0)
    return {};
  if (aAvailable >= 0 && aValue > aAvailable)
    return "The value is more than the " + ShowNumber(aAvailable, 2) + " " + aCurrency +
           " available";
  const long double median = MedianValue(aSessionValues);
  // With no earlier orders the median is 0 and nothing is compared. With a median of 50 the
  // warning starts above 5000, not at it.
  if (median > 0 && aValue > 100 * median)
    return "The value is more than 100 times the median order of this session (" +
           ShowNumber(median, 2) + " " + aCurrency + ")";
  return {};
}
