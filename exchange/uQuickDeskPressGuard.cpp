/*
 * Judges presses against times remembered per button or key. TmrvPressGuard stores a time only for
 * presses it lets send, and Forget takes that back; TmrvKeyRepeat needs both Press and Release
 * events to know whether a key is held.
 */
#include "uQuickDeskPressGuard.h"

#include "uQuickDeskOrderRules.h"

TmrvPressVerdict TmrvPressGuard::Press(int aButton, int64_t aNowMs, bool aAutoRepeat) {
  if (aAutoRepeat)
    return TmrvPressVerdict::Repeated;
  auto last = FLastSent.find(aButton);
  // A clock that went back (it should not, being steady) never locks a button for good.
  if (last != FLastSent.end() && aNowMs >= last->second && aNowMs - last->second < FInterval)
    return TmrvPressVerdict::TooSoon;
  FLastSent[aButton] = aNowMs;
  return TmrvPressVerdict::Send;
}

void TmrvPressGuard::Forget(int aButton, int64_t aNowMs) {
  if (auto last = FLastSent.find(aButton); last != FLastSent.end() && last->second == aNowMs)
    FLastSent.erase(last);
}

std::string TmrvPressGuard::IgnoredText() const {
  return "ignored: pressed again within " + ShowNumber(FInterval / 1000.0L, 1) + " s";
}

bool TmrvKeyRepeat::Press(int aKey, uint64_t aTime, bool aFlagged) {
  TKey &key = FKeys[aKey];
  // Returns the stored verdict, since judging the event anew would find the key held and call a
  // first press a repeat.
  if (key.Seen && key.Held && key.PressedAt == aTime)
    return key.Repeat; // the same event again
  // Times are unsigned, so the order is tested before subtracting; an earlier aTime would wrap.
  const bool held = key.Held && aTime >= key.PressedAt && aTime - key.PressedAt < kHeldGapMs;
  const bool paired = key.Seen && !key.Held && key.ReleasedAt == aTime;
  key.Repeat = aFlagged || held || paired;
  key.Held = true;
  key.Seen = true;
  key.PressedAt = aTime;
  return key.Repeat;
}

void TmrvKeyRepeat::Release(int aKey, uint64_t aTime) {
  TKey &key = FKeys[aKey];
  key.Held = false;
  key.Seen = true;
  key.ReleasedAt = aTime;
}
