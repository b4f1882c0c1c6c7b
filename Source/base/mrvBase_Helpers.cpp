#include "mrvBase_Helpers.h"

#include "mrvBase_Classes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// ---- Date and time ----------------------------------------------------------------------

namespace {

// The local zone's offset from UTC (local minus UTC) at the given instant.
bool LocalOffsetAt(std::time_t aInstant, std::chrono::seconds &aOffset) {
  std::tm local{};
  if (localtime_r(&aInstant, &local) == nullptr)
    return false;
  aOffset = std::chrono::seconds(local.tm_gmtoff);
  return true;
}

} // namespace

std::string FormatLocalTimestamp(TmrvDateTime aValue, bool aCompact) {
  using namespace std::chrono;
  const auto day = floor<days>(aValue);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(aValue - day);
  char text[48];
  std::snprintf(text, sizeof text,
                aCompact ? "%04d%02u%02u%02ld%02ld%02lld%03lld"
                         : "%04d-%02u-%02u %02ld:%02ld:%02lld.%03lld",
                int(date.year()), unsigned(date.month()), unsigned(date.day()),
                long(time.hours().count()), long(time.minutes().count()),
                (long long)time.seconds().count(), (long long)time.subseconds().count());
  return text;
}

TmrvDateTime NowLocal() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  seconds offset{0};
  LocalOffsetAt(system_clock::to_time_t(now), offset);
  return TmrvDateTime(now.time_since_epoch() + offset);
}

std::string GetUnixTimestamp(TmrvDateTime aValue, bool aInputIsUTC) {
  using namespace std::chrono;
  const auto wholeLocal = floor<seconds>(aValue);
  const milliseconds fraction = aValue - wholeLocal; // 0..999, also before 1970
  long long utcSeconds = wholeLocal.time_since_epoch().count();
  if (!aInputIsUTC) {
    // mktime applies the zone rules of the given date; tm_isdst = -1 lets it decide whether
    // daylight saving was in force then.
    const auto day = floor<days>(wholeLocal);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{wholeLocal - day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(time.hours().count());
    tm.tm_min = static_cast<int>(time.minutes().count());
    tm.tm_sec = static_cast<int>(time.seconds().count());
    tm.tm_isdst = -1;
    tm.tm_wday = -1; // mktime sets it on success; -1 is a valid result, so this tells them apart
    const std::time_t converted = std::mktime(&tm);
    if (tm.tm_wday == -1)
      throw TmrvConvertError("Date-time out of range");
    utcSeconds = converted;
  }
  // Whole seconds of the distance from the epoch: the fraction is dropped towards zero, so
  // 0.999 s gives 0 and -0.5 s gives 0 as well.
  const long long totalMs = utcSeconds * 1000 + fraction.count();
  return std::to_string(totalMs / 1000);
}

std::string GetUnixTimestampNow() {
  using namespace std::chrono;
  return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string FormatUTCDateTime(TmrvDateTime aValue) {
  using namespace std::chrono;
  if (aValue.time_since_epoch().count() == 0)
    aValue = NowLocal();
  seconds offset{0};
  if (!LocalOffsetAt(std::time(nullptr), offset))
    throw TmrvException("Failed attempting to retrieve time zone information.");
  const sys_time<milliseconds> utc{aValue.time_since_epoch() - offset};
  const auto day = floor<days>(utc);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{utc - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string TrimBlanks(const std::string &aText) {
  return std::string(TrimmedView(aText, " \t"));
}

std::string_view TrimmedView(std::string_view aText, std::string_view aBlanks) {
  const size_t first = aText.find_first_not_of(aBlanks);
  if (first == std::string_view::npos)
    return {};
  return aText.substr(first, aText.find_last_not_of(aBlanks) - first + 1);
}

std::string LowerCase(std::string aText) {
  for (char &c : aText)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return aText;
}

bool SameText(std::string_view aLeft, std::string_view aRight) {
  return aLeft.size() == aRight.size() &&
         std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), [](char aX, char aY) {
           return std::tolower(static_cast<unsigned char>(aX)) ==
                  std::tolower(static_cast<unsigned char>(aY));
         });
}

bool StartsWithText(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

int32_t StrToInt(const std::string &aText) {
  if (aText.empty() || aText.size() > 10)
    throw TmrvConvertError("'" + aText + "' is not a valid integer value");
  int64_t v = 0;
  for (char c : aText) {
    if (c < '0' || c > '9')
      throw TmrvConvertError("'" + aText + "' is not a valid integer value");
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX)
    throw TmrvConvertError("'" + aText + "' is not a valid integer value");
  return int32_t(v);
}

std::string SystemErrorText(int aError) {
  char buffer[256];
  // The GNU form: the text may be a static one instead of the buffer.
  const char *text = ::strerror_r(aError, buffer, sizeof buffer);
  return std::string(text ? text : "Unknown error") + " (" + std::to_string(aError) + ")";
}
