// The account's fee rates as its own fills show them, for the estimate an order's confirmation
// gives before it is sent. Plain code: no Qt.
#pragma once

#include <optional>

#include "uQuickDeskExchange.h"

/// The maker and taker rates of the session, each as the last fill of that kind paid it
/// (fee / (size × price)): the exchange's tier as it applies to this account now. A value
/// without locks: the market model keeps it, under its own.
class TmrvFeeRates {
public:
  /// Learns the rate of a fill that tells its liquidity, fee, size and price; others are
  /// ignored.
  void Learn(const TmrvExchangeFill &aFill);
  std::optional<long double> Maker() const { return FMaker; }
  std::optional<long double> Taker() const { return FTaker; }

private:
  std::optional<long double> FMaker, FTaker;
};

/// What an order of `aValue` (quote currency) would pay: the rate it is estimated at and the
/// fee, or nothing where that rate is not known yet.
struct TmrvFeeEstimate {
  long double Rate = 0, Fee = 0; ///< Rate: 0.006 is 0.6 %
  bool Taker = true;
};

/// An order takes liquidity when it trades at once: a market order, a stop or stop-limit (it
/// meets a moving market when it triggers: the higher estimate), or a limit at or through the
/// last price (a buy at or above it, a sell at or below). A limit away from it rests and pays
/// the maker rate when it fills.
std::optional<TmrvFeeEstimate> EstimateFee(const TmrvFeeRates &aRates, TmrvOrderKind aKind,
                                           TmrvOrderSide aSide, long double aLimitPrice,
                                           long double aLast, long double aValue);
