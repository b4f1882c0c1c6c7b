// One deliberate press, one request: the guard every order and cancel button sits behind.
#pragma once

#include <cstdint>
#include <map>
#include <string>

/// What became of a press.
enum class TmrvPressVerdict {
  Send,     ///< a deliberate press: it may send
  Repeated, ///< the keyboard repeated a held key: never sends
  TooSoon   ///< the same button again within the interval of the press that sent
};

/// Decides which presses of a button may send. A press sends unless the keyboard repeated
/// it, or the same button's last press that sent lies within the interval (the desktop's
/// double-click interval) before it; the interval counts from that press, not from its
/// request or answer, and ignored presses do not stretch it. Buttons are told apart by any
/// number the caller gives them. Times are milliseconds of one steady clock. Not thread-safe.
class TmrvPressGuard {
public:
  explicit TmrvPressGuard(int aIntervalMs = 400) : FInterval(aIntervalMs) {}

  void SetInterval(int aIntervalMs) { FInterval = aIntervalMs; }
  int Interval() const { return FInterval; }

  /// Judges a press of button `aButton` at `aNowMs`; a press that may send starts the interval.
  TmrvPressVerdict Press(int aButton, int64_t aNowMs, bool aAutoRepeat = false);

  /// What the status area says of an ignored press: "ignored: pressed again within 0.4 s".
  std::string IgnoredText() const;

private:
  int FInterval;
  std::map<int, int64_t> FLastSent; // button -> time of its last press that sent
};

/// Whether a press at `aNowMs` of something opened at `aOpenedMs` is too early to count (a
/// confirmation ignores the keys and clicks of its first interval, so that one long Enter
/// cannot both open and confirm it).
inline bool PressTooEarly(int64_t aOpenedMs, int64_t aNowMs, int aIntervalMs) {
  return aNowMs - aOpenedMs < aIntervalMs;
}
