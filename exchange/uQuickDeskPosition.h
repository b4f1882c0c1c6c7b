// Where the session stands in one product: the fills since the login, deduplicated by trade
// id, and the figures a trader can check by hand from them (net position, cash flow, P&L at
// a price, break-even), in exact decimal arithmetic. Plain code, no Qt, no locks: the owner
// serialises access.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "uQuickDeskExchange.h"

/// A signed decimal with 18 fractional digits, kept exact in a 128-bit integer (about
/// ±1.7e20 whole units), so that amounts read from the exchange's decimal strings add up to
/// the cent without binary rounding.
class TmrvDecimal {
public:
  static constexpr int Digits = 18;

  TmrvDecimal() = default;
  static TmrvDecimal FromInt(int64_t aValue);
  /// Reads "123", "-0.5", "+45000.50", ".5", "5."; digits beyond the 18th decimal are cut
  /// off toward zero. Nothing else (blanks, exponents, commas, overflow) is a number.
  static std::optional<TmrvDecimal> Parse(std::string_view aText);
  /// `Parse` that raises `std::invalid_argument` on a text that is not a number.
  static TmrvDecimal FromText(std::string_view aText);

  /// Exactly `aDecimals` fractional digits (0..18), rounded half away from zero.
  std::string Text(int aDecimals) const;
  /// The shortest text that is exact: no trailing zeros, no trailing point.
  std::string Text() const;
  long double ToLongDouble() const;

  bool IsZero() const { return FUnits == 0; }
  bool IsNegative() const { return FUnits < 0; }

  friend TmrvDecimal operator+(TmrvDecimal a, TmrvDecimal b);
  friend TmrvDecimal operator-(TmrvDecimal a, TmrvDecimal b);
  friend TmrvDecimal operator-(TmrvDecimal a);
  /// Rounded half away from zero to 18 decimals.
  friend TmrvDecimal operator*(TmrvDecimal a, TmrvDecimal b);
  /// Rounded half away from zero to 18 decimals; raises `std::domain_error` for b == 0.
  friend TmrvDecimal operator/(TmrvDecimal a, TmrvDecimal b);
  TmrvDecimal &operator+=(TmrvDecimal b) { return *this = *this + b; }
  TmrvDecimal &operator-=(TmrvDecimal b) { return *this = *this - b; }
  friend bool operator==(TmrvDecimal a, TmrvDecimal b) { return a.FUnits == b.FUnits; }
  friend auto operator<=>(TmrvDecimal a, TmrvDecimal b) { return a.FUnits <=> b.FUnits; }

private:
  explicit TmrvDecimal(__int128 aUnits) : FUnits(aUnits) {}
  __int128 FUnits = 0; // value × 10^18
};

enum class TmrvFillSide { Buy, Sell };

/// A side in the exchange's words: "buy"/"sell" (Exchange) or "BUY"/"SELL" (Advanced Trade).
std::optional<TmrvFillSide> FillSideOf(std::string_view aText);

/// The account's own side in a match of the Exchange feed, whose `side` is the maker order's:
/// when the account's order is the taker it traded the other way.
TmrvFillSide MatchOwnSide(TmrvFillSide aMakerSide, bool aAccountIsTaker);

/// An exchange's RFC 3339 time: "2024-01-15T10:30:00Z", with fractions of a second and
/// with an offset ("+01:00") as well; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseExchangeTime(std::string_view aText);

/// One fill of the bar's product: the account's own side (for a feed match where the
/// account was the taker, the opposite of the message's maker side), size in the base
/// currency, fee in the quote currency.
struct TmrvFill {
  std::string TradeId;
  TmrvFillSide Side = TmrvFillSide::Buy;
  TmrvDecimal Size, Price, Fee;
};

/// The session's position in one product, built from its fills:
///   net position  N = Σ buy size − Σ sell size
///   cash flow     C = Σ sell size × price − Σ buy size × price − Σ fees
///   P&L at P        = C + N × P
///   break-even      = −C / N (only while N ≠ 0)
class TmrvSessionPosition {
public:
  /// Counts the fill once: false (and nothing changes) when its trade id was seen before,
  /// whether it came from the feed or from a REST listing.
  bool AddFill(const TmrvFill &aFill);
  /// A fill as an exchange client reports it (REST or feed), counted once by its `Key`. One
  /// that carries its order's totals after it (Advanced Trade) counts only the part of its
  /// order beyond what was counted of that order before: so a feed update that batched two
  /// trades and the two REST fills of them count once, whichever comes first; the first fill
  /// seen of an order starts from the order's totals before it (fills before the login stay
  /// out). False when nothing new was counted, or when its numbers are not numbers.
  bool AddExchangeFill(const TmrvExchangeFill &aFill);
  bool Knows(const std::string &aTradeId) const { return FTradeIds.count(aTradeId) > 0; }
  void Clear();

  TmrvDecimal NetPosition() const { return FBought - FSold; }
  TmrvDecimal CashFlow() const { return FCashFlow; }
  TmrvDecimal Fees() const { return FFees; }
  TmrvDecimal BoughtSize() const { return FBought; }
  TmrvDecimal SoldSize() const { return FSold; }
  size_t FillCount() const { return FTradeIds.size(); }
  TmrvDecimal PnLAt(TmrvDecimal aPrice) const;
  /// The price at which the P&L is zero; nothing while the position is flat.
  std::optional<TmrvDecimal> BreakEven() const;

private:
  bool CountExchangeFill(const TmrvExchangeFill &aFill);

  struct TOrderTotals {
    TmrvDecimal Filled, Value, Fees;
  };
  std::set<std::string> FTradeIds;
  std::map<std::string, TOrderTotals> FOrders; // order id -> what was counted of it
  TmrvDecimal FBought, FSold, FCashFlow, FFees;
};
