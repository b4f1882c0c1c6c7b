// Absurd orders never leave the bar: prices not above 0 and sizes or values above the product's
// own limits are refused with the reason, and the confirmation warns of an outsized value.
#include <gtest/gtest.h>

#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskOrderRules.h"

namespace {

// Prices here move in steps of 0.00001, so values of this product show five decimals. No largest
// size or value is set.
TmrvProductRules EthBtc() {
  TmrvProductRules r;
  r.Known = true;
  r.Symbol = "ETH-BTC";
  r.QuoteIncrement = 0.00001L;
  r.BaseIncrement = 0.00000001L;
  r.Status = "online";
  return r;
}

// A limit of 0 means that the product gives none, so BtcUsd(0, 0, 0) lets any size above 0
// through.
TmrvProductRules BtcUsd(long double aBaseMax, long double aMarketFunds, long double aQuoteMax) {
  TmrvProductRules r;
  r.Known = true;
  r.Symbol = "BTC-USD";
  r.QuoteIncrement = 0.01L;
  r.BaseIncrement = 0.00000001L;
  r.Status = "online";
  r.BaseMaxSize = aBaseMax;
  r.MaxMarketFunds = aMarketFunds;
  r.QuoteMaxSize = aQuoteMax;
  return r;
}

// aMargin has two meanings: with qdopValue it is the price itself, with qdopLast the distance from
// the last price. Limit and stop get the same settings.
TmrvQuickDeskOrder Priced(TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                          TmrvQuickDeskOrderPrice aSource, TmrvQuickDeskOrderOperator aOperator,
                          long double aMargin) {
  TmrvQuickDeskOrder o;
  o.SetOrderType(aType);
  o.SetSide(aSide);
  o.SetLimitPrice(aSource);
  o.SetLimitPriceOperator(aOperator);
  o.SetLimitPriceMargin(aMargin);
  o.SetStopPrice(aSource);
  o.SetStopPriceOperator(aOperator);
  o.SetStopPriceMargin(aMargin);
  return o;
}

} // namespace

TEST(OrderLimits, PricesNotAbove0AreRefusedBeforeSending) {
  struct Case {
    const char *Name;
    TmrvQuickDeskOrder Template;
    const char *Symbol, *Last;
    TmrvProductRules Rules;
    const char *Refusal; // empty: it goes out
  };
  // The price is checked after rounding: 45000 - 44999.999 leaves 0.001, which a buy rounds down
  // to 0 at steps of 0.01. Without rules nothing is rounded, but the check still applies: 0.03581
  // - 0.05 = -0.01419. The reason blames the margin when the price was derived from the last one;
  // a fixed price of 0 gets the shorter text. A market order passes because its price settings are
  // not used.
  const Case cases[] = {
      {"the demo's Bid -.05 on ETH-BTC", Priced(qdotLimit, qdosBuy, qdopLast, qdomMinus, 0.05L),
       "ETH-BTC", "0.03581", EthBtc(),
       "price -0.01419 is not above 0: the margin 0.05 is larger than the price"},
      {"the same with the rules not read yet",
       Priced(qdotLimit, qdosBuy, qdopLast, qdomMinus, 0.05L),
       "ETH-BTC",
       "0.03581",
       {},
       "price -0.01419 is not above 0: the margin 0.05 is larger than the price"},
      {"a margin exactly the price", Priced(qdotLimit, qdosBuy, qdopLast, qdomMinus, 0.05L),
       "ETH-BTC", "0.05", EthBtc(),
       "price 0 is not above 0: the margin 0.05 is larger than the price"},
      {"a stop below 0", Priced(qdotStop, qdosSell, qdopLast, qdomMinus, 0.1L), "ETH-BTC", "0.05",
       EthBtc(), "price -0.05 is not above 0: the margin 0.1 is larger than the price"},
      {"a stop limit whose limit is below 0",
       Priced(qdotStopLimit, qdosSell, qdopLast, qdomMinus, 0.06L), "ETH-BTC", "0.05", EthBtc(),
       "price -0.01 is not above 0: the margin 0.06 is larger than the price"},
      {"a fixed price of 0", Priced(qdotLimit, qdosBuy, qdopValue, qdomSum, 0), "BTC-USD", "45000",
       BtcUsd(0, 0, 0), "price 0 is not above 0"},
      {"a price that rounds to 0 on the grid",
       Priced(qdotLimit, qdosBuy, qdopLast, qdomMinus, 44999.999L), "BTC-USD", "45000",
       BtcUsd(0, 0, 0), "price 0 is not above 0: the margin 44999.999 is larger than the price"},
      {"a margin below the price goes out", Priced(qdotLimit, qdosBuy, qdopLast, qdomMinus, 0.01L),
       "ETH-BTC", "0.03581", EthBtc(), ""},
      {"a market order has no price to check", Priced(qdotMarket, qdosBuy, qdopValue, qdomSum, 0),
       "ETH-BTC", "0.03581", EthBtc(), ""},
  };
  for (const Case &c : cases) {
    const TmrvOrderDraft d = DraftOrder(c.Template, c.Symbol, "1", c.Last, c.Rules, {});
    EXPECT_EQ(d.Refusal, c.Refusal) << c.Name;
    // Ties the two results together: a draft goes out exactly when it has no reason against it.
    EXPECT_EQ(d.Send, std::string(c.Refusal).empty()) << c.Name;
  }
}

