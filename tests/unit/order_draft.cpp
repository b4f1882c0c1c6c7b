// What a click makes of a template before anything is sent: increments, stop direction, the
// size box, the product's state and the symbol's guards.
#include <gtest/gtest.h>

#include "mrvBase_Helpers.h"
#include "qdTestSupport.h"
#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskOrderRules.h"

namespace {

// Rules of a product that is known and online. Limits, minimums and LimitOnly keep their defaults,
// and a test sets just the one it is about.
TmrvProductRules Rules(long double aQuote, long double aBase) {
  TmrvProductRules r;
  r.Known = true;
  r.Symbol = "BTC-USD";
  r.QuoteIncrement = aQuote;
  r.BaseIncrement = aBase;
  r.Status = "online";
  return r;
}

TmrvQuickDeskOrder Template(TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide) {
  TmrvQuickDeskOrder o;
  o.SetOrderType(aType);
  o.SetSide(aSide);
  return o;
}

// Sets the limit and the stop alike, so one helper serves limit, stop and stop limit templates.
// The price is the last price plus or minus the margin: 45000 with qdomMinus and 10.005 gives
// 44989.995 before rounding. A market template ignores these prices.
TmrvQuickDeskOrder LastMargin(TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                              TmrvQuickDeskOrderOperator aOperator, long double aMargin) {
  TmrvQuickDeskOrder o = Template(aType, aSide);
  o.SetLimitPrice(qdopLast);
  o.SetLimitPriceOperator(aOperator);
  o.SetLimitPriceMargin(aMargin);
  o.SetStopPrice(qdopLast);
  o.SetStopPriceOperator(aOperator);
  o.SetStopPriceMargin(aMargin);
  return o;
}

} // namespace

TEST(OrderRules, RoundingToIncrements) {
  struct Case {
    long double Value, Increment;
    TmrvRounding Mode;
    const char *Expected;
  };
  // Values already on the grid are the delicate ones. 44990.5 and 0.01 divided in binary can land
  // a hair beside 4499050, and a bare floor or ceiling would then move the price a whole step; the
  // rows for 44990.5 Down and 0.05349 Up guard against that. Results are compared as text with 10
  // decimals, so noise in the last bits doesn't count.
  const Case cases[] = {
      {44990.5L, 0.01L, TmrvRounding::Down, "44990.5000000000"}, // on the grid: stays
      {44990.505L, 0.01L, TmrvRounding::Down, "44990.5000000000"},
      {44990.505L, 0.01L, TmrvRounding::Up, "44990.5100000000"},
      {44990.504L, 0.01L, TmrvRounding::Nearest, "44990.5000000000"},
      {0.053495L, 0.00001L, TmrvRounding::Down, "0.0534900000"},
      {0.053495L, 0.00001L, TmrvRounding::Up, "0.0535000000"},
      {0.05349L, 0.00001L, TmrvRounding::Up, "0.0534900000"},
      {0.123456789L, 0.00000001L, TmrvRounding::Down, "0.1234567800"},
      {7, 0, TmrvRounding::Down, "7.0000000000"}, // no increment: unchanged
  };
  for (const Case &c : cases)
    EXPECT_EQ(FormatFixed(RoundToIncrement(c.Value, c.Increment, c.Mode), 10), c.Expected)
        << double(c.Value) << " / " << double(c.Increment);
  // The decimals needed to write a multiple of the increment: 0.01 needs 2, and 1 needs none.
  // Texts for prices and values depend on it.
  EXPECT_EQ(IncrementDecimals(0.01L), 2);
  EXPECT_EQ(IncrementDecimals(0.00001L), 5);
  EXPECT_EQ(IncrementDecimals(1), 0);
}

