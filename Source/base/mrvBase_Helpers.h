// Locale-independent number formatting and date-time helpers shared by the library and the app.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// `aValue` in fixed notation with exactly `aDecimals` digits after a "." (none when 0), at
/// least one digit before it, no grouping, a leading "-" only when the rounded result is not
/// zero. Rounds half away from zero on the value's 18-significant-digit decimal form, as an
/// extended-precision number is shown, so 1.005 gives "1.01". Never reads the locale.
/// Non-finite values give "NAN", "INF" or "-INF".
std::string FormatFixed(long double aValue, int aDecimals);

/// A wall-clock date and time as the user's clock shows it, with no zone attached, to the
/// millisecond. The zero value (1970-01-01 00:00:00.000 local) stands for "not given" where a
/// helper says so.
using TmrvDateTime = std::chrono::local_time<std::chrono::milliseconds>;

/// The current local wall-clock time.
TmrvDateTime NowLocal();

/// `aValue` as "yyyy-mm-dd hh:nn:ss.zzz" (log stamps), or with `aCompact` as
/// "yyyymmddhhnnsszzz" (digits only).
std::string FormatLocalTimestamp(TmrvDateTime aValue, bool aCompact = false);

/// Decimal text of the whole seconds from 1970-01-01T00:00:00Z to `aValue`, the fraction
/// dropped towards zero ("-" only for instants before 1970). `aValue` is local time converted
/// with the zone rules in force on that date (daylight saving included), or UTC when
/// `aInputIsUTC` is set.
std::string GetUnixTimestamp(TmrvDateTime aValue, bool aInputIsUTC = false);

/// Decimal text of the current whole seconds since 1970-01-01T00:00:00Z, read from the system
/// clock directly: no trip through local time, so no ambiguity in the hour that repeats when
/// daylight saving ends.
std::string GetUnixTimestampNow();

/// `aValue` (local time; the zero value means now) as UTC in the form yyyymmddThhnnssZ, for
/// example 20210525T120000Z. The local zone's offset in force at the moment of the call is
/// used for every date. Raises TmrvException "Failed attempting to retrieve time zone
/// information." when the system cannot report its zone.
std::string FormatUTCDateTime(TmrvDateTime aValue);

/// `aText` without the blanks and tabs at either end.
std::string TrimBlanks(const std::string &aText);

/// `aText` without the characters of `aBlanks` (blanks, tabs and line ends unless given) at
/// either end; a view into `aText`.
std::string_view TrimmedView(std::string_view aText, std::string_view aBlanks = " \t\r\n");

/// `aText` with the ASCII letters in lower case (what header names and tokens compare by).
std::string LowerCase(std::string aText);

/// Whether two texts are equal when ASCII letters are compared without regard to case.
bool SameText(std::string_view aLeft, std::string_view aRight);

/// Whether `aText` begins with `aPrefix`, ASCII letters compared without regard to case.
bool StartsWithText(std::string_view aText, std::string_view aPrefix);

/// A decimal integer of at most ten digits, no sign, up to 2147483647; else raises
/// TmrvConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string &aText);

/// A system error as Linux words and its number, for example "Connection refused (111)".
std::string SystemErrorText(int aError);
