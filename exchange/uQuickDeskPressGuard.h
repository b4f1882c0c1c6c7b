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

  /// The press of `aButton` at `aNowMs` sent nothing after all (refused before anything went
  /// out): it does not hold back the next press. A later press that sent stays.
  void Forget(int aButton, int64_t aNowMs);

  /// What the status area says of an ignored press: "ignored: pressed again within 0.4 s".
  std::string IgnoredText() const;

private:
  int FInterval;
  std::map<int, int64_t> FLastSent; // button -> time of its last press that sent
};

/// Tells the keyboard's repeats of a held key from new presses, by the window system's key
/// events: a press of a key that is still held (no release since, at most a second ago:
/// detectable auto-repeat), or one at the very time of the key's last release (X without
/// detectable auto-repeat sends a release and a press of the same time), or one the window
/// system flagged itself. A release that never came holds a key for at most a second of
/// silence. One event seen several times (as it travels up the widgets) counts once. Times
/// are the events' own milliseconds. Not thread-safe.
class TmrvKeyRepeat {
public:
  static constexpr uint64_t kHeldGapMs = 1000;
  /// A press of `aKey` at `aTime`: whether it is a repeat.
  bool Press(int aKey, uint64_t aTime, bool aFlagged = false);
  void Release(int aKey, uint64_t aTime);

private:
  struct TKey {
    bool Held = false;
    bool Repeat = false; // the verdict on the last press
    uint64_t PressedAt = 0, ReleasedAt = 0;
    bool Seen = false;
  };
  std::map<int, TKey> FKeys;
};

/// Whether a press at `aNowMs` of something opened at `aOpenedMs` is too early to count (a
/// confirmation ignores the keys and clicks of its first interval, so that one long Enter
/// cannot both open and confirm it).
inline bool PressTooEarly(int64_t aOpenedMs, int64_t aNowMs, int aIntervalMs) {
  return aNowMs - aOpenedMs < aIntervalMs;
}