TEST(OrderRules, TheStopKindFollowsWhereTheStopStandsAgainstTheLastPrice) {
  using enum TmrvStopDirection;
  // With a last price the side plays no part: 44950 against 45000 is Below for a sell and a buy
  // alike, and a stop equal to the last price counts as AtOrAbove.
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Sell, 44950, 45000, true), Below);
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Buy, 44950, 45000, true), Below);
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Buy, 45050, 45000, true), AtOrAbove);
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Sell, 45000, 45000, true), AtOrAbove);
  // The final argument says that there is no last price, so the 0 must not be compared; 45050
  // against 0 would otherwise give AtOrAbove. The side decides instead: Below for a sell,
  // AtOrAbove for a buy.
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Sell, 45050, 0, false), Below);
  EXPECT_EQ(StopDirectionOf(TmrvOrderSide::Buy, 100, 0, false), AtOrAbove);
}

TEST(OrderRules, ClientIdsAreFreshVersion4Uuids) {
  const std::string a = NewClientId(), b = NewClientId();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version, and index 19
  // opens the fourth and holds the variant, one of 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  // Lower case hex digits and hyphens are all that may appear, which also rules out braces and
  // upper case.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST(OrderDraft, DerivedPricesRoundTowardThePassiveSideAndSizesDown) {
  struct Case {
    TmrvQuickDeskOrder Template;
    const char *Last;
    TmrvProductRules Rules;
    const char *Limit, *Size;
  };
  // A buy limit rounds down and a sell limit up, so rounding never makes the price worse than the
  // template asked for: 44989.995 becomes 44989.99 for the buy, and 45010.005 becomes 45010.01 for
  // the sell. The size rounds down on both sides, 0.123456789 to 0.12345678, so no more is ordered
  // than was typed.
  const Case cases[] = {
      {LastMargin(qdotLimit, qdosBuy, qdomMinus, 10.005L), "45000.00", Rules(0.01L, 0.00000001L),
       "44989.9900000000", "0.1234567800"},
      {LastMargin(qdotLimit, qdosSell, qdomSum, 10.005L), "45000.00", Rules(0.01L, 0.00000001L),
       "45010.0100000000", "0.1234567800"},
      {LastMargin(qdotLimit, qdosBuy, qdomMinus, 0.000025L), "0.05350",
       Rules(0.00001L, 0.00000001L), "0.0534700000", "0.1234567800"},
      {LastMargin(qdotLimit, qdosSell, qdomSum, 0.000025L), "0.05350", Rules(0.00001L, 0.00000001L),
       "0.0535300000", "0.1234567800"},
  };
  for (const Case &c : cases) {
    // The empty guards at the end mean no limits of the user's own, so nothing but the rounding is
    // at work here.
    const TmrvOrderDraft d = DraftOrder(c.Template, "BTC-USD", "0.123456789", c.Last, c.Rules, {});
    ASSERT_TRUE(d.Send) << d.Refusal;
    EXPECT_EQ(FormatFixed(d.Request.LimitPrice, 10), c.Limit);
    EXPECT_EQ(FormatFixed(d.Request.Size, 10), c.Size);
    // A draft that may go out already carries its client id.
    EXPECT_EQ(d.Request.ClientId.size(), 36u);
  }
}

TEST(OrderDraft, AStopBelowTheMarketIsALossAndAboveItAnEntry) {
  // 45000 - 50 puts this stop at 44950, below the last price; the buy further down adds 50 and
  // lands at 45050, above it. The direction comes from that comparison and isn't set in the
  // template.
  const TmrvOrderDraft sell = DraftOrder(LastMargin(qdotStop, qdosSell, qdomMinus, 50), "BTC-USD",
                                         "1", "45000.00", Rules(0.01L, 0.00000001L), {});
  ASSERT_TRUE(sell.Send);
  EXPECT_EQ(sell.Request.StopDirection, TmrvStopDirection::Below);
  // 44950 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(double(sell.Request.StopPrice), 44950.0);
  const TmrvOrderDraft buy = DraftOrder(LastMargin(qdotStopLimit, qdosBuy, qdomSum, 50), "BTC-USD",
                                        "1", "45000.00", Rules(0.01L, 0.00000001L), {});
  ASSERT_TRUE(buy.Send);
  EXPECT_EQ(buy.Request.StopDirection, TmrvStopDirection::AtOrAbove);
}

