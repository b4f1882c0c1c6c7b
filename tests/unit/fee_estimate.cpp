// The fee estimate of an order's confirmation, from the rates the session's fills paid.
#include <gtest/gtest.h>

#include "uQuickDeskFees.h"

namespace {

TmrvExchangeFill Fill(const char *aLiquidity, const char *aSize, const char *aPrice,
                      const char *aFee) {
  TmrvExchangeFill f;
  f.Liquidity = aLiquidity;
  f.Size = aSize;
  f.Price = aPrice;
  f.Fee = aFee;
  return f;
}

} // namespace

TEST(FeeRates, EachKindKeepsTheRateItsLastFillPaid) {
  TmrvFeeRates rates;
  EXPECT_FALSE(rates.Maker());
  EXPECT_FALSE(rates.Taker());
  rates.Learn(Fill("taker", "0.01", "45000", "2.70")); // 450 USD at 0.6 %
  rates.Learn(Fill("maker", "0.02", "45000", "3.60")); // 900 USD at 0.4 %
  ASSERT_TRUE(rates.Taker() && rates.Maker());
  EXPECT_NEAR(double(*rates.Taker()), 0.006, 1e-12);
  EXPECT_NEAR(double(*rates.Maker()), 0.004, 1e-12);
  rates.Learn(Fill("taker", "0.01", "45000", "1.80")); // a better tier since
  EXPECT_NEAR(double(*rates.Taker()), 0.004, 1e-12);
  // Fills that cannot tell a rate leave the rates as they were.
  for (const TmrvExchangeFill &f :
       {Fill("", "0.01", "45000", "9"), Fill("taker", "0.01", "45000", ""),
        Fill("taker", "0", "45000", "1"), Fill("taker", "x", "45000", "1"),
        Fill("taker", "0.01", "45000", "-1")})
    rates.Learn(f);
  EXPECT_NEAR(double(*rates.Taker()), 0.004, 1e-12);
}

TEST(FeeEstimate, TakersAndMakersByKindAndWhereTheLimitStands) {
  TmrvFeeRates rates;
  rates.Learn(Fill("taker", "1", "100", "0.60"));
  rates.Learn(Fill("maker", "1", "100", "0.40"));
  using K = TmrvOrderKind;
  using S = TmrvOrderSide;
  struct {
    K Kind;
    S Side;
    long double Limit;
    bool Taker;
  } cases[] = {
      {K::Market, S::Buy, 0, true},
      {K::Stop, S::Sell, 0, true},
      {K::StopLimit, S::Buy, 45100, true},
      {K::Limit, S::Buy, 44900, false}, // below the market: it rests
      {K::Limit, S::Buy, 45000, true},  // at it: it trades
      {K::Limit, S::Sell, 45100, false},
      {K::Limit, S::Sell, 44900, true},
  };
  for (const auto &c : cases) {
    const auto e = EstimateFee(rates, c.Kind, c.Side, c.Limit, 45000, 1000);
    ASSERT_TRUE(e) << int(c.Kind);
    EXPECT_EQ(e->Taker, c.Taker) << int(c.Kind) << " " << double(c.Limit);
    EXPECT_NEAR(double(e->Fee), c.Taker ? 6.0 : 4.0, 1e-9);
  }
  // A rate not seen yet gives no estimate, nor does an unknown value.
  TmrvFeeRates takerOnly;
  takerOnly.Learn(Fill("taker", "1", "100", "0.60"));
  EXPECT_FALSE(EstimateFee(takerOnly, K::Limit, S::Buy, 44000, 45000, 1000));
  EXPECT_FALSE(EstimateFee(rates, K::Market, S::Buy, 0, 45000, -1));
}
