// Templates that price from the book's top (bid, ask, their middle) and margins in ticks or
// percent: the price each sends, the refusals, and their keys in the settings file.
#include <gtest/gtest.h>

#include "mrvBase_Helpers.h"
#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskOrders.h"

namespace fs = std::filesystem;

namespace {

// Runs limit templates through DraftOrder with prices given as text and product rules made up
// here, and checks the price that would be sent or the reason for refusing it. Rounding to the
// product's price increment belongs to the draft; the tests that call GetLimitPrice on a set of
// price bases see the plain result before it. The last test takes margin units through the
// settings file. An empty bid or ask means the book has none.
TmrvProductRules Rules(const char *aSymbol, long double aTick) {
  TmrvProductRules r;
  r.Known = true;
  r.Symbol = aSymbol;
  r.QuoteIncrement = aTick;
  r.BaseIncrement = 0.00000001L;
  r.Status = "online";
  return r;
}

// Takes source, operator and unit as bytes so that a test can pass numbers without an enumerator.
// The template gets no ID, so a test that saves it has to set one first.
TmrvQuickDeskOrder Limit(TmrvQuickDeskOrderSide aSide, uint8_t aSource, uint8_t aOperator,
                         long double aMargin, uint8_t aUnit) {
  TmrvQuickDeskOrder o;
  o.SetOrderType(qdotLimit);
  o.SetSide(aSide);
  o.SetLimitPrice(TmrvQuickDeskOrderPrice(aSource));
  o.SetLimitPriceOperator(TmrvQuickDeskOrderOperator(aOperator));
  o.SetLimitPriceMargin(aMargin);
  o.SetLimitPriceMarginUnit(TmrvQuickDeskMarginUnit(aUnit));
  return o;
}

} // namespace

TEST(PriceSources, EachSourceWithEachUnitSendsItsPriceOnTheGrid) {
  struct Case {
    const char *Name;
    TmrvQuickDeskOrder Template;
    const char *Symbol, *Last, *Bid, *Ask;
    long double Tick;
    const char *Limit;
  };
  // 0.1 % of 45000.50 is 45.0005: a buy at 44955.4995 goes down to 44955.49, a sell at 45045.5005
  // up to 45045.51. The middle of 44999.99 and 45000.02 is 45000.005, so a buy gets 45000.00 and a
  // sell 45000.01. Three ticks are 0.03 on BTC-USD and 0.00003 on ETH-BTC. The final row has a
  // last price of 1, which must not enter into a price made from the book.
  const Case cases[] = {
      {"buy -3 ticks at the last price", Limit(qdosBuy, qdopLast, qdomMinus, 3, qdmuTicks),
       "BTC-USD", "45000.50", "", "", 0.01L, "45000.4700000000"},
      {"the same on ETH-BTC", Limit(qdosBuy, qdopLast, qdomMinus, 3, qdmuTicks), "ETH-BTC",
       "0.05512", "", "", 0.00001L, "0.0550900000"},
      {"buy -0.1 % rounds down", Limit(qdosBuy, qdopLast, qdomMinus, 0.1L, qdmuPercent), "BTC-USD",
       "45000.50", "", "", 0.01L, "44955.4900000000"},
      {"sell +0.1 % rounds up", Limit(qdosSell, qdopLast, qdomSum, 0.1L, qdmuPercent), "BTC-USD",
       "45000.50", "", "", 0.01L, "45045.5100000000"},
      {"join the bid", Limit(qdosBuy, qdopBid, qdomSum, 0, qdmuPrice), "BTC-USD", "45000.50",
       "44999.99", "45000.51", 0.01L, "44999.9900000000"},
      {"join the ask", Limit(qdosSell, qdopAsk, qdomSum, 0, qdmuPrice), "BTC-USD", "45000.50",
       "44999.99", "45000.51", 0.01L, "45000.5100000000"},
      {"bid -10 ticks on ETH-BTC", Limit(qdosBuy, qdopBid, qdomMinus, 10, qdmuTicks), "ETH-BTC",
       "0.05512", "0.05511", "0.05513", 0.00001L, "0.0550100000"},
      {"ask +2 units", Limit(qdosSell, qdopAsk, qdomSum, 2, qdmuPrice), "BTC-USD", "45000.50",
       "44999.99", "45000.51", 0.01L, "45002.5100000000"},
      {"a buy at the middle rounds down", Limit(qdosBuy, qdopMid, qdomSum, 0, qdmuPrice), "BTC-USD",
       "45000.50", "44999.99", "45000.02", 0.01L, "45000.0000000000"},
      {"a sell at the middle rounds up", Limit(qdosSell, qdopMid, qdomSum, 0, qdmuPrice), "BTC-USD",
       "45000.50", "44999.99", "45000.02", 0.01L, "45000.0100000000"},
      {"mid -1 %", Limit(qdosBuy, qdopMid, qdomMinus, 1, qdmuPercent), "BTC-USD", "1", "99", "101",
       0.01L, "99.0000000000"},
  };
  for (const Case &c : cases) {
    const TmrvOrderDraft d = DraftOrder(c.Template, c.Symbol, "0.01", c.Last,
                                        Rules(c.Symbol, c.Tick), {}, {c.Bid, c.Ask});
    ASSERT_TRUE(d.Send) << c.Name << ": " << d.Refusal;
    // Ten decimals are more than either increment has, so a remainder off the grid would show in
    // the text.
    EXPECT_EQ(FormatFixed(d.Request.LimitPrice, 10), c.Limit) << c.Name;
  }
}