TEST(OrderDraft, RefusalsBeforeSending) {
  TmrvProductRules limitOnly = Rules(0.01L, 0.00000001L);
  limitOnly.LimitOnly = true;
  TmrvProductRules offline = Rules(0.01L, 0.00000001L);
  offline.Status = "delisted";
  // With steps of 0.1 a size of 0.05 rounds down to 0. It is above 0 as typed, so the check has to
  // be repeated after rounding, and it has its own reason.
  TmrvProductRules coarse = Rules(0.01L, 0.1L);
  TmrvOrderGuards guards;
  // The two guards are told apart by the sizes in the rows: 3 breaks both, as its value is 135000,
  // and is refused for its size, so the size is checked first. 1.5 passes the size guard and fails
  // on its value, 1.5 * 45000 = 67500.
  guards.MaxOrderSize = 2;
  guards.MaxOrderValue = 50000;
  struct Case {
    TmrvQuickDeskOrderType Type;
    const char *Size, *Last;
    TmrvProductRules Rules;
    TmrvOrderGuards Guards;
    const char *Reason;
  };
  const TmrvProductRules plain = Rules(0.01L, 0.00000001L);
  // The comma in "1,5" is refused instead of being read as a decimal point or skipped, since 1.5
  // and 15 are very different orders. An empty box is no number either, which is another reason
  // than a typed 0.
  const Case cases[] = {
      {qdotMarket, "abc", "45000", plain, {}, "the size \"abc\" is not a number"},
      {qdotMarket, "1,5", "45000", plain, {}, "the size \"1,5\" is not a number"},
      {qdotMarket, "", "45000", plain, {}, "the size \"\" is not a number"},
      {qdotMarket, "0", "45000", plain, {}, "the size must be above 0"},
      {qdotMarket, "-1", "45000", plain, {}, "the size must be above 0"},
      {qdotMarket, "1", "45000", limitOnly, {}, "BTC-USD accepts limit orders only"},
      {qdotLimit, "1", "45000", offline, {}, "BTC-USD is not trading now"},
      {qdotMarket, "0.05", "45000", coarse, {}, "the size rounds to 0 at the increment 0.1"},
      {qdotMarket, "3", "45000", plain, guards, "the size 3 is above MaxOrderSize 2"},
      {qdotMarket, "1.5", "45000", plain, guards,
       "the value 67500.00 is above MaxOrderValue 50000"},
      {qdotLimit, "1", "", plain, {}, "there is no last price"},
  };
  for (const Case &c : cases) {
    // One template for all rows, a buy at the last price minus 10. Market rows don't use the
    // price; the limit row with an empty last price has nothing to subtract from and is refused.
    const TmrvOrderDraft d = DraftOrder(LastMargin(c.Type, qdosBuy, qdomMinus, 10), "BTC-USD",
                                        c.Size, c.Last, c.Rules, c.Guards);
    EXPECT_FALSE(d.Send) << c.Size;
    EXPECT_EQ(d.Refusal, c.Reason);
  }
  // Within both guards the order goes, and its value is what the confirmation shows.
  const TmrvOrderDraft ok =
      DraftOrder(Template(qdotMarket, qdosBuy), "BTC-USD", "1", "45000", plain, guards);
  // Size 1 is under 2 and the value 45000 under 50000. This shows that the guards let an ordinary
  // order pass and don't refuse whatever they are given.
  EXPECT_TRUE(ok.Send) << ok.Refusal;
  EXPECT_EQ(double(ok.Value), 45000.0);
}

