/*
 * Converts between text and long double with "." as the decimal separator. Parsing trims blanks,
 * checks the grammar by hand and only then lets from_chars compute the value, and each rejection
 * goes through one raising helper. Formatting either takes a fixed number of decimals from a mask
 * or starts from the shortest exact text and pads it.
 */
#include "uQuickDeskHelpers.h"

#include <charconv>
#include <cmath>

#include "mrvBase_Helpers.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

[[noreturn]] void RaiseNotANumber(std::string_view aText) {
  throw TmrvConvertError("'" + std::string(aText) + "' is not a valid floating point value");
}

} // namespace

long double StrToFloatDot(std::string_view aText) {
  // The trimmed view is separate so that errors still quote aText with its blanks.
  std::string_view s = aText;
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);

  // Check the grammar ourselves: from_chars alone would take "inf", "nan" and hex forms.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." or "-" leaves zero
  // and raises.
  size_t digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i)
    ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && IsDigit(s[i]); ++i)
      ++digits;
  if (digits == 0)
    RaiseNotANumber(aText);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    size_t expDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i)
      ++expDigits;
    if (expDigits == 0)
      RaiseNotANumber(aText);
  }
  if (i != s.size())
    RaiseNotANumber(aText);

  // from_chars takes no "+" and is independent of the locale.
  const bool plus = s.front() == '+';
  long double value = 0;
  auto [end, ec] = std::from_chars(s.data() + plus, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
    RaiseNotANumber(aText);
  return value;
}

std::string FormatFloatDot(long double aValue, std::string_view aMask) {
  const size_t point = aMask.find('.');
  // Only the length after the point counts: "0.00" has size 4 and point 1, giving 2.
  const int decimals = point == std::string_view::npos ? 0 : int(aMask.size() - point - 1);
  return FormatFixed(aValue, decimals);
}

std::string FormatExactDot(long double aValue, int aMinDecimals) {
  // The shortest fixed text that reads back as the same long double.
  char buffer[128];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
  // Fixed text longer than the buffer ends here, such as 1e200 with its 201 digits.
  if (ec != std::errc())
    return FormatFixed(aValue, aMinDecimals);
  std::string text(buffer, end);
  size_t point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  // For 2.5 and a minimum of 2, point is 1 and decimals 1, so one zero makes "2.50".
  const size_t decimals = text.size() - point - 1;
  if (decimals < size_t(aMinDecimals))
    text.append(size_t(aMinDecimals) - decimals, '0');
  if (text.back() == '.')
    text.pop_back();
  if (text == "-0" || text.rfind("-0.", 0) == 0) {
    // A nonzero digit keeps the sign: "-0.05" stays, "-0.00" loses it.
    bool allZero = text.find_first_not_of("-0.") == std::string::npos;
    if (allZero)
      text.erase(0, 1); // no "-0.00"
  }
  return text;
}
