/*
 * Maps the meaning of a control and the bar's light or dark mode to a fixed background and text
 * pair, and measures how readable such a pair is. The table is a plain switch over packed 0xRRGGBB
 * literals and looks at no style or theme. The measuring half builds up in steps: a channel is
 * made linear, three channels give a luminance, and two luminances give a contrast ratio. The
 * table never calls the measuring half, so an edited colour is not checked at run time. No state
 * is kept, so calls may come in any order.
 */
#include "uQuickDeskColours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string TQuickDeskRgb::Hex() const {
  // Exactly "#", six hex digits and the terminating null.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", R, G, B);
  return text;
}

namespace {

// Each cast keeps only the low 8 bits, so 0x0f5c2a gives R 0x0f, G 0x5c and B 0x2a.
constexpr TQuickDeskRgb Rgb(std::uint32_t aValue) {
  return {static_cast<std::uint8_t>(aValue >> 16), static_cast<std::uint8_t>(aValue >> 8),
          static_cast<std::uint8_t>(aValue)};
}

double Linear(std::uint8_t aChannel) {
  const double c = aChannel / 255.0;
  // Channels 0 to 10 take the straight piece (10 / 255 is about 0.039), 11 and up the power curve.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

TQuickDeskColours QuickDeskColours(TQuickDeskTone aTone, bool aDark) {
  // The buttons keep their colours on a dark bar: deep enough for white text, and distinct
  // from a dark window around them by their hue. The boxes and the indicator turn dark with
  // light text, keeping their hue.
  switch (aTone) {
  case TQuickDeskTone::Buy:
    return {Rgb(0x0f5c2a), Rgb(0xffffff)};
  case TQuickDeskTone::Sell:
    return {Rgb(0x9c1c16), Rgb(0xffffff)};
  // The same pair in both modes, but with dark text, as the yellow is too light for white.
  case TQuickDeskTone::InFlight:
    return {Rgb(0xffd966), Rgb(0x1f1a00)};
  case TQuickDeskTone::PriceLive:
    return aDark ? TQuickDeskColours{Rgb(0x1e4d2b), Rgb(0xe6f4ea)}
                 : TQuickDeskColours{Rgb(0xc0dcc0), Rgb(0x0b2e13)};
  case TQuickDeskTone::PriceStale:
    return aDark ? TQuickDeskColours{Rgb(0x3a3a3a), Rgb(0xb8b8b8)}
                 : TQuickDeskColours{Rgb(0xe0e0e0), Rgb(0x595959)};
  case TQuickDeskTone::PriceManual:
    return aDark ? TQuickDeskColours{Rgb(0x4d3d00), Rgb(0xfff2cc)}
                 : TQuickDeskColours{Rgb(0xfff2cc), Rgb(0x3d2e00)};
  case TQuickDeskTone::Symbol:
    return aDark ? TQuickDeskColours{Rgb(0x2b2b2b), Rgb(0xf0f0f0)}
                 : TQuickDeskColours{Rgb(0xfffbf0), Rgb(0x1a1a1a)};
  case TQuickDeskTone::FeedLive:
    return aDark ? TQuickDeskColours{Rgb(0x1e4d2b), Rgb(0xb7e4c1)}
                 : TQuickDeskColours{Rgb(0xd7eedb), Rgb(0x0f5323)};
  case TQuickDeskTone::FeedWaiting:
    return aDark ? TQuickDeskColours{Rgb(0x4d3d00), Rgb(0xffe08a)}
                 : TQuickDeskColours{Rgb(0xffe8a3), Rgb(0x4a3500)};
  case TQuickDeskTone::FeedStale:
    return aDark ? TQuickDeskColours{Rgb(0x3a3a3a), Rgb(0xc8c8c8)}
                 : TQuickDeskColours{Rgb(0xe0e0e0), Rgb(0x4d4d4d)};
  case TQuickDeskTone::FeedDown:
  case TQuickDeskTone::Problem:
    return aDark ? TQuickDeskColours{Rgb(0x5c1a1a), Rgb(0xffd6d6)}
                 : TQuickDeskColours{Rgb(0xfde8e8), Rgb(0x8a1111)};
  case TQuickDeskTone::Neutral:
    // Not the style's: some dim an inactive window's text below what can be read.
    return aDark ? TQuickDeskColours{Rgb(0x353535), Rgb(0xeeeeec)}
                 : TQuickDeskColours{Rgb(0xefefef), Rgb(0x1a1a1a)};
  case TQuickDeskTone::Entry:
    return aDark ? TQuickDeskColours{Rgb(0x2a2a2a), Rgb(0xeeeeec)}
                 : TQuickDeskColours{Rgb(0xffffff), Rgb(0x000000)};
  // The displays' texts stand on the bar's own background, the same as Neutral's.
  case TQuickDeskTone::Gain:
    return aDark ? TQuickDeskColours{Rgb(0x353535), Rgb(0x7ee08a)}
                 : TQuickDeskColours{Rgb(0xefefef), Rgb(0x0b6623)};
  case TQuickDeskTone::Loss:
    return aDark ? TQuickDeskColours{Rgb(0x353535), Rgb(0xff9a8f)}
                 : TQuickDeskColours{Rgb(0xefefef), Rgb(0xa3160e)};
  case TQuickDeskTone::Muted:
    return aDark ? TQuickDeskColours{Rgb(0x353535), Rgb(0xa8a8a8)}
                 : TQuickDeskColours{Rgb(0xefefef), Rgb(0x5e5e5e)};
  case TQuickDeskTone::Cancel:
    return aDark ? TQuickDeskColours{Rgb(0x2b2b2b), Rgb(0xff8a80)}
                 : TQuickDeskColours{Rgb(0xffffff), Rgb(0xb3261e)};
  }
  // Reached only by a value that is no enumerator, since every tone returns above.
  return {Rgb(0xffffff), Rgb(0x000000)};
}

double QuickDeskLuminance(TQuickDeskRgb aColour) {
  // The weights add up to 1, so white gives 1 and a grey gives its channel's linear value.
  return 0.2126 * Linear(aColour.R) + 0.7152 * Linear(aColour.G) + 0.0722 * Linear(aColour.B);
}

double QuickDeskContrast(TQuickDeskRgb aOne, TQuickDeskRgb aOther) {
  const double a = QuickDeskLuminance(aOne), b = QuickDeskLuminance(aOther);
  // Putting the lighter colour on top makes the order of arguments irrelevant. The 0.05 keeps
  // black from dividing by zero: white on black is 1.05 / 0.05 = 21, equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool QuickDeskIsDark(TQuickDeskRgb aWindow) {
  // Among greys the limit falls between 0x757575 (about 0.178, dark) and 0x767676 (about 0.181,
  // light).
  return QuickDeskLuminance(aWindow) < 0.18;
}
