/*
 * Learns maker and taker rates from the account's own fills and applies them to a planned order;
 * until a fitting fill has been learned, there is no estimate.
 */
#include "uQuickDeskFees.h"

#include "uQuickDeskPosition.h"

void TmrvFeeRates::Learn(const TmrvExchangeFill &aFill) {
  if (aFill.Liquidity != "maker" && aFill.Liquidity != "taker")
    return;
  const auto fee = TmrvDecimal::Parse(aFill.Fee), size = TmrvDecimal::Parse(aFill.Size),
             price = TmrvDecimal::Parse(aFill.Price);
  if (aFill.Fee.empty() || !fee || !size || !price || fee->IsNegative())
    return;
  const long double value = (*size * *price).ToLongDouble();
  // Negated so that a NaN is refused too; zero would be a division by zero.
  if (!(value > 0))
    return;
  (aFill.Liquidity == "maker" ? FMaker : FTaker) = fee->ToLongDouble() / value;
}

std::optional<TmrvFeeEstimate> EstimateFee(const TmrvFeeRates &aRates, TmrvOrderKind aKind,
                                           TmrvOrderSide aSide, long double aLimitPrice,
                                           long double aLast, long double aValue) {
  if (!(aValue >= 0))
    return std::nullopt;
  bool taker = aKind != TmrvOrderKind::Limit;
  // At a last price of 100, a buy limit of 100 is taker and one of 99 maker; without a last price
  // a limit counts as maker.
  if (!taker)
    taker = aLast > 0 && aLimitPrice > 0 &&
            (aSide == TmrvOrderSide::Buy ? aLimitPrice >= aLast : aLimitPrice <= aLast);
  const std::optional<long double> rate = taker ? aRates.Taker() : aRates.Maker();
  if (!rate)
    return std::nullopt;
  return TmrvFeeEstimate{*rate, *rate * aValue, taker};
}
