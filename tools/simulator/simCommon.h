// Small shared pieces of the exchange simulator: fixed-point amounts, exchange time stamps,
// identifiers and the machine-readable log on standard output.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qdsim {

using TJson = nlohmann::ordered_json;

// An amount as the exchange handles it: a decimal with ten fractional digits, kept exact in an
// integer so that precision checks ("price is too accurate") never suffer from binary rounding.
struct TDec {
  static constexpr int64_t Scale = 10000000000; // 10^10
  int64_t U = 0;

  static TDec FromUnits(int64_t aUnits) { return TDec{aUnits}; }
  static TDec FromInt(int64_t aValue) { return TDec{aValue * Scale}; }
  // Parses "123", "0.5", "-1.25" (no exponent, no blanks). aTooFine is set when digits beyond the
  // tenth decimal are not zero. Returns false for anything that is not such a number.
  static bool Parse(const std::string &aText, TDec &aOut, bool *aTooFine = nullptr);

  bool IsMultipleOf(const TDec &aStep) const { return aStep.U > 0 && U % aStep.U == 0; }
  TDec FloorTo(const TDec &aStep) const { return TDec{U - U % aStep.U}; }
  // Text with exactly aDecimals fractional digits (rounded half away from zero below ten).
  std::string Text(int aDecimals) const;
  double ToDouble() const { return static_cast<double>(U) / static_cast<double>(Scale); }

  friend TDec operator+(TDec a, TDec b) { return TDec{a.U + b.U}; }
  friend TDec operator-(TDec a, TDec b) { return TDec{a.U - b.U}; }
  friend bool operator==(TDec a, TDec b) { return a.U == b.U; }
  friend auto operator<=>(TDec a, TDec b) { return a.U <=> b.U; }
};

// a * b, rounded half away from zero to ten decimals.
TDec Mul(TDec a, TDec b);
// a / b rounded down (toward zero) to ten decimals; b must not be zero.
TDec Div(TDec a, TDec b);
// The same, false when the result does not fit an amount: a client may send any size, and an
// order of absurd size must be refused like one the account cannot pay for, never wrap around.
bool CheckedMul(TDec a, TDec b, TDec &aOut);
bool CheckedDiv(TDec a, TDec b, TDec &aOut);

// The exchange's time stamps: "2026-12-15T04:28:45.123456Z".
std::string IsoTime();
// Seconds since 1970 with a fraction, from the system clock.
double EpochSeconds();
// A random version-4 UUID in lower case.
std::string NewUuid();

// Writes one JSON object as one line on standard output, with a "time" member first, and
// flushes, so that a test reading the pipe sees each event at once.
void Log(const TJson &aEvent);
// Writes one plain line (start-up announcements) and flushes.
void Announce(const std::string &aLine);

} // namespace qdsim
