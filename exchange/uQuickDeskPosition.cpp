/*
 * Keeps a session's fills as exact decimals and derives cash flow, P&L and break-even from them. A
 * value is a signed 128-bit count of 10^-18 units; multiplication and division work on unsigned
 * magnitudes and put the sign back at the end. Exchange fills arrive as text, are parsed, reduced
 * to the part of their order not counted before, and then go through AddFill, which updates the
 * running sums. An order's totals are stored only after AddFill accepts, so the two stay in step.
 */
#include "uQuickDeskPosition.h"

#include <ctime>
#include <stdexcept>

namespace {

using TU128 = unsigned __int128;

constexpr TU128 Scale() {
  TU128 s = 1;
  for (int i = 0; i < TmrvDecimal::Digits; ++i)
    s *= 10;
  return s;
}

constexpr TU128 kScale = Scale();
// Leaves out -2^127, so a magnitude that passes this limit fits with either sign.
constexpr TU128 kMaxMagnitude = (static_cast<TU128>(1) << 127) - 1;

// Negates in unsigned arithmetic, because negating the smallest __int128 as a signed value would
// overflow.
TU128 Magnitude(__int128 aUnits) {
  return aUnits < 0 ? static_cast<TU128>(0) - static_cast<TU128>(aUnits)
                    : static_cast<TU128>(aUnits);
}

__int128 Signed(TU128 aMagnitude, bool aNegative) {
  if (aMagnitude > kMaxMagnitude)
    throw std::overflow_error("decimal overflow");
  const __int128 v = static_cast<__int128>(aMagnitude);
  return aNegative ? -v : v;
}

TU128 MulChecked(TU128 a, TU128 b) {
  TU128 out;
  if (__builtin_mul_overflow(a, b, &out))
    throw std::overflow_error("decimal overflow");
  return out;
}

TU128 AddChecked(TU128 a, TU128 b) {
  TU128 out;
  if (__builtin_add_overflow(a, b, &out))
    throw std::overflow_error("decimal overflow");
  return out;
}

std::string DigitText(TU128 aValue) {
  if (aValue == 0)
    return "0";
  std::string out;
  while (aValue > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(aValue % 10)));
    aValue /= 10;
  }
  return out;
}

} // namespace

TmrvDecimal TmrvDecimal::FromInt(int64_t aValue) {
  return TmrvDecimal(static_cast<__int128>(aValue) * static_cast<__int128>(kScale));
}