TEST(OrderDraft, GuardsComeFromTheSymbolsSection) {
  qdtest::TTempDir dir;
  TIniFile ini(dir.Path() / "quickdesk.ini");
  // No section has been written yet, and a missing limit means no guard.
  EXPECT_FALSE(LoadOrderGuards(ini, "BTC-USD").MaxOrderSize);
  ini.WriteString("BTC-USD", "MaxOrderSize", "0.5");
  // A key left blank counts as missing, like no key at all. Text that isn't a number is different:
  // "lots" gives a limit of 0, which an order of any value above 0 exceeds.
  ini.WriteString("BTC-USD", "MaxOrderValue", "");
  ini.WriteString("ETH-USD", "MaxOrderValue", "lots");
  EXPECT_EQ(LoadOrderGuards(ini, "BTC-USD").MaxOrderSize, 0.5L);
  EXPECT_FALSE(LoadOrderGuards(ini, "BTC-USD").MaxOrderValue);
  EXPECT_EQ(LoadOrderGuards(ini, "ETH-USD").MaxOrderValue, 0) << "a typo refuses, never allows";
}

TEST(OrderDraft, TheStatusWordsOfAnswersAndEvents) {
  TmrvOrderRequest r;
  r.Side = TmrvOrderSide::Buy;
  r.Kind = TmrvOrderKind::Limit;
  r.Symbol = "BTC-USD";
  r.Size = 0.5L;
  r.LimitPrice = 44990.5L;
  // The price gets the decimals of the quote increment, 44990.5 to 44990.50, while the size is
  // written without trailing zeros.
  EXPECT_EQ(DescribeOrder(r, Rules(0.01L, 0.00000001L)), "Buy 0.5 BTC-USD limit 44990.50");
  r.Kind = TmrvOrderKind::StopLimit;
  r.StopPrice = 45000;
  EXPECT_EQ(DescribeOrder(r, Rules(0.01L, 0.00000001L)),
            "Buy 0.5 BTC-USD stop 45000.00 limit 44990.50");
  TmrvOrderAnswer a;
  a.State = TmrvOrderState::Refused;
  a.Message = "Insufficient funds";
  EXPECT_EQ(DescribeAnswer(a), "refused: Insufficient funds");
  // Clears the message of the refusal, so the next text can come from nothing but the new state
  // and status.
  a = {};
  a.State = TmrvOrderState::Accepted;
  a.Status = "open";
  EXPECT_EQ(DescribeAnswer(a), "open");
  // Status still says "open" from the step before; the state must win, or an order that was not
  // placed would be described as open.
  a.State = TmrvOrderState::NotPlaced;
  EXPECT_EQ(DescribeAnswer(a), "not placed");
  TmrvOrderEvent e;
  e.Kind = TmrvOrderEventKind::Match;
  // The feed's texts carry eight decimals. The size loses its trailing zeros, but the price keeps
  // two decimals, 44990.50 and not 44990.5.
  e.Size = "0.50000000";
  e.Price = "44990.50000000";
  EXPECT_EQ(DescribeEvent(e), "filled 0.5 @ 44990.50");
}

namespace {

// QuoteSizeIncrement is the step for amounts of dollars, apart from QuoteIncrement, the step for
// prices. A minimum of 1 is what the refusals of $0.99 and $0.5 rest on.
TmrvProductRules EthUsd() {
  TmrvProductRules r = Rules(0.01L, 0.00000001L);
  r.Symbol = "ETH-USD";
  r.QuoteSizeIncrement = 0.01L;
  r.MinMarketFunds = 1;
  return r;
}

// With qdopValue as the source the margin is the price itself, so the last price has no influence
// on the limit.
TmrvQuickDeskOrder FixedLimit(TmrvQuickDeskOrderSide aSide, long double aPrice) {
  TmrvQuickDeskOrder o = Template(qdotLimit, aSide);
  o.SetLimitPrice(qdopValue);
  o.SetLimitPriceMargin(aPrice);
  return o;
}

} // namespace