TEST(PriceSources, APriceMadeOfNothingIsRefusedWithTheReason) {
  struct Case {
    const char *Name;
    TmrvQuickDeskOrder Template;
    const char *Bid, *Ask;
    bool RulesKnown;
    const char *Refusal;
  };
  // In the final row 5000000 ticks of 0.01 make a margin of 50000, and 44999.99 - 50000 =
  // -5000.01. The message gives the margin in price units, not in ticks.
  const Case cases[] = {
      {"no bid yet", Limit(qdosBuy, qdopBid, qdomSum, 0, qdmuPrice), "", "45000.51", true,
       "there is no bid"},
      {"no ask yet", Limit(qdosSell, qdopAsk, qdomSum, 0, qdmuPrice), "44999.99", "", true,
       "there is no ask"},
      {"a middle needs both", Limit(qdosBuy, qdopMid, qdomSum, 0, qdmuPrice), "44999.99", "", true,
       "there is no bid and ask"},
      {"ticks before the rules", Limit(qdosBuy, qdopLast, qdomMinus, 3, qdmuTicks), "", "", false,
       "a margin in ticks needs the product's price increment, not read yet"},
      {"ticks past the price", Limit(qdosBuy, qdopBid, qdomMinus, 5000000, qdmuTicks), "44999.99",
       "45000.51", true,
       "price -5000.01 is not above 0: the margin 50000 is larger than the price"},
  };
  for (const Case &c : cases) {
    // Default rules stand for a product whose rules have not been read, so there is no increment
    // to multiply the ticks by.
    const TmrvProductRules rules = c.RulesKnown ? Rules("BTC-USD", 0.01L) : TmrvProductRules{};
    // A last price is passed in each case, so a missing bid or ask has to be refused and not
    // replaced by it.
    const TmrvOrderDraft d =
        DraftOrder(c.Template, "BTC-USD", "0.01", "45000.50", rules, {}, {c.Bid, c.Ask});
    EXPECT_FALSE(d.Send) << c.Name;
    EXPECT_EQ(d.Refusal, c.Refusal) << c.Name;
  }
}

TEST(PriceSources, EveryMarketSourceGoesStaleWithThePrice) {
  // Bid, ask and middle count as well as the last price, whatever the function's name suggests:
  // each of them ages with the market.
  for (uint8_t source : {qdopLast, qdopBid, qdopAsk, qdopMid})
    EXPECT_TRUE(DerivesFromLast(Limit(qdosBuy, source, qdomSum, 0, qdmuPrice))) << int(source);
  // A fixed price does not depend on the market, and an unknown source yields no price that could
  // go stale.
  EXPECT_FALSE(DerivesFromLast(Limit(qdosBuy, qdopValue, qdomSum, 45000, qdmuPrice)));
  EXPECT_FALSE(DerivesFromLast(Limit(qdosBuy, 255, qdomSum, 0, qdmuPrice)));
}

