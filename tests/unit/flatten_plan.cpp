// "Flatten session": which market order undoes the session's net position, and why there is
// none: the side and size from the fills since the login, rounded down to the size step, cut to
// what the account has, valued at the bid or ask; refused while stale, flat or unknown.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "uQuickDeskFlatten.h"

namespace {

// Checks PlanFlatten, which turns a session's net position into one market order or a refusal,
// along with SameFlatten and DescribeFlatten, which compare plans and put them into words. Rules
// and Held build the product limits and balances, and Input joins them into a request that goes
// through as it stands. Each test changes a few fields of that input before planning, so a
// different result comes from those fields alone. No state passes between tests.
TmrvProductRules Rules(const char *aSymbol, long double aBaseIncrement,
                       long double aQuoteIncrement) {
  TmrvProductRules rules;
  rules.Known = true;
  rules.Symbol = aSymbol;
  rules.BaseIncrement = aBaseIncrement;
  rules.QuoteIncrement = aQuoteIncrement;
  rules.Status = "online";
  return rules;
}

// Amounts are decimal texts, and both sides are marked as known. The currency names stay BTC and
// USD whatever product the test then plans for.
TmrvBalances Held(const char *aBaseAvailable, const char *aBaseHold, const char *aQuoteAvailable,
                  const char *aQuoteHold) {
  TmrvBalances b;
  b.Base = {"BTC", aBaseAvailable, aBaseHold, true};
  b.Quote = {"USD", aQuoteAvailable, aQuoteHold, true};
  return b;
}

// A positive net means the session bought more than it sold, so flattening sells; a negative one
// makes it buy. Bid, ask and last all differ.
TmrvFlattenInput Input(const char *aNet) {
  TmrvFlattenInput in;
  in.Symbol = "BTC-USD";
  in.Net = TmrvDecimal::FromText(aNet);
  in.Rules = Rules("BTC-USD", 0.00000001L, 0.01L);
  in.Bid = "45000.00";
  in.Ask = "45000.04";
  in.Last = "45000.02";
  // Ample for the nets used with it, so nothing is cut by default: buying back 0.015 BTC at
  // 45000.04 needs about 675 of the 100000 USD.
  in.Balances = Held("10.0000000000000000", "0", "100000.00", "0");
  return in;
}

TEST(FlattenPlan, TheOrderUndoesTheSessionsNetPositionValuedAtTheSideItTakes) {
  struct Case {
    const char *Name, *Net;
    bool Sell;
    const char *Size, *SizeText, *PriceSource, *Value;
    bool Capped;
  };
  // Dust is dropped toward zero, not rounded to the nearest step: -0.0150000099 is 0.99 of a step
  // beyond 0.015 and still gives 0.015. Capped stays false there, since it reports a cut by the
  // balance and not by rounding.
  const Case cases[] = {
      {"long: a sell of it at the bid", "0.025", true, "0.025", "0.02500000", "bid", "1125.00",
       false},
      {"short: a buy of it at the ask", "-0.015", false, "0.015", "0.01500000", "ask", "675.00",
       false},
      {"dust below the step stays", "0.0250000049", true, "0.025", "0.02500000", "bid", "1125.00",
       false},
      {"a short's dust stays too", "-0.0150000099", false, "0.015", "0.01500000", "ask", "675.00",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const TmrvFlattenPlan plan = PlanFlatten(Input(c.Net));
    ASSERT_TRUE(plan.Send) << plan.Refusal;
    EXPECT_EQ(plan.Request.Kind, TmrvOrderKind::Market);
    EXPECT_EQ(plan.Request.Side, c.Sell ? TmrvOrderSide::Sell : TmrvOrderSide::Buy);
    EXPECT_EQ(plan.Request.Symbol, "BTC-USD");
    // Buys are sized in the base currency as well, so no amount in quote currency may be set.
    EXPECT_EQ(plan.Request.QuoteSize, 0);
    // Size drops trailing zeros, while SizeText keeps the decimals of the size step, eight here.
    EXPECT_EQ(plan.Size.Text(), c.Size);
    EXPECT_EQ(plan.SizeText, c.SizeText);
    EXPECT_NEAR(double(plan.Request.Size), std::stod(c.Size), 1e-12);
    EXPECT_EQ(plan.PriceSource, c.PriceSource);
    EXPECT_EQ(plan.ValueText, c.Value);
    EXPECT_EQ(plan.ValueDecimals, 2);
    EXPECT_EQ(plan.Capped, c.Capped);
    EXPECT_TRUE(plan.Request.ClientId.empty()); // the sender gives it one
  }
}

TEST(FlattenPlan, NeverMoreThanTheAccountHasAndNeverWhatWasHeldBeforeTheLogin) {
  struct Case {
    const char *Name, *Net;
    TmrvBalances Balances;
    bool CountHolds;
    const char *Size; // nullptr: refused with Refusal
    const char *Refusal;
  };
  // With CountHolds the amount on hold is added to what is available: 0.01 + 0.5 BTC covers the
  // sale of 0.025, and 450 + 300 USD at 45000.04 buys up to about 0.0166 BTC, enough for 0.015. In
  // the last case 0.0001 USD buys less than one size step, so the plan is refused rather than sent
  // with size zero.
  const Case cases[] = {
      // Ten coins held from before the login: only the session's 0.025 is sold.
      {"holdings before the login stay", "0.025", Held("10", "0", "0", "0"), false, "0.025", ""},
      {"a sell is cut to the coins available", "0.025", Held("0.01", "0.5", "0", "0"), false,
       "0.01", ""},
      {"coins on hold for the orders cancelled first count", "0.025", Held("0.01", "0.5", "0", "0"),
       true, "0.025", ""},
      {"no coins at all", "0.025", Held("0", "0", "0", "0"), false, nullptr,
       "no BTC available to sell"},
      // 450.00 USD buys 0.01 BTC at the ask 45000.04 less a hair: 0.00999999 after rounding down.
      {"a buy is cut to the dollars available at the ask", "-0.015", Held("0", "0", "450.00", "0"),
       false, "0.00999999", ""},
      {"dollars on hold for the orders cancelled first count", "-0.015",
       Held("0", "0", "450.00", "300"), true, "0.015", ""},
      {"no dollars", "-0.015", Held("0", "0", "0.0001", "0"), false, nullptr,
       "not enough USD available to buy 0.00000001 BTC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TmrvFlattenInput in = Input(c.Net);
    in.Balances = c.Balances;
    in.CountHolds = c.CountHolds;
    const TmrvFlattenPlan plan = PlanFlatten(in);
    // A null Size has to leave the loop here, because the checks below compare it as text.
    if (!c.Size) {
      EXPECT_FALSE(plan.Send);
      EXPECT_EQ(plan.Refusal, c.Refusal);
      continue;
    }
    ASSERT_TRUE(plan.Send) << plan.Refusal;
    EXPECT_EQ(plan.Size.Text(), c.Size);
    // Comparing with the unsigned net works only because the nets in this table are whole size
    // steps; with dust the two would differ although nothing was capped.
    EXPECT_EQ(plan.Capped, plan.Size != (in.Net.IsNegative() ? -in.Net : in.Net));
  }
  TmrvFlattenInput unknownAccount = Input("0.025");
  // The amount still reads 10 BTC, but an unknown balance counts as nothing to sell.
  unknownAccount.Balances->Base.Known = false;
  EXPECT_EQ(PlanFlatten(unknownAccount).Refusal, "no BTC available to sell");
}

TEST(FlattenPlan, RefusedWhileStaleFlatOrUnknownAndWhenTheProductForbidsMarketOrders) {
  struct Case {
    const char *Name;
    void (*Change)(TmrvFlattenInput &);
    const char *Refusal;
  };
  // The input is otherwise good for sending, so each refusal comes from its change. All three
  // prices must be emptied for "no price yet", as the last price stands in for a missing side. A
  // size above the product's largest is refused, not cut as it is for a short balance.
  const Case cases[] = {
      {"stale", [](TmrvFlattenInput &in) { in.Stale = true, in.StaleSeconds = 12; },
       "price is stale (12 s)"},
      {"flat", [](TmrvFlattenInput &in) { in.Net = TmrvDecimal(); }, "the session is flat"},
      {"stale and flat: stale first",
       [](TmrvFlattenInput &in) { in.Net = TmrvDecimal(), in.Stale = true; },
       "price is stale (0 s)"},
      {"no rules yet", [](TmrvFlattenInput &in) { in.Rules = {}; },
       "the rules of BTC-USD are not read yet"},
      {"no balances yet", [](TmrvFlattenInput &in) { in.Balances.reset(); },
       "the balances of BTC-USD are not read yet"},
      {"net below the step",
       [](TmrvFlattenInput &in) { in.Net = TmrvDecimal::FromText("0.000000009"); },
       "the session's net position 0.000000009 BTC is below the size step 0.00000001"},
      {"no price at all", [](TmrvFlattenInput &in) { in.Bid = in.Ask = in.Last = ""; },
       "no price yet"},
      {"cancel only", [](TmrvFlattenInput &in) { in.Rules.CancelOnly = true; },
       "BTC-USD accepts cancellations only"},
      {"limit only", [](TmrvFlattenInput &in) { in.Rules.LimitOnly = true; },
       "BTC-USD accepts limit orders only"},
      {"above the largest size", [](TmrvFlattenInput &in) { in.Rules.BaseMaxSize = 0.01L; },
       "the size 0.025 is above the product's largest size 0.01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, so that one change does not carry over into the next.
    TmrvFlattenInput in = Input("0.025");
    c.Change(in);
    const TmrvFlattenPlan plan = PlanFlatten(in);
    EXPECT_FALSE(plan.Send);
    EXPECT_EQ(plan.Refusal, c.Refusal);
  }
}

TEST(FlattenPlan, WithoutABookSideItIsValuedAtTheLastPrice) {
  TmrvFlattenInput in = Input("0.025");
  // A long net sells at the bid, so this is the side that matters; the ask is still there but is
  // not used instead.
  in.Bid.clear();
  const TmrvFlattenPlan plan = PlanFlatten(in);
  ASSERT_TRUE(plan.Send) << plan.Refusal;
  // Only the source tells the prices apart here: 0.025 at the bid, the last or the ask comes to
  // 1125.00 in two decimals each time.
  EXPECT_EQ(plan.PriceSource, "last");
  EXPECT_EQ(plan.ValueText, "1125.00"); // 0.025 × 45000.02 = 1125.0005
  // A product of coarse steps rounds its size and its value to them.
  TmrvFlattenInput eth = Input("1.23456");
  eth.Symbol = "ETH-BTC";
  // The size is rounded down, 1.23456 to 1.234, but the value goes to the nearest quote step,
  // 0.04406614 to 0.04407.
  eth.Rules = Rules("ETH-BTC", 0.001L, 0.00001L);
  eth.Bid = "0.03571";
  eth.Balances = Held("5", "0", "1", "0");
  const TmrvFlattenPlan coarse = PlanFlatten(eth);
  ASSERT_TRUE(coarse.Send) << coarse.Refusal;
  EXPECT_EQ(coarse.SizeText, "1.234");
  EXPECT_EQ(coarse.ValueText, "0.04407"); // 1.234 × 0.03571 = 0.04406614
  EXPECT_EQ(coarse.ValueDecimals, 5);
  // The quote balance given above is named USD, so this name does not come from it.
  EXPECT_EQ(coarse.Currency, "BTC");
}

TEST(FlattenPlan, WhatWasConfirmedIsWhatGoesOutAndTheWordsSayWhy) {
  const TmrvFlattenPlan confirmed = PlanFlatten(Input("0.025"));
  // Two plans made separately from equal inputs match, so the comparison goes by content. A
  // different size, the other side or a refusal breaks the match.
  EXPECT_TRUE(SameFlatten(confirmed, PlanFlatten(Input("0.025"))));
  EXPECT_FALSE(SameFlatten(confirmed, PlanFlatten(Input("0.03"))));
  EXPECT_FALSE(SameFlatten(confirmed, PlanFlatten(Input("-0.025"))));
  EXPECT_FALSE(SameFlatten(confirmed, PlanFlatten(Input("0"))));
  EXPECT_EQ(DescribeFlatten(confirmed), "Sell 0.025 BTC-USD market (session net +0.025 BTC)");
  TmrvFlattenInput cut = Input("-0.015");
  cut.Balances = Held("0", "0", "450.00", "0");
  // The text gives the size after the cut but the session's net before it, with its sign.
  EXPECT_EQ(DescribeFlatten(PlanFlatten(cut)),
            "Buy 0.00999999 BTC-USD market (session net -0.015 BTC, cut to the available "
            "balance)");
}

} // namespace
