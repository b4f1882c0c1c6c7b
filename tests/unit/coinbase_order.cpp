// The Coinbase order record on its own: defaults, the exchange's texts for each value, and the
// JSON it writes for records no bar button makes.
#include "mrvHTTP_API_Coinbase.h"

#include <gtest/gtest.h>

namespace {

TEST(CoinbaseOrder, StartsAsAnEmptyLimitBuy) {
  const TmrvHTTPCoinbaseOrder order;
  EXPECT_EQ(
      order.ToJSON(),
      R"({"type":"limit","side":"buy","product_id":"","price":"0.0000000000","size":"0.0000000000","post_only":"false"})");
}

TEST(CoinbaseOrder, ValuesOutsideTheirTablesAreWrittenEmpty) {
  EXPECT_EQ(CoinbaseText(static_cast<TmrvHTTPCoinbaseOrderSide>(7)), "");
  EXPECT_EQ(CoinbaseText(static_cast<TmrvHTTPCoinbaseTimeInForce>(5)), "");
  EXPECT_EQ(CoinbaseText(cbtfFOK), "FOK");
  EXPECT_EQ(CoinbaseText(stpCN), "cn");
  EXPECT_EQ(CoinbaseText(costLoss), "loss");
  EXPECT_EQ(CoinbaseText(csztUseFunds), "funds");
  EXPECT_EQ(CoinbaseText(coioMarket), "market");

  TmrvHTTPCoinbaseOrder order;
  order.SetSide(static_cast<TmrvHTTPCoinbaseOrderSide>(9));
  order.SetType(static_cast<TmrvHTTPCoinbaseOrderType>(9));
  // An unknown type writes neither the limit nor the market members.
  EXPECT_EQ(order.ToJSON(), R"({"type":"","side":"","product_id":""})");
}

TEST(CoinbaseOrder, MarketOrderWithoutSizeTypeUsesAnEmptyName) {
  // Nothing in the system sends this; the record writes what it is given.
  TmrvHTTPCoinbaseOrder order;
  order.SetType(coioMarket);
  order.SetProduct_id("BTC-USD");
  order.SetSize(2);
  EXPECT_EQ(order.ToJSON(),
            R"({"type":"market","side":"buy","product_id":"BTC-USD","":"2.0000000000"})");
}

TEST(CoinbaseOrder, StatusSetHoldsWhatWasIncluded) {
  TmrvHTTPCoinbaseOrderStatusSet set{cbosOpen, cboActive};
  EXPECT_TRUE(set.Contains(cbosOpen));
  EXPECT_FALSE(set.Contains(cbosPending));
  set.Exclude(cbosOpen);
  set.Exclude(cboActive);
  EXPECT_TRUE(set.Empty());
}

} // namespace
