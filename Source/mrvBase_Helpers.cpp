#include "mrvBase_Helpers.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Significant digits of the decimal form a long double is rounded from. 18 digits identify
// an x87 extended value closely enough that binary noise (1.005 stored as 1.00499999...)
// does not decide a rounding the user reads as a tie.
constexpr int kSignificantDigits = 18;

// Adds one to a string of decimal digits, growing it on a carry out of the first digit.
void IncrementDigits(std::string &digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

} // namespace

std::string FormatFixed(long double aValue, int aDecimals) {
  if (aDecimals < 0)
    throw std::invalid_argument("FormatFixed: negative number of decimals");
  if (std::isnan(aValue))
    return "NAN";
  if (std::isinf(aValue))
    return aValue < 0 ? "-INF" : "INF";

  // d.ddddddddddddddddde[+-]x : the mantissa digits and the power of ten of the first one.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(aValue), std::chars_format::scientific,
                           kSignificantDigits - 1);
  std::string mantissa;
  const char *p = buf;
  for (; p != res.ptr && *p != 'e'; ++p)
    if (*p != '.')
      mantissa += *p;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);

  // The digits of |value| * 10^aDecimals as an integer: keep the digits left of the cut and
  // round on the first one dropped.
  const int keep = exponent + 1 + aDecimals;
  std::string digits;
  if (keep >= static_cast<int>(mantissa.size())) {
    digits = mantissa + std::string(keep - mantissa.size(), '0');
  } else {
    char firstDropped = keep >= 0 ? mantissa[keep] : '0';
    digits = keep > 0 ? mantissa.substr(0, keep) : std::string();
    if (firstDropped >= '5')
      IncrementDigits(digits);
  }
  if (digits.size() <= static_cast<size_t>(aDecimals))
    digits.insert(0, aDecimals + 1 - digits.size(), '0');

  std::string text = digits.substr(0, digits.size() - aDecimals);
  const size_t firstNonZero = text.find_first_not_of('0');
  text.erase(0, std::min(firstNonZero, text.size() - 1));
  if (aDecimals > 0)
    text += '.' + digits.substr(digits.size() - aDecimals);

  if (aValue < 0 && digits.find_first_not_of('0') != std::string::npos)
    text.insert(text.begin(), '-');
  return text;
}
