// The bar's colours: every coloured control paints both its background and its text from
// here, so that a style or a desktop theme never takes a meaning away or leaves text that
// cannot be read. Plain code: no Qt, tested by tables.
#pragma once

#include <cstdint>
#include <string>

/// A colour of the screen, 8 bits a channel (sRGB).
struct TQuickDeskRgb {
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TQuickDeskRgb &) const = default;
  /// "#rrggbb", for style sheets.
  std::string Hex() const;
};

/// What a coloured control says.
enum class TQuickDeskTone {
  Buy,         ///< a buy button
  Sell,        ///< a sell button
  InFlight,    ///< a button whose request is out
  PriceLive,   ///< the price box with a live price
  PriceStale,  ///< the price box with a stale price
  PriceManual, ///< the price box with a typed price
  Symbol,      ///< the symbol box
  FeedLive,    ///< the feed indicator: live
  FeedWaiting, ///< the feed indicator: connecting or reconnecting
  FeedStale,   ///< the feed indicator: connected, price stale
  FeedDown,    ///< the feed indicator: disconnected
  Problem,     ///< a status line or warning that reports a problem
  Cancel,      ///< the outline of "Cancel Orders" when only "Cancel" fits
  Neutral,     ///< a button that sends nothing ("Cancel Orders", an empty template)
  Entry,       ///< a box the user types into (the size)
  Gain,        ///< a display's text on the bar's background: a profit
  Loss,        ///< a display's text on the bar's background: a loss
  Muted,       ///< a display's text on the bar's background: not current (stale)
};

/// A background and the text on it.
struct TQuickDeskColours {
  TQuickDeskRgb Back, Text;
};

/// The colours of a tone on a light or a dark bar. Every pair has a contrast of at least
/// 4.5:1 (kQuickDeskMinContrast).
TQuickDeskColours QuickDeskColours(TQuickDeskTone aTone, bool aDark);

/// The relative luminance of a colour (0 black ... 1 white), as accessibility guidelines
/// define it.
double QuickDeskLuminance(TQuickDeskRgb aColour);
/// The contrast ratio of two colours (1 ... 21), in whichever order.
double QuickDeskContrast(TQuickDeskRgb aOne, TQuickDeskRgb aOther);
/// What text must reach against its background to be read.
constexpr double kQuickDeskMinContrast = 4.5;
/// Whether a window background is dark enough to call for the dark colours.
bool QuickDeskIsDark(TQuickDeskRgb aWindow);
