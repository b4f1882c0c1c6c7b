// Locale-independent number formatting shared by the library and the app.
#pragma once

#include <string>

/// `aValue` in fixed notation with exactly `aDecimals` digits after a "." (none when 0), at
/// least one digit before it, no grouping, a leading "-" only when the rounded result is not
/// zero. Rounds half away from zero on the value's 18-significant-digit decimal form, as an
/// extended-precision number is shown, so 1.005 gives "1.01". Never reads the locale.
/// Non-finite values give "NAN", "INF" or "-INF".
std::string FormatFixed(long double aValue, int aDecimals);
