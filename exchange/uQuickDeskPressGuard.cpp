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

std::string TmrvPressGuard::IgnoredText() const {
  return "ignored: pressed again within " + ShowNumber(FInterval / 1000.0L, 1) + " s";
}