TEST(SizeEntry, TheBoxSaysItsUnitOrTakesTheChosenOne) {
  using enum TmrvSizeUnit;
  struct Case {
    const char *Text, *Symbol;
    TmrvSizeUnit Chosen;
    bool Parses;
    long double Amount;
    TmrvSizeUnit Unit;
  };
  // A unit written in the box wins over the chosen one, which applies to plain numbers. The symbol
  // decides what a currency is: BTC is the quote in ETH-BTC, so "0.01 BTC" is a Quote amount
  // there. "$" fits a product in USD or USDC, but the word must match exactly, so "500 USD" fails
  // on BTC-USDC. Spaces may stand around the number and the unit, not within the digits.
  const Case cases[] = {
      {"0.5", "ETH-USD", Base, true, 0.5L, Base},
      {"500", "ETH-USD", Quote, true, 500, Quote},
      {"$500", "ETH-USD", Base, true, 500, Quote},
      {" $ 500 ", "ETH-USD", Base, true, 500, Quote},
      {"500$", "ETH-USD", Base, true, 500, Quote},
      {"500 USD", "ETH-USD", Base, true, 500, Quote},
      {"500usd", "ETH-USD", Base, true, 500, Quote},
      {"$500", "BTC-USDC", Base, true, 500, Quote},
      {"500 USDC", "BTC-USDC", Base, true, 500, Quote},
      {"500 USD", "BTC-USDC", Base, false, 0, Base}, // another currency than the product's
      {"0.2 ETH", "ETH-USD", Quote, true, 0.2L, Base},
      {"0.2 ETH", "ETH-BTC", Quote, true, 0.2L, Base},
      {"0.01 BTC", "ETH-BTC", Base, true, 0.01L, Quote},
      {"$1", "ETH-BTC", Base, false, 0, Base}, // no dollars in this product
      {"USD", "ETH-USD", Base, false, 0, Base},
      {"$", "ETH-USD", Base, false, 0, Base},
      {"5 00 USD", "ETH-USD", Base, false, 0, Base},
  };
  for (const Case &c : cases) {
    const std::optional<TmrvSizeEntry> e = ParseSizeEntry(c.Text, c.Symbol, c.Chosen);
    // Fatal, because the lines below read the entry; rows that must not parse leave the loop body
    // at the next check.
    ASSERT_EQ(bool(e), c.Parses) << c.Text << " on " << c.Symbol;
    if (!e)
      continue;
    EXPECT_EQ(double(e->Amount), double(c.Amount)) << c.Text;
    EXPECT_EQ(e->Unit, c.Unit) << c.Text << " on " << c.Symbol;
  }
}

TEST(OrderDraft, AnAmountOfTheQuoteCurrency) {
  const TmrvProductRules eth = EthUsd();
  // A market buy of $500 goes out as exactly that amount; its size is only an estimate.
  const TmrvOrderDraft market =
      DraftOrder(Template(qdotMarket, qdosBuy), "ETH-USD", "$500", "2500.25", eth, {});
  ASSERT_TRUE(market.Send) << market.Refusal;
  // The amount travels in QuoteSize and Size stays 0, so the request never states both. The limit
  // order below does the reverse.
  EXPECT_EQ(FormatFixed(market.Request.QuoteSize, 10), "500.0000000000");
  EXPECT_EQ(double(market.Request.Size), 0.0);
  // The estimate is 500 / 2500.25 = 0.199980002, cut at the base increment to 0.19998. It serves
  // the texts and the size guard, not the request.
  EXPECT_EQ(FormatFixed(market.BaseSize, 8), "0.19998000");
  EXPECT_EQ(double(market.Value), 500.0);
  EXPECT_EQ(DescribeDraft(market, eth), "Buy 500.00 USD of ETH-USD (\u2248 0.19998 ETH) market");

  // A limit buy at 2500.25 buys floor(500 / 2500.25) at the base increment, at its own price.
  const TmrvOrderDraft limit =
      DraftOrder(FixedLimit(qdosBuy, 2500.25L), "ETH-USD", "500 USD", "2400", eth, {});
  ASSERT_TRUE(limit.Send) << limit.Refusal;
  // The divisor is the order's own price, 2500.25; the last price of 2400 would have given about
  // 0.2083.
  EXPECT_EQ(FormatFixed(limit.Request.Size, 8), "0.19998000");
  EXPECT_EQ(double(limit.Request.QuoteSize), 0.0);
  // 0.19998 * 2500.25 is 499.999995, which shows as 500.00 at two decimals.
  EXPECT_EQ(DescribeDraft(limit, eth), "Buy 0.19998 ETH-USD (\u2248 500.00 USD) limit 2500.25");

  // A plain number in the quote unit is the same amount; a market amount is cut to the cent.
  const TmrvOrderDraft chosen = DraftOrder(Template(qdotMarket, qdosSell), "ETH-USD", "123.456",
                                           "2500.25", eth, {}, {}, TmrvSizeUnit::Quote);
  ASSERT_TRUE(chosen.Send) << chosen.Refusal;
  // 123.456 is cut and not rounded to the nearest cent, so no more than the typed amount is spent
  // or sold.
  EXPECT_EQ(FormatFixed(chosen.Request.QuoteSize, 10), "123.4500000000");
  // Without a last price a market amount still goes: the exchange prices it.
  const TmrvOrderDraft blind =
      DraftOrder(Template(qdotMarket, qdosBuy), "ETH-USD", "$500", "", eth, {});
  ASSERT_TRUE(blind.Send) << blind.Refusal;
  // Without a last price there is no estimate to show, so the part in brackets is left out.
  EXPECT_EQ(DescribeDraft(blind, eth), "Buy 500.00 USD of ETH-USD market");
}

