// Number parsing and formatting of the app that never depend on the user's locale.
#pragma once

#include <string>
#include <string_view>

#include "mrvBase_Classes.h"

/// The number written in `aText` with "." as decimal separator: an optional sign, digits with
/// an optional fraction (".5" and "5." included) and an optional exponent; blanks around it
/// are allowed, thousands separators and any other text are not. Raises `TmrvConvertError`
/// "'<text>' is not a valid floating point value" otherwise, and for values out of range.
long double StrToFloatDot(std::string_view aText);

/// `aValue` formatted by a number mask of the form "0", "0.0", "0.00", ...: as many decimals
/// as the mask has digits after its ".", "." as separator, no grouping, halves away from zero.
std::string FormatFloatDot(long double aValue, std::string_view aMask);

/// `aValue` with as many decimals as it needs to read back as the same number, and at least
/// `aMinDecimals`; "." as separator, no exponent, no grouping (0.0005 -> "0.0005", 10 ->
/// "10.00" for two).
std::string FormatExactDot(long double aValue, int aMinDecimals);