TEST(OrderLimits, SizesAndValuesAboveTheProductsLimitsAreRefused) {
  struct Case {
    const char *Name;
    TmrvQuickDeskOrderType Type;
    const char *Size, *Last;
    TmrvProductRules Rules;
    const char *Refusal;
  };
  // Sizes and values at a limit pass, so 10000 against 10000 goes out. 30 * 45000 = 1350000 breaks
  // max_market_funds as a market order, yet passes as a limit order. quote_max_size binds both
  // kinds: 3000 is within the largest size 3400, but 3000 * 45000 = 135000000 is above 100000000.
  const Case cases[] = {
      // Exchange: base_max_size and max_market_funds.
      {"size above base_max_size", qdotMarket, "999999", "45000", BtcUsd(10000, 0, 0),
       "the size 999999 is above the product's largest size 10000"},
      {"size at base_max_size", qdotLimit, "10000", "45000", BtcUsd(10000, 0, 0), ""},
      {"market value above max_market_funds", qdotMarket, "30", "45000", BtcUsd(10000, 1000000, 0),
       "the value 1350000.00 is above the product's largest market order 1000000"},
      {"max_market_funds binds market orders only", qdotLimit, "30", "45000",
       BtcUsd(10000, 1000000, 0), ""},
      // Advanced Trade: base_max_size and quote_max_size.
      {"value above quote_max_size", qdotLimit, "3000", "45000", BtcUsd(3400, 0, 100000000),
       "the value 135000000.00 is above the product's largest order value 100000000"},
      {"market value above quote_max_size", qdotMarket, "3000", "45000", BtcUsd(3400, 0, 100000000),
       "the value 135000000.00 is above the product's largest order value 100000000"},
      {"no limits given", qdotMarket, "999999", "45000", BtcUsd(0, 0, 0), ""},
      {"limits unknown before the rules are read", qdotMarket, "999999", "45000", {}, ""},
  };
  for (const Case &c : cases) {
    // A margin of 0 makes the limit equal to the last price, so limit and market rows have the
    // same value to compare.
    TmrvQuickDeskOrder o = Priced(c.Type, qdosBuy, qdopLast, qdomSum, 0);
    const TmrvOrderDraft d = DraftOrder(o, "BTC-USD", c.Size, c.Last, c.Rules, {});
    EXPECT_EQ(d.Refusal, c.Refusal) << c.Name;
  }
}