TEST(OrderDraft, AmountsOfTheQuoteCurrencyRefusedBeforeSending) {
  const TmrvProductRules eth = EthUsd();
  TmrvOrderGuards size;
  // A guard on the size also holds for an amount of dollars, through the estimate: 500 / 2500 =
  // 0.2 is above 0.1. Without a last price there is no estimate, and the order is refused because
  // the guard can't be checked.
  size.MaxOrderSize = 0.1L;
  TmrvOrderGuards value;
  value.MaxOrderValue = 400;
  TmrvProductRules capped = eth;
  capped.MaxMarketFunds = 300;
  struct Case {
    TmrvQuickDeskOrder Template;
    const char *Size, *Last;
    TmrvProductRules Rules;
    TmrvOrderGuards Guards;
    const char *Reason;
  };
  // The minimum applies to the limit order for $0.5 as well as to the market order. Rules not yet
  // read refuse an amount of dollars, as there is no increment to cut it by. In the last row the
  // price is 0, so the amount can't be turned into a size, and the reason names the price.
  const Case cases[] = {
      {Template(qdotMarket, qdosBuy),
       "$0.99",
       "2500",
       eth,
       {},
       "the amount 0.99 USD is below the minimum of ETH-USD, 1.00 USD"},
      {FixedLimit(qdosBuy, 2500),
       "$0.5",
       "2500",
       eth,
       {},
       "the amount 0.50 USD is below the minimum of ETH-USD, 1.00 USD"},
      {Template(qdotMarket, qdosBuy),
       "$500",
       "2500",
       {},
       {},
       "a size in USD needs the rules of ETH-USD, not read yet"},
      {Template(qdotMarket, qdosBuy), "$500", "2500", eth, size,
       "the size 0.2 is above MaxOrderSize 0.1"},
      {Template(qdotMarket, qdosBuy), "$500", "", eth, size, "MaxOrderSize needs a last price"},
      {Template(qdotMarket, qdosBuy), "$500", "2500", eth, value,
       "the value 500.00 is above MaxOrderValue 400"},
      {FixedLimit(qdosBuy, 2500), "$500", "2500", eth, size,
       "the size 0.2 is above MaxOrderSize 0.1"},
      {Template(qdotMarket, qdosBuy),
       "$500",
       "2500",
       capped,
       {},
       "the value 500.00 is above the product's largest market order 300"},
      {FixedLimit(qdosBuy, 0), "$500", "2500", eth, {}, "price 0 is not above 0"},
  };
  for (const Case &c : cases) {
    const TmrvOrderDraft d = DraftOrder(c.Template, "ETH-USD", c.Size, c.Last, c.Rules, c.Guards);
    EXPECT_FALSE(d.Send) << c.Size;
    EXPECT_EQ(d.Refusal, c.Reason);
  }
}
