// The session's position from its fills: net position, cash flow, P&L at a price and the
// break-even price, exact to the last decimal of the exchange's strings.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "uQuickDeskPosition.h"

namespace {

// Text that does not parse throws std::invalid_argument, so a typo in a table below fails its test
// instead of counting as zero.
TmrvDecimal Dec(const char *aText) {
  return TmrvDecimal::FromText(aText);
}

// One fill as the exchange's strings. The amounts stay text until ExpectPosition turns them into
// decimals, because a double literal could not hold a value such as 0.1 exactly.
struct FillRow {
  const char *TradeId;
  char Side; // 'B' or 'S'
  const char *Size, *Price, *Fee;
};

// One sequence of fills with the figures expected after the last of them. Apart from BreakEven,
// the expected amounts are compared as full text, so they must be written as Text() shows them,
// without trailing zeros: "0.006", not "0.0060".
struct PositionCase {
  const char *Name;
  std::vector<FillRow> Fills;
  size_t Counted;             // fills that count after deduplication
  const char *Net;            // exact
  const char *CashFlow;       // exact
  const char *MarkPrice;      // P&L marked here
  const char *PnL;            // exact
  const char *BreakEven;      // to the cent; nullptr while flat
  const char *BreakEvenExact; // all 18 decimals, or nullptr to skip
};

// How the figures follow, on the first row: the buy costs 0.01 * 45000 + 2.25 = 452.25 and the
// sale brings 0.004 * 45500 - 0.91 = 181.09, so the cash flow is -271.16 with 0.006 still held. At
// 45200 that holding is worth 271.20, which leaves a P&L of 0.04. The break-even price is 271.16 /
// 0.006. For a short position the same sums run with a negative net: 45.77 / 0.02 = 2288.5.
const PositionCase kCases[] = {
    {"the reference example: buy, then sell part",
     {{"1", 'B', "0.01", "45000", "2.25"}, {"2", 'S', "0.004", "45500", "0.91"}},
     2,
     "0.006",
     "-271.16",
     "45200",
     "0.04",
     "45193.33",
     "45193.333333333333333333"},
    {"the same fill from the feed and again from REST counts once",
     {{"1", 'B', "0.01", "45000", "2.25"},
      {"1", 'B', "0.01", "45000", "2.25"},
      {"2", 'S', "0.004", "45500", "0.91"},
      {"1", 'B', "0.01", "45000", "2.25"}},
     2,
     "0.006",
     "-271.16",
     "45200",
     "0.04",
     "45193.33",
     nullptr},
    {"no fills", {}, 0, "0", "0", "45200", "0", nullptr, nullptr},
    {"partial fills of one buy at two prices, fees to the sub-cent",
     {{"10", 'B', "0.003", "45000", "0.675"}, {"11", 'B', "0.007", "45000.5", "1.5750175"}},
     2,
     "0.01",
     "-452.2535175",
     "45100",
     "-1.2535175",
     "45225.35",
     "45225.35175"},
    {"a round trip ends flat: the P&L is the cash flow at any price",
     {{"20", 'B', "0.5", "100", "0.25"}, {"21", 'S', "0.5", "110", "0.275"}},
     2,
     "0",
     "4.475",
     "1",
     "4.475",
     nullptr,
     nullptr},
    {"a short position breaks even below the sale price",
     {{"30", 'S', "0.02", "2300", "0.23"}},
     1,
     "-0.02",
     "45.77",
     "2310",
     "-0.43",
     "2288.50",
     "2288.5"},
    {"a sell larger than the holding flips the position",
     {{"40", 'B', "1", "10", "0"}, {"41", 'S', "3", "12", "0.036"}},
     2,
     "-2",
     "25.964",
     "11",
     "3.964",
     "12.98",
     "12.982"},
    {"ten buys of 0.1 at 0.1 add up exactly (binary floating point does not)",
     {{"50", 'B', "0.1", "0.1", "0"},
      {"51", 'B', "0.1", "0.1", "0"},
      {"52", 'B', "0.1", "0.1", "0"},
      {"53", 'B', "0.1", "0.1", "0"},
      {"54", 'B', "0.1", "0.1", "0"},
      {"55", 'B', "0.1", "0.1", "0"},
      {"56", 'B', "0.1", "0.1", "0"},
      {"57", 'B', "0.1", "0.1", "0"},
      {"58", 'B', "0.1", "0.1", "0"},
      {"59", 'B', "0.1", "0.1", "0"}},
     10,
     "1",
     "-0.1",
     "0.3",
     "0.2",
     "0.10",
     "0.1"},
    {"the exchange's padded strings: satoshi sizes, 16-decimal fees",
     {{"78098253", 'S', "0.00601800", "8087.38000000", "0.2433492642000000"},
      {"78098254", 'B', "0.00000001", "8087.39000000", "0.0000004043695000"}},
     2,
     "-0.00601799",
     "48.4264222975305",
     "8087.38",
     "-0.2433496686695",
     "8046.94",
     "8046.94296559656961876"},
};

// Feeds the fills in order to a fresh position, then compares each figure with the row. The order
// matters to deduplication: the first fill with a given trade id counts and later ones are turned
// away.
void ExpectPosition(const PositionCase &c) {
  // All rows fail on the same source lines, so the trace is what tells which row it was.
  SCOPED_TRACE(c.Name);
  TmrvSessionPosition position;
  size_t added = 0;
  for (const FillRow &row : c.Fills) {
    TmrvFill f;
    f.TradeId = row.TradeId;
    f.Side = row.Side == 'B' ? TmrvFillSide::Buy : TmrvFillSide::Sell;
    f.Size = Dec(row.Size);
    f.Price = Dec(row.Price);
    f.Fee = Dec(row.Fee);
    // AddFill answers whether the fill was counted; a repeated trade id gives false and must leave
    // the sums alone.
    added += position.AddFill(f) ? 1 : 0;
    // Holds for a repeated fill too, since its id is known from the first time.
    EXPECT_TRUE(position.Knows(row.TradeId));
  }
  EXPECT_EQ(added, c.Counted);
  EXPECT_EQ(position.FillCount(), c.Counted);
  EXPECT_EQ(position.NetPosition().Text(), c.Net);
  EXPECT_EQ(position.CashFlow().Text(), c.CashFlow);
  EXPECT_EQ(position.PnLAt(Dec(c.MarkPrice)).Text(), c.PnL);
  const std::optional<TmrvDecimal> even = position.BreakEven();
  // With a net position of zero the P&L is the same at every price, so there is no break-even
  // price to divide out and the remaining checks do not apply.
  if (!c.BreakEven) {
    EXPECT_FALSE(even.has_value());
    return;
  }
  // A failed ASSERT leaves only this function, before the empty optional is dereferenced; the
  // caller's loop goes on to the next row.
  ASSERT_TRUE(even.has_value());
  EXPECT_EQ(even->Text(2), c.BreakEven);
  if (c.BreakEvenExact) {
    EXPECT_EQ(even->Text(), c.BreakEvenExact);
  }
  // At the break-even price the position is worth nothing either way, to well below a cent.
  EXPECT_EQ(position.PnLAt(*even).Text(8), "0.00000000");
}

} // namespace