TEST(OrderLimits, TheValueCarriesItsCurrencyAndIncrement) {
  TmrvQuickDeskOrder o = Priced(qdotMarket, qdosBuy, qdopValue, qdomSum, 0);
  TmrvOrderDraft d = DraftOrder(o, "BTC-USD", "999999", "44038.63", BtcUsd(0, 0, 0), {});
  ASSERT_TRUE(d.Send);
  EXPECT_EQ(d.Currency, "USD");
  EXPECT_EQ(d.ValueDecimals, 2);
  // 999999 * 44038.63 comes out exact to the cent, though it is far beyond the sizes a float could
  // hold with two decimals.
  EXPECT_EQ(ShowNumber(d.Value, d.ValueDecimals), "44038585961.37");
  d = DraftOrder(o, "ETH-BTC", "1.5", "0.035813", EthBtc(), {});
  EXPECT_EQ(d.Currency, "BTC");
  EXPECT_EQ(d.ValueDecimals, 5);
  // 1.5 * 0.035813 = 0.0537195, rounded to the nearest at five decimals; cutting it would give
  // 0.05371. The decimals follow the product's quote increment.
  EXPECT_EQ(ShowNumber(d.Value, d.ValueDecimals), "0.05372");
}

TEST(OrderLimits, TheConfirmationWarnsOfAnOutsizedValue) {
  // No orders give 0, which the warning must not take for a real median, or the first order of a
  // session would always exceed it.
  EXPECT_EQ(MedianValue({}), 0);
  // The input is unsorted on purpose. With an even count the median is the mean of the middle two,
  // (2 + 3) / 2 = 2.5.
  EXPECT_EQ(MedianValue({3, 1, 2}), 2);
  EXPECT_EQ(MedianValue({4, 1, 2, 3}), 2.5L);
  struct Case {
    const char *Name;
    long double Value;
    std::vector<long double> Session;
    long double Available;
    const char *Warning;
  };
  // The limit is 100 * 450 = 45000, and the value must be above it: 45001 warns and 45000 doesn't.
  // A negative value or balance means unknown and skips the comparison, since -1 as a real balance
  // would warn on any order. 900 is just twice the median, so that row warns for the balance
  // alone.
  const Case cases[] = {
      {"first order of the session, balance unknown", 1e10L, {}, -1, ""},
      {"above 100 times the median",
       45001,
       {450, 440, 460},
       -1,
       "The value is more than 100 times the median order of this session (450.00 USD)"},
      {"at 100 times the median", 45000, {450}, -1, ""},
      {"above the available balance",
       900,
       {450},
       800,
       "The value is more than the 800.00 USD available"},
      {"within the balance", 700, {450}, 800, ""},
      {"value unknown", -1, {450}, 800, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ValueWarning(c.Value, "USD", c.Session, c.Available), c.Warning) << c.Name;
}

// What the account has for an order, in its value's currency: dollars for a buy, the coins at
// the order's price for a sell; unknown without a balance of the order's own symbol.
TEST(OrderLimits, TheBalanceAnOrderIsMeasuredBy) {
  TmrvBalances b;
  b.Symbol = "BTC-USD";
  b.Base = {"BTC", "0.5", "0", true};
  b.Quote = {"USD", "1000.00", "0", true};
  TmrvOrderRequest buy;
  buy.Symbol = "BTC-USD";
  // With a value of 4500, a size of 0.1 implies a price of 45000. That is how coins are turned
  // into dollars for the sell; a buy is measured by the 1000 dollars directly.
  buy.Size = 0.1L;
  TmrvOrderRequest sell = buy;
  sell.Side = TmrvOrderSide::Sell;
  EXPECT_EQ(AvailableForValue(buy, 4500, b), 1000);
  EXPECT_EQ(AvailableForValue(sell, 4500, b), 22500); // 0.5 BTC at 45000
  TmrvOrderRequest other = buy;
  other.Symbol = "ETH-USD";
  // Below 0 is the sign for unknown that ValueWarning skips, so a balance of another symbol leads
  // to no warning instead of a wrong one.
  EXPECT_LT(AvailableForValue(other, 4500, b), 0);
  TmrvBalances unread;
  EXPECT_LT(AvailableForValue(buy, 4500, unread), 0);
  sell.Size = 0; // an amount of dollars: no size to price the coins by
  // The price comes from value divided by size, which has no result for a size of 0, so the answer
  // is unknown even though the coins are there.
  EXPECT_LT(AvailableForValue(sell, 4500, b), 0);
}