TEST(PriceSources, TheRulesOverTheBases) {
  TmrvPriceBases b;
  b.Last = 100;
  b.Bid = 99;
  b.Ask = 101;
  b.Tick = 0.5L;
  struct Case {
    uint8_t Source, Operator, Unit;
    long double Margin, Expected;
  };
  // Worked out: 100 - 4 * 0.5 = 98, 99 + 10 % = 108.9, 101 - 1 = 100. The middle is (99 + 101) / 2
  // = 100 and stays there, since operator 7 applies no margin. The fixed price ignores both its
  // operator and its unit.
  const Case cases[] = {
      {qdopValue, qdomMinus, qdmuTicks, 42, 42}, // a fixed price is what it says
      {qdopLast, qdomMinus, qdmuTicks, 4, 98},
      {qdopBid, qdomSum, qdmuPercent, 10, 108.9L},
      {qdopAsk, qdomMinus, qdmuPrice, 1, 100},
      {qdopMid, 7, qdmuPrice, 5, 100},
      {qdopBid, qdomSum, 3, 1, -1},   // a unit nobody knows
      {5, qdomSum, qdmuPrice, 1, -1}, // a source nobody knows
  };
  for (const Case &c : cases) {
    TmrvQuickDeskOrder o = Limit(qdosBuy, c.Source, c.Operator, c.Margin, c.Unit);
    // Compared with a tolerance, because the percentage is computed in binary and 108.9 has no
    // exact form there.
    EXPECT_NEAR(double(o.GetLimitPrice(b)), double(c.Expected), 1e-9)
        << int(c.Source) << "/" << int(c.Unit);
  }
  // A tick of 0 means the increment is not known: the price is -1, not the last price without its
  // margin.
  b.Tick = 0;
  EXPECT_EQ(Limit(qdosBuy, qdopLast, qdomMinus, 4, qdmuTicks).GetLimitPrice(b), -1);
  // With the ask at 0 there is no middle; averaging anyway would give 49.5, a price far from the
  // market.
  b.Ask = 0;
  EXPECT_EQ(Limit(qdosBuy, qdopMid, qdomSum, 0, qdmuPrice).GetLimitPrice(b), -1);
}

TEST(PriceSources, TheUnitKeysAreWrittenOnlyOnceTheyAreNotPriceUnits) {
  qdtest::TTempDir dir;
  const fs::path file = dir.Path() / "quickdesk.ini";
  TIniFile ini{file};
  TmrvQuickDeskOrder o = Limit(qdosBuy, qdopBid, qdomMinus, 10, qdmuPrice);
  o.SetID("Order1");
  o.SaveSettings(ini);
  EXPECT_EQ(ini.ReadString("Order1", "LimitPriceMarginUnit", "absent"), "absent");
  EXPECT_EQ(ini.ReadInteger("Order1", "LimitPrice", 0), qdopBid);

  o.SetLimitPriceMarginUnit(qdmuTicks);
  // A template reads and writes the keys of its own type, so it takes a stop-limit to carry both
  // units through the file.
  o.SetOrderType(qdotStopLimit);
  o.SetStopPrice(qdopMid);
  o.SetStopPriceMarginUnit(qdmuPercent);
  o.SetStopPriceMargin(0.25L);
  o.SaveSettings(ini);
  TmrvQuickDeskOrder back;
  back.SetID("Order1");
  back.LoadSettings(ini);
  EXPECT_EQ(back.LimitPrice(), qdopBid);
  EXPECT_EQ(back.LimitPriceMarginUnit(), qdmuTicks);
  EXPECT_EQ(back.StopPrice(), qdopMid);
  EXPECT_EQ(back.StopPriceMarginUnit(), qdmuPercent);
  // 0.25 is exact in binary, so the narrowing to double loses nothing and plain equality holds.
  EXPECT_EQ(double(back.StopPriceMargin()), 0.25);

  // Back to price units: the key stays and says so.
  o.SetLimitPriceMarginUnit(qdmuPrice);
  // The section already holds the key for ticks. Were it left alone on this save, the margin of 10
  // would load as 10 ticks.
  o.SaveSettings(ini);
  // The fallback 9 is no unit's value here, so a missing key would fail the check instead of
  // passing as price units.
  EXPECT_EQ(ini.ReadInteger("Order1", "LimitPriceMarginUnit", 9), qdmuPrice);

  // A file of before reads as price units.
  TmrvQuickDeskOrder old;
  old.SetID("Order2");
  // Written key by key and without a unit, since a save by the template could not show what a
  // missing key does on its own.
  ini.WriteInteger("Order2", "OrderType", qdotLimit);
  ini.WriteInteger("Order2", "LimitPrice", qdopLast);
  ini.WriteString("Order2", "LimitPriceMargin", "10.00");
  old.LoadSettings(ini);
  EXPECT_EQ(old.LimitPriceMarginUnit(), qdmuPrice);
}
