// The bar's colours: the contrast function against known figures, and every tone's text
// readable on its background, light and dark.
#include <gtest/gtest.h>

#include "uQuickDeskColours.h"

namespace {

struct TContrastCase {
  TQuickDeskRgb A, B;
  double Ratio;
};

TEST(Colours, ContrastMatchesKnownFigures) {
  const TContrastCase cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},          // the extremes
      {{255, 255, 255}, {255, 255, 255}, 1.0},     // same colour
      {{255, 255, 255}, {0x77, 0x77, 0x77}, 4.48}, // the classic grey just under 4.5
      {{255, 255, 255}, {0x76, 0x76, 0x76}, 4.54}, // ... and just over
      {{255, 255, 255}, {0xff, 0xd9, 0x66}, 1.37}, // white on the old in-flight amber
      {{255, 255, 255}, {0x00, 0x80, 0x00}, 5.14}, // white on pure green 128
      {{0xff, 0, 0}, {255, 255, 255}, 4.0},        // pure red and white
  };
  for (const TContrastCase &c : cases) {
    EXPECT_NEAR(QuickDeskContrast(c.A, c.B), c.Ratio, 0.01) << c.A.Hex() << " on " << c.B.Hex();
    EXPECT_DOUBLE_EQ(QuickDeskContrast(c.A, c.B), QuickDeskContrast(c.B, c.A));
  }
}

TEST(Colours, EveryToneIsReadableLightAndDark) {
  const TQuickDeskTone tones[] = {
      TQuickDeskTone::Buy,       TQuickDeskTone::Sell,       TQuickDeskTone::InFlight,
      TQuickDeskTone::PriceLive, TQuickDeskTone::PriceStale, TQuickDeskTone::PriceManual,
      TQuickDeskTone::Symbol,    TQuickDeskTone::FeedLive,   TQuickDeskTone::FeedWaiting,
      TQuickDeskTone::FeedStale, TQuickDeskTone::FeedDown,   TQuickDeskTone::Problem,
      TQuickDeskTone::Cancel,    TQuickDeskTone::Neutral,    TQuickDeskTone::Entry,
      TQuickDeskTone::Gain,      TQuickDeskTone::Loss,       TQuickDeskTone::Muted};
  for (bool dark : {false, true})
    for (TQuickDeskTone tone : tones) {
      const TQuickDeskColours c = QuickDeskColours(tone, dark);
      EXPECT_GE(QuickDeskContrast(c.Back, c.Text), kQuickDeskMinContrast)
          << "tone " << static_cast<int>(tone) << (dark ? " dark" : " light") << ": "
          << c.Text.Hex() << " on " << c.Back.Hex();
    }
}

TEST(Colours, DarkTonesAreDarkAndKeepTheirMeaning) {
  // A dark bar's boxes are dark behind light text; buy and sell stay apart from each other.
  for (TQuickDeskTone tone :
       {TQuickDeskTone::PriceLive, TQuickDeskTone::PriceStale, TQuickDeskTone::PriceManual,
        TQuickDeskTone::Symbol, TQuickDeskTone::FeedLive, TQuickDeskTone::FeedDown}) {
    const TQuickDeskColours c = QuickDeskColours(tone, true);
    EXPECT_LT(QuickDeskLuminance(c.Back), QuickDeskLuminance(c.Text));
    EXPECT_TRUE(QuickDeskIsDark(c.Back)) << c.Back.Hex();
  }
  EXPECT_FALSE(QuickDeskColours(TQuickDeskTone::Buy, true).Back ==
               QuickDeskColours(TQuickDeskTone::Sell, true).Back);
  EXPECT_TRUE(QuickDeskIsDark({0x2d, 0x2d, 0x2d}));  // Adwaita-Dark's window
  EXPECT_FALSE(QuickDeskIsDark({0xef, 0xef, 0xef})); // Fusion's window
  EXPECT_FALSE(QuickDeskIsDark({0xf6, 0xf5, 0xf4})); // Adwaita's window
}

TEST(Colours, HexIsWhatStyleSheetsRead) {
  EXPECT_EQ((TQuickDeskRgb{0x0f, 0x5c, 0x2a}).Hex(), "#0f5c2a");
  EXPECT_EQ((TQuickDeskRgb{0, 0, 0}).Hex(), "#000000");
}

} // namespace