TEST(SessionPosition, FillSequences) {
  for (const PositionCase &c : kCases)
    ExpectPosition(c);
}

// Clear must drop the trade ids along with the sums. If the ids stayed, the last AddFill here
// would be refused as a duplicate.
TEST(SessionPosition, FeesAddUpAndClearForgetsEverything) {
  TmrvSessionPosition position;
  position.AddFill({"1", TmrvFillSide::Buy, Dec("0.01"), Dec("45000"), Dec("2.25")});
  position.AddFill({"2", TmrvFillSide::Sell, Dec("0.004"), Dec("45500"), Dec("0.91")});
  EXPECT_EQ(position.Fees().Text(2), "3.16");
  EXPECT_EQ(position.BoughtSize().Text(), "0.01");
  EXPECT_EQ(position.SoldSize().Text(), "0.004");
  position.Clear();
  EXPECT_EQ(position.FillCount(), 0u);
  EXPECT_FALSE(position.Knows("1"));
  EXPECT_TRUE(position.NetPosition().IsZero());
  // After a clear the same trade counts again (a new session).
  EXPECT_TRUE(position.AddFill({"1", TmrvFillSide::Buy, Dec("0.01"), Dec("45000"), Dec("2.25")}));
}

TEST(SessionPosition, AMatchsSideIsTheMakersSoATakerTradedTheOtherWay) {
  struct {
    const char *Side;
    bool Taker;
    TmrvFillSide Own;
  } const cases[] = {
      {"sell", true, TmrvFillSide::Buy},   // our market buy took a resting sell
      {"buy", true, TmrvFillSide::Sell},   // our market sell hit a resting buy
      {"sell", false, TmrvFillSide::Sell}, // our resting sell was taken
      {"buy", false, TmrvFillSide::Buy},   // our resting buy was hit
      {"BUY", false, TmrvFillSide::Buy},   // Advanced Trade's words
      {"SELL", true, TmrvFillSide::Buy},
  };
  // The exchange's word is read first as the maker's side, then turned round only when we were the
  // taker: "sell" with taker true gives Buy, with taker false it stays Sell.
  for (const auto &c : cases) {
    const auto maker = FillSideOf(c.Side);
    ASSERT_TRUE(maker.has_value()) << c.Side;
    EXPECT_EQ(MatchOwnSide(*maker, c.Taker), c.Own) << c.Side << " taker " << c.Taker;
  }
  // Words all in lower case or all in capitals are accepted, mixed case is not; an unknown word
  // gives no side rather than a default one.
  for (const char *bad : {"", "Buy", "long", "b"})
    EXPECT_FALSE(FillSideOf(bad).has_value()) << bad;
}