std::optional<TmrvDecimal> TmrvDecimal::Parse(std::string_view aText) {
  size_t i = 0;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
    negative = aText[i++] == '-';
  TU128 whole = 0, fraction = 0;
  int digits = 0, fractionDigits = 0;
  for (; i < aText.size() && aText[i] >= '0' && aText[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + static_cast<unsigned>(aText[i] - '0');
    // Tested after each digit, so whole stays at or below about 1.7e20 and the next multiplication
    // by ten cannot wrap.
    if (whole > kMaxMagnitude / kScale)
      return std::nullopt;
  }
  if (i < aText.size() && aText[i] == '.') {
    for (++i; i < aText.size() && aText[i] >= '0' && aText[i] <= '9'; ++i) {
      if (fractionDigits < Digits) {
        fraction = fraction * 10 + static_cast<unsigned>(aText[i] - '0');
        ++fractionDigits;
      }
      ++digits;
    }
  }
  if (i != aText.size() || digits == 0)
    return std::nullopt;
  // Pads the fraction to 18 digits: "0.25" gives 25 after two digits, then sixteen multiplications
  // make it 25 × 10^16.
  for (int d = fractionDigits; d < Digits; ++d)
    fraction *= 10;
  return TmrvDecimal(Signed(whole * kScale + fraction, negative));
}

TmrvDecimal TmrvDecimal::FromText(std::string_view aText) {
  if (auto d = Parse(aText))
    return *d;
  throw std::invalid_argument("'" + std::string(aText) + "' is not a valid decimal");
}

std::string TmrvDecimal::Text(int aDecimals) const {
  if (aDecimals < 0)
    aDecimals = 0;
  if (aDecimals > Digits)
    aDecimals = Digits;
  TU128 m = Magnitude(FUnits);
  TU128 unit = 1;
  for (int i = aDecimals; i < Digits; ++i)
    unit *= 10;
  // For 1.005 at two decimals, unit is 10^16, and (1005 × 10^15 + 5 × 10^15) / 10^16 is 101, shown
  // as "1.01".
  m = (m + unit / 2) / unit; // half away from zero (on the magnitude)
  TU128 shown = 1;
  for (int i = 0; i < aDecimals; ++i)
    shown *= 10;
  // The sign depends on the rounded magnitude, so -0.004 at two decimals reads "0.00" and not
  // "-0.00".
  std::string out = (FUnits < 0 && m != 0 ? "-" : "") + DigitText(m / shown);
  if (aDecimals > 0) {
    std::string fraction = DigitText(m % shown);
    out += "." + std::string(static_cast<size_t>(aDecimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

std::string TmrvDecimal::Text() const {
  std::string out = Text(Digits);
  // The 18 decimals guarantee a point, which stops this loop before it reaches zeros of the whole
  // part: 100 is first cut to "100." and then to "100".
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.')
    out.pop_back();
  return out;
}

long double TmrvDecimal::ToLongDouble() const {
  const TU128 m = Magnitude(FUnits);
  const long double v = static_cast<long double>(m / kScale) +
                        static_cast<long double>(m % kScale) / static_cast<long double>(kScale);
  return FUnits < 0 ? -v : v;
}

TmrvDecimal operator+(TmrvDecimal a, TmrvDecimal b) {
  __int128 out;
  if (__builtin_add_overflow(a.FUnits, b.FUnits, &out))
    throw std::overflow_error("decimal overflow");
  return TmrvDecimal(out);
}

TmrvDecimal operator-(TmrvDecimal a, TmrvDecimal b) {
  __int128 out;
  if (__builtin_sub_overflow(a.FUnits, b.FUnits, &out))
    throw std::overflow_error("decimal overflow");
  return TmrvDecimal(out);
}

TmrvDecimal operator-(TmrvDecimal a) {
  return TmrvDecimal(0) - a;
}

TmrvDecimal operator*(TmrvDecimal a, TmrvDecimal b) {
  // (ah + al) × (bh + bl) in whole and fractional parts, so that no partial product needs
  // more than 128 bits while the result fits.
  const TU128 x = Magnitude(a.FUnits), y = Magnitude(b.FUnits);
  const TU128 xh = x / kScale, xl = x % kScale, yh = y / kScale, yl = y % kScale;
  TU128 m = MulChecked(MulChecked(xh, yh), kScale);
  m = AddChecked(m, MulChecked(xh, yl));
  m = AddChecked(m, MulChecked(xl, yh));
  // Only this term reaches below the last decimal, so the product is rounded once. xl * yl stays
  // under 10^36 and needs no check. For 1.5 × 2.25 the four terms are 2, 0.25, 1 and 0.125,
  // together 3.375.
  m = AddChecked(m, (xl * yl + kScale / 2) / kScale);
  return TmrvDecimal(Signed(m, (a.FUnits < 0) != (b.FUnits < 0)));
}

TmrvDecimal operator/(TmrvDecimal a, TmrvDecimal b) {
  if (b.FUnits == 0)
    throw std::domain_error("division by zero");
  const TU128 x = Magnitude(a.FUnits), y = Magnitude(b.FUnits);
  // Long division, one decimal digit at a time after the whole part, one more for rounding.
  TU128 q = x / y, r = x % y;
  for (int i = 0; i < TmrvDecimal::Digits + 1; ++i) {
    r = MulChecked(r, 10);
    q = AddChecked(MulChecked(q, 10), r / y);
    r %= y;
  }
  // q holds 19 decimals here; adding 5 and dropping the last one rounds it. For 2 / 3, nineteen
  // sixes become 0.666666666666666667.
  q = (q + 5) / 10;
  return TmrvDecimal(Signed(q, (a.FUnits < 0) != (b.FUnits < 0)));
}

// ---------------------------------------------------------------------------------------------

std::optional<TmrvFillSide> FillSideOf(std::string_view aText) {
  if (aText == "buy" || aText == "BUY")
    return TmrvFillSide::Buy;
  if (aText == "sell" || aText == "SELL")
    return TmrvFillSide::Sell;
  return std::nullopt;
}

TmrvFillSide MatchOwnSide(TmrvFillSide aMakerSide, bool aAccountIsTaker) {
  if (!aAccountIsTaker)
    return aMakerSide;
  return aMakerSide == TmrvFillSide::Buy ? TmrvFillSide::Sell : TmrvFillSide::Buy;
}

bool TmrvSessionPosition::AddFill(const TmrvFill &aFill) {
  if (FTradeIds.count(aFill.TradeId))
    return false;
  // Every figure first, so that an amount beyond the decimal's range changes nothing.
  const TmrvDecimal value = aFill.Size * aFill.Price;
  const bool buy = aFill.Side == TmrvFillSide::Buy;
  const TmrvDecimal bought = buy ? FBought + aFill.Size : FBought;
  const TmrvDecimal sold = buy ? FSold : FSold + aFill.Size;
  const TmrvDecimal cashFlow = (buy ? FCashFlow - value : FCashFlow + value) - aFill.Fee;
  const TmrvDecimal fees = FFees + aFill.Fee;
  // The insert may still throw on allocation, so it precedes the plain assignments; a failure
  // leaves the sums untouched.
  FTradeIds.insert(aFill.TradeId);
  FBought = bought;
  FSold = sold;
  FCashFlow = cashFlow;
  FFees = fees;
  return true;
}

// Forgets trade ids and order totals along with the sums, so a fill reported again afterwards
// counts as new.
void TmrvSessionPosition::Clear() {
  *this = TmrvSessionPosition();
}

TmrvDecimal TmrvSessionPosition::PnLAt(TmrvDecimal aPrice) const {
  return FCashFlow + NetPosition() * aPrice;
}

std::optional<TmrvDecimal> TmrvSessionPosition::BreakEven() const {
  const TmrvDecimal n = NetPosition();
  if (n.IsZero())
    return std::nullopt;
  // With 2 bought at 100 and a fee of 1, the cash flow is -201 and the result 201 / 2 = 100.5, so
  // fees are part of the break-even price.
  return -FCashFlow / n;
}

bool TmrvSessionPosition::AddExchangeFill(const TmrvExchangeFill &aFill) {
  // Amounts beyond the decimal's range count as no fill; the position stays as it was (every
  // figure is worked out before anything changes).
  try {
    return CountExchangeFill(aFill);
  } catch (const std::exception &) {
    return false;
  }
}

// Throws when an amount overflows, which AddExchangeFill turns into false. Without order totals
// the fill is counted as it stands, otherwise by how far its order has grown.
bool TmrvSessionPosition::CountExchangeFill(const TmrvExchangeFill &aFill) {
  const std::optional<TmrvDecimal> size = TmrvDecimal::Parse(aFill.Size);
  const std::optional<TmrvDecimal> price = TmrvDecimal::Parse(aFill.Price);
  const std::optional<TmrvDecimal> fee =
      aFill.Fee.empty() ? std::optional<TmrvDecimal>(TmrvDecimal()) : TmrvDecimal::Parse(aFill.Fee);
  if (!size || !price || !fee || aFill.Key.empty() || size->IsNegative() || size->IsZero())
    return false;
  const TmrvFillSide side =
      aFill.Side == TmrvOrderSide::Buy ? TmrvFillSide::Buy : TmrvFillSide::Sell;
  if (aFill.OrderFilled.empty())
    return AddFill({aFill.Key, side, *size, *price, *fee});
  const std::optional<TmrvDecimal> filled = TmrvDecimal::Parse(aFill.OrderFilled);
  const std::optional<TmrvDecimal> value = TmrvDecimal::Parse(aFill.OrderValue);
  const std::optional<TmrvDecimal> fees =
      aFill.OrderFees.empty() ? fee : TmrvDecimal::Parse(aFill.OrderFees);
  if (!filled || !value || !fees || Knows(aFill.Key))
    return false;
  const TOrderTotals after{*filled, *value, *fees};
  const auto it = FOrders.find(aFill.OrderId);
  // For an order not seen before, the totals ahead of this fill are derived: 4 filled in all with
  // a size of 1 means 3 were filled earlier and stay out.
  const TOrderTotals counted =
      it != FOrders.end()
          ? it->second
          : TOrderTotals{after.Filled - *size, after.Value - *size * *price, after.Fees - *fee};
  if (after.Filled <= counted.Filled)
    return false; // counted already, through another report of the same order
  const TmrvDecimal grown = after.Filled - counted.Filled;
  // grown can exceed aFill.Size, so the price is the average over the growth. If 1 filled for 100
  // was counted and the order now stands at 3 for 304, the part is 2 at 204 / 2 = 102. The test
  // above keeps grown above zero, so the division is defined.
  const TmrvFill part{aFill.Key, side, grown, (after.Value - counted.Value) / grown,
                      after.Fees - counted.Fees};
  if (!AddFill(part))
    return false;
  FOrders[aFill.OrderId] = after;
  return true;
}

std::optional<std::chrono::system_clock::time_point> ParseExchangeTime(std::string_view aText) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM); a space for the T is taken as well.
  auto digits = [&](size_t aAt, size_t aCount, int &aOut) {
    if (aAt + aCount > aText.size())
      return false;
    aOut = 0;
    for (size_t i = aAt; i < aAt + aCount; ++i) {
      if (aText[i] < '0' || aText[i] > '9')
        return false;
      aOut = aOut * 10 + (aText[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The length test comes first, as it makes the fixed positions up to 19 readable. Second 60 is
  // let through for leap seconds, and timegm carries it into the next minute.
  if (aText.size() < 20 || !digits(0, 4, year) || aText[4] != '-' || !digits(5, 2, month) ||
      aText[7] != '-' || !digits(8, 2, day) || (aText[10] != 'T' && aText[10] != ' ') ||
      !digits(11, 2, hour) || aText[13] != ':' || !digits(14, 2, minute) || aText[16] != ':' ||
      !digits(17, 2, second) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  size_t at = 19;
  long long micros = 0;
  if (aText[at] == '.') {
    long long scale = 100000;
    ++at;
    const size_t first = at;
    for (; at < aText.size() && aText[at] >= '0' && aText[at] <= '9'; ++at)
      if (scale > 0) {
        // The first digit weighs 100000 microseconds, the sixth 1; then scale reaches 0 and
        // further digits are skipped, so ".123456789" gives 123456.
        micros += (aText[at] - '0') * scale;
        scale /= 10;
      }
    if (at == first)
      return std::nullopt;
  }
  long offset = 0;
  if (at + 1 == aText.size() && (aText[at] == 'Z' || aText[at] == 'z')) {
  } else if (at + 6 == aText.size() && (aText[at] == '+' || aText[at] == '-') &&
             aText[at + 3] == ':') {
    int h, m;
    if (!digits(at + 1, 2, h) || !digits(at + 4, 2, m) || h > 23 || m > 59)
      return std::nullopt;
    offset = (h * 60L + m) * 60L * (aText[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the local time zone. The offset is then subtracted:
  // 10:30 at +01:00 is 09:30 UTC.
  const std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset) + std::chrono::microseconds(micros);
}
