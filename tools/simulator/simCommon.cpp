/*
 * Shared basics: a fixed-point decimal held in one 64-bit integer, the clock, random ids and line
 * output. Amounts go from text to units in Parse, through integer arithmetic, and back in Text, so
 * no floating point touches them. Log builds a JSON line and hands it to Announce, whose lock
 * keeps lines from different threads apart.
 */
#include "simCommon.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace qdsim {

// Takes an optional sign, digits and an optional fraction: ".5" passes, while "5.", "1e5" and
// empty text fail. aOut is written only on success. "1.25" becomes one Scale, plus 2 tenths and 5
// hundredths of it.
bool TDec::Parse(const std::string &aText, TDec &aOut, bool *aTooFine) {
  if (aTooFine)
    *aTooFine = false;
  size_t i = 0;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '-' || aText[i] == '+')) {
    negative = aText[i] == '-';
    ++i;
  }
  const size_t intStart = i;
  __int128 units = 0;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') {
    units = units * 10 + (aText[i] - '0');
    // Tested after each digit, so that even a very long number cannot overflow the 128-bit total.
    if (units > static_cast<__int128>(INT64_MAX / Scale))
      return false; // far beyond any balance or price the simulator deals with
    ++i;
  }
  const size_t intDigits = i - intStart;
  units *= Scale;
  size_t fracDigits = 0;
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    int64_t place = Scale / 10;
    while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') {
      // Once place has dropped to 0, further digits are cut off, not rounded. Only a nonzero one
      // sets aTooFine, so trailing zeros do no harm.
      if (place > 0)
        units += (aText[i] - '0') * place;
      else if (aText[i] != '0' && aTooFine)
        *aTooFine = true;
      place /= 10;
      ++fracDigits;
      ++i;
    }
    if (fracDigits == 0)
      return false;
  }
  if (i != aText.size() || (intDigits == 0 && fracDigits == 0))
    return false;
  aOut.U = static_cast<int64_t>(negative ? -units : units);
  return true;
}

std::string TDec::Text(int aDecimals) const {
  // In 128 bits even the lowest 64-bit value can be negated.
  __int128 v = U;
  const bool negative = v < 0;
  if (negative)
    v = -v;
  int shownFraction = aDecimals > 10 ? 10 : aDecimals;
  __int128 divisor = 1;
  for (int k = shownFraction; k < 10; ++k)
    divisor *= 10;
  // For 2.345 at two decimals, v is 23450000000 and divisor 100000000; adding half the divisor and
  // dividing gives 235, shown as "2.35".
  __int128 scaled = (v + divisor / 2) / divisor; // half away from zero
  __int128 unit = 1;
  for (int k = 0; k < shownFraction; ++k)
    unit *= 10;
  const __int128 whole = scaled / unit;
  __int128 frac = scaled % unit;
  std::string wholeText;
  __int128 w = whole;
  do {
    wholeText.insert(wholeText.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
    w /= 10;
  } while (w > 0);
  // The sign depends on the rounded value, so -0.001 at two decimals is "0.00" and not "-0.00".
  std::string out = (negative && scaled != 0 ? "-" : "") + wholeText;
  if (aDecimals > 0) {
    std::string fracText(static_cast<size_t>(shownFraction), '0');
    for (int k = shownFraction - 1; k >= 0; --k) {
      fracText[static_cast<size_t>(k)] = static_cast<char>('0' + static_cast<int>(frac % 10));
      frac /= 10;
    }
    out += "." + fracText + std::string(static_cast<size_t>(aDecimals - shownFraction), '0');
  }
  return out;
}

// The raw product carries Scale twice, so one is divided out, rounding half away from zero. The
// result must fit 64 bits; CheckedMul tests for that.
TDec Mul(TDec a, TDec b) {
  __int128 p = static_cast<__int128>(a.U) * b.U;
  const bool negative = p < 0;
  if (negative)
    p = -p;
  p = (p + TDec::Scale / 2) / TDec::Scale;
  return TDec{static_cast<int64_t>(negative ? -p : p)};
}

// Cuts toward zero where Mul rounds: 2 / 3 gives 0.6666666666. The divisor must not be zero.
TDec Div(TDec a, TDec b) {
  return TDec{static_cast<int64_t>(static_cast<__int128>(a.U) * TDec::Scale / b.U)};
}

namespace {

bool Fits(__int128 aValue) {
  return aValue <= static_cast<__int128>(INT64_MAX) && aValue >= static_cast<__int128>(INT64_MIN);
}

} // namespace

bool CheckedMul(TDec a, TDec b, TDec &aOut) {
  __int128 p = static_cast<__int128>(a.U) * b.U; // |a.U * b.U| < 2^126: no overflow here
  const bool negative = p < 0;
  if (negative)
    p = -p;
  p = (p + TDec::Scale / 2) / TDec::Scale;
  if (!Fits(p))
    return false;
  aOut = TDec{static_cast<int64_t>(negative ? -p : p)};
  return true;
}

// Returns false for a zero divisor or a result beyond 64 bits, leaving aOut as it was.
bool CheckedDiv(TDec a, TDec b, TDec &aOut) {
  if (b.U == 0)
    return false;
  const __int128 q = static_cast<__int128>(a.U) * TDec::Scale / b.U;
  if (!Fits(q))
    return false;
  aOut = TDec{static_cast<int64_t>(q)};
  return true;
}

std::string IsoTime() {
  using namespace std::chrono;
  // One reading serves both the seconds and the microseconds, so they cannot come from different
  // moments.
  const auto now = system_clock::now();
  const auto secs = time_point_cast<seconds>(now);
  const auto micros = duration_cast<microseconds>(now - secs).count();
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long>(micros));
  return buf;
}

double EpochSeconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

std::string NewUuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex lock;
  uint64_t hi, lo;
  {
    // The generator is shared by all threads, and both draws are made under the lock.
    std::lock_guard<std::mutex> guard(lock);
    hi = rng();
    lo = rng();
  }
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; // RFC 4122 variant
  char buf[40];
  // The first three groups come from hi and the last two from lo.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

namespace {
// Created on first use, so output works even during the start-up of other static objects.
std::mutex &OutLock() {
  static std::mutex lock;
  return lock;
}
} // namespace

void Log(const TJson &aEvent) {
  TJson line = TJson::object();
  line["time"] = IsoTime();
  // An event with its own "time" replaces the one set above.
  for (auto it = aEvent.begin(); it != aEvent.end(); ++it)
    line[it.key()] = it.value();
  // Invalid UTF-8 is replaced, as the default handler would throw on it.
  Announce(line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

void Announce(const std::string &aLine) {
  std::lock_guard<std::mutex> guard(OutLock());
  std::fwrite(aLine.data(), 1, aLine.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line, so a reader on a pipe gets each line at once.
  std::fflush(stdout);
}

} // namespace qdsim
