#include "uQuickDeskPosition.h"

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
constexpr TU128 kMaxMagnitude = (static_cast<TU128>(1) << 127) - 1;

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
  m = (m + unit / 2) / unit; // half away from zero (on the magnitude)
  TU128 shown = 1;
  for (int i = 0; i < aDecimals; ++i)
    shown *= 10;
  std::string out = (FUnits < 0 && m != 0 ? "-" : "") + DigitText(m / shown);
  if (aDecimals > 0) {
    std::string fraction = DigitText(m % shown);
    out += "." + std::string(static_cast<size_t>(aDecimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

std::string TmrvDecimal::Text() const {
  std::string out = Text(Digits);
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
  if (!FTradeIds.insert(aFill.TradeId).second)
    return false;
  const TmrvDecimal value = aFill.Size * aFill.Price;
  if (aFill.Side == TmrvFillSide::Buy) {
    FBought += aFill.Size;
    FCashFlow -= value;
  } else {
    FSold += aFill.Size;
    FCashFlow += value;
  }
  FCashFlow -= aFill.Fee;
  FFees += aFill.Fee;
  return true;
}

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
  return -FCashFlow / n;
}