TEST(TmrvDecimal, ParsesTheExchangesStrings) {
  // Each text is paired with its shortest form: trailing zeros, a plus sign and the sign of a
  // negative zero go, and a missing whole part becomes 0.
  const std::pair<const char *, const char *> cases[] = {
      {"45000.50", "45000.5"},
      {"0.00601800", "0.006018"},
      {"-1.25", "-1.25"},
      {"+2", "2"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "0"},
      {"0.000000000000000001", "0.000000000000000001"},
      {"0.0000000000000000019", "0.000000000000000001"}, // cut beyond 18 decimals
      {"150000000000000000000", "150000000000000000000"},
  };
  for (const auto &[text, shown] : cases) {
    const auto d = TmrvDecimal::Parse(text);
    ASSERT_TRUE(d.has_value()) << text;
    EXPECT_EQ(d->Text(), shown) << text;
  }
  // The whole text must be a plain number, so blanks, exponents and hex are refused. The last
  // entry is all digits but too large, while 150000000000000000000 above still fits.
  for (const char *bad : {"", " ", ".", "-", "+", "1e3", "1,5", " 1", "1 ", "0x10", "1.2.3", "--1",
                          "nan", "1000000000000000000000"})
    EXPECT_FALSE(TmrvDecimal::Parse(bad).has_value()) << bad;
  EXPECT_THROW(TmrvDecimal::FromText("abc"), std::invalid_argument);
}

// Text(decimals) rounds for display and pads with zeros, unlike parsing, which cuts. A negative
// value that rounds to zero loses its minus sign: -0.001 shows as "0.00".
TEST(TmrvDecimal, RoundsHalfAwayFromZero) {
  const std::tuple<const char *, int, const char *> cases[] = {
      {"0.005", 2, "0.01"},         {"-0.005", 2, "-0.01"}, {"0.00499", 2, "0.00"},
      {"-0.001", 2, "0.00"},        {"2.5", 0, "3"},        {"-2.5", 0, "-3"},
      {"45193.335", 2, "45193.34"}, {"1", 4, "1.0000"},     {"-271.16", 2, "-271.16"},
  };
  for (const auto &[text, decimals, shown] : cases)
    EXPECT_EQ(Dec(text).Text(decimals), shown) << text;
}

TEST(TmrvDecimal, ArithmeticIsExactAndBounded) {
  EXPECT_EQ((Dec("0.1") + Dec("0.2")).Text(), "0.3");
  EXPECT_EQ((Dec("99999.99") * Dec("0.00000001")).Text(), "0.0009999999");
  // Both factors with whole and fractional parts: the product needs more than 128 bits
  // when computed naively in units.
  EXPECT_EQ((Dec("123456789.123456789") * Dec("987654.987654321")).Text(),
            "121932713537569.826050906112635269");
  EXPECT_EQ((Dec("-3") * Dec("0.5")).Text(), "-1.5");
  // Division rounds its 18th decimal to nearest: 1/3 ends in 3, but 2/3 ends in 7.
  EXPECT_EQ((Dec("1") / Dec("3")).Text(), "0.333333333333333333");
  EXPECT_EQ((Dec("2") / Dec("3")).Text(), "0.666666666666666667");
  EXPECT_EQ((Dec("-271.16") / Dec("-0.006")).Text(2), "45193.33");
  EXPECT_THROW(Dec("1") / Dec("0"), std::domain_error);
  // Both factors are in range by themselves; only their product, 10^40, is too large, and it must
  // throw rather than wrap.
  EXPECT_THROW(Dec("100000000000000000000") * Dec("100000000000000000000"), std::overflow_error);
  EXPECT_NEAR(static_cast<double>(Dec("-45193.33").ToLongDouble()), -45193.33, 1e-9);
}
