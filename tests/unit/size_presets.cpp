// The size box's presets: which entries of a list are sizes of the product and in which unit,
// which preset the box holds, and where Ctrl+Up and Ctrl+Down land from any box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskSizePresets.h"

namespace {

using enum TmrvSizeUnit;

std::vector<std::string> Texts(const TmrvSizePresets &aPresets) {
  std::vector<std::string> texts;
  for (const TmrvSizePreset &p : aPresets.Items)
    texts.push_back(p.Text);
  return texts;
}

TEST(SizePresets, AListIsReadInOrderWithEachEntrysUnitAndNonsenseSetAside) {
  struct Case {
    const char *List, *Symbol;
    std::vector<std::string> Items, Ignored;
    std::vector<TmrvSizeUnit> Units;
  };
  const Case cases[] = {
      {"0.01,0.05,0.1,$500",
       "BTC-USD",
       {"0.01", "0.05", "0.1", "$500"},
       {},
       {Base, Base, Base, Quote}},
      {" 0.5 ETH , 250 usd,100$ ,",
       "ETH-USD",
       {"0.5 ETH", "250 usd", "100$"},
       {},
       {Base, Quote, Quote}},
      // "USDC" is not "USD" followed by a stray "C".
      {"1000 USDC,$20", "BTC-USDC", {"1000 USDC", "$20"}, {}, {Quote, Quote}},
      // A "$" of a product not priced in dollars, zero, negative and words are no sizes.
      {"$5,0,-0.1,abc,0.02 BTC", "ETH-BTC", {"0.02 BTC"}, {"$5", "0", "-0.1", "abc"}, {Quote}},
      // The same size twice counts once, where it came first; the same number in another unit
      // is another preset.
      {"0.1,0.10,0.1 BTC,$0.1", "BTC-USD", {"0.1", "$0.1"}, {}, {Base, Quote}},
      {"", "BTC-USD", {}, {}, {}},
      {" , ,", "BTC-USD", {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.List);
    const TmrvSizePresets presets = ParseSizePresets(c.List, c.Symbol);
    EXPECT_EQ(Texts(presets), c.Items);
    EXPECT_EQ(presets.Ignored, c.Ignored);
    std::vector<TmrvSizeUnit> units;
    for (const TmrvSizePreset &p : presets.Items)
      units.push_back(p.Unit);
    EXPECT_EQ(units, c.Units);
  }
  const TmrvSizePresets mixed = ParseSizePresets("0.5,0.5 BTC", "BTC-USD");
  ASSERT_EQ(mixed.Items.size(), 1u);
  EXPECT_FALSE(mixed.Items[0].NamesUnit);
  EXPECT_TRUE(ParseSizePresets("$5", "BTC-USD").Items[0].NamesUnit);
}

TEST(SizePresets, TheBoxIsFoundAmongThePresetsByAmountAndUnit) {
  const TmrvSizePresets presets = ParseSizePresets("0.01,0.05,0.1,$500", "BTC-USD");
  struct Case {
    const char *Box;
    TmrvSizeUnit Chosen;
    int Found;
  };
  const Case cases[] = {
      {"0.05", Base, 1},    {"0.050", Base, 1}, {"0.05 btc", Quote, 1}, {"$500", Base, 3},
      {"500 USD", Base, 3}, {"500", Quote, 3},  {"500.00$", Base, 3},   {"0.05", Quote, -1},
      {"500", Base, -1},    {"0.03", Base, -1}, {"", Base, -1},         {"abc", Base, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Box);
    EXPECT_EQ(FindSizePreset(presets, c.Box, c.Chosen, "BTC-USD"), c.Found);
  }
}

TEST(SizePresets, StepsGoThroughTheListAndStopAtItsEnds) {
  const TmrvSizePresets presets = ParseSizePresets("0.01,0.05,0.1,$500,$100", "BTC-USD");
  struct Case {
    const char *Box;
    TmrvSizeUnit Chosen;
    int Step, To;
  };
  const Case cases[] = {
      // From a preset: the next or the previous one in the list's order, whatever the unit.
      {"0.01", Base, +1, 1},
      {"0.05", Base, +1, 2},
      {"0.1", Base, +1, 3},
      {"$500", Base, +1, 4},
      {"0.05", Base, -1, 0},
      {"$500", Quote, -1, 2},
      // Never past an end: no jump from the last to the first or back.
      {"$100", Base, +1, -1},
      {"0.01", Base, -1, -1},
      // From another size: the nearest preset of its unit above or below.
      {"0.03", Base, +1, 1},
      {"0.03", Base, -1, 0},
      {"0.2", Base, -1, 2},
      {"300", Quote, +1, 3},
      {"300", Quote, -1, 4},
      {"50 USD", Base, -1, -1},
      {"5", Base, +1, -1},
      {"0.001", Base, -1, -1},
      // A box without a size (or a unit without presets) starts at the first.
      {"", Base, +1, 0},
      {"abc", Base, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Box) + (c.Step > 0 ? " up" : " down"));
    EXPECT_EQ(StepSizePreset(presets, c.Box, c.Chosen, "BTC-USD", c.Step), c.To);
  }
  const TmrvSizePresets quoteless = ParseSizePresets("0.01,0.05", "BTC-USD");
  EXPECT_EQ(StepSizePreset(quoteless, "$50", Base, "BTC-USD", +1), 0);
  EXPECT_EQ(StepSizePreset({}, "0.01", Base, "BTC-USD", +1), -1);
}

TEST(SizePresets, ASizeTextIsCutIntoItsNumberAndTheUnitItNames) {
  struct Case {
    const char *Text, *Symbol;
    bool Valid;
    const char *Number;
    int Unit; // -1: names none
  };
  const Case cases[] = {
      {" 0.5 ", "BTC-USD", true, "0.5", -1},  {"$500", "BTC-USD", true, "500", 1},
      {"500 $", "BTC-USDC", true, "500", 1},  {"$500", "ETH-BTC", false, "", -1},
      {"0.5 eth", "ETH-USD", true, "0.5", 0}, {"10usdc", "BTC-USDC", true, "10", 1},
      {"USD", "BTC-USD", true, "USD", -1},    {"0.5 BTC", "ETH-USD", true, "0.5 BTC", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Text);
    const auto split = SplitSizeText(c.Text, c.Symbol);
    ASSERT_EQ(split.has_value(), c.Valid);
    if (!split)
      continue;
    EXPECT_EQ(split->Number, c.Number);
    EXPECT_EQ(split->Unit ? int(*split->Unit) : -1, c.Unit);
  }
}

} // namespace

namespace {

TEST(SizePresets, AProductsOwnListComesFirstAndTheWindowsStandsInForTheRest) {
  qdtest::TTempDir dir;
  TIniFile ini(dir.Path() / "quickdesk.ini");
  ini.WriteString("BTC-USD", "SizePresets", "0.01,$500");
  ini.WriteString("ETH-USD", "SizePresets", "  ");
  ini.WriteString("FRMCoinbaseQuickDesk", "SizePresets", "1,2");
  EXPECT_EQ(Texts(LoadSizePresets(ini, "BTC-USD", "FRMCoinbaseQuickDesk")),
            (std::vector<std::string>{"0.01", "$500"}));
  // Empty or absent: the window's, read in the product's own currencies.
  EXPECT_EQ(Texts(LoadSizePresets(ini, "ETH-USD", "FRMCoinbaseQuickDesk")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Texts(LoadSizePresets(ini, "SOL-USD", "FRMCoinbaseQuickDesk")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(LoadSizePresets(ini, "SOL-USD", "Other").Items.empty());
}

} // namespace
