// Exchange-neutral order arithmetic: increments, stop direction, client ids, the product's
// trading state, and the plain words the bar shows for orders and their events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uQuickDeskExchange.h"

class TmrvJSON;

/// A fresh random client id: a version-4 UUID in lower case.
std::string NewClientId();

enum class TmrvRounding { Down, Up, Nearest };

/// `aValue` on the grid of `aIncrement` (rounded as asked); unchanged for an increment <= 0.
/// A value that is on the grid up to binary noise stays where it is.
long double RoundToIncrement(long double aValue, long double aIncrement, TmrvRounding aMode);

/// The number of decimals an increment has ("0.01" -> 2, "1" -> 0); at most ten.
int IncrementDecimals(long double aIncrement);

/// Where the stop price stands: below the last price, or at or above it. Without a last price
/// a sell's stop is taken as below (a stop-loss), a buy's as at or above.
TmrvStopDirection StopDirectionOf(TmrvOrderSide aSide, long double aStopPrice,
                                  long double aLastPrice, bool aHaveLast);

/// Rounds the request to the product's increments: derived limit prices toward the passive
/// side (buy down, sell up) when `aDerivedLimit`, stop prices to the nearest increment, the
/// size down. Nothing changes while the rules are unknown.
void RoundOrder(TmrvOrderRequest &aRequest, const TmrvProductRules &aRules, bool aDerivedLimit);

/// Why the product's state forbids the order, or empty when it may go out.
std::string RulesRefusal(const TmrvOrderRequest &aRequest, const TmrvProductRules &aRules);

/// Why a limit or stop price cannot go out: not above 0 ("price -0.01419 is not above 0: the
/// margin 0.05 is larger than the price" when it came from the last price less a margin);
/// empty when it may. `aMargin` is the margin taken off the last price, 0 for a fixed price.
std::string PriceRefusal(long double aPrice, long double aMargin);

/// Why the order is above the product's own limits (`BaseMaxSize`, a market order's
/// `MaxMarketFunds`, `QuoteMaxSize`), with the limit; empty when it is not. `aValue` is size x
/// price in the quote currency, negative when unknown (then only the size is checked).
std::string LimitRefusal(const TmrvOrderRequest &aRequest, long double aValue,
                         const TmrvProductRules &aRules);

/// The median of the values (0 for none).
long double MedianValue(std::vector<long double> aValues);

/// What the confirmation warns of, in words, or empty: a value above the available balance
/// (when known, else negative) or above 100 times the median value of the session's orders.
std::string ValueWarning(long double aValue, const std::string &aCurrency,
                         const std::vector<long double> &aSessionValues,
                         long double aAvailable = -1);

/// What the account has for the order, in its value's currency: the quote balance available for
/// a buy; for a sell the base balance available, valued at the order's own price (its value per
/// unit of size). Negative when unknown (no balance read, no size to price it by).
long double AvailableForValue(const TmrvOrderRequest &aRequest, long double aValue,
                              const TmrvBalances &aBalances);

/// A number as the bar shows it: at least `aMinDecimals`, at most ten, no trailing zeros.
std::string ShowNumber(long double aValue, int aMinDecimals = 0);

/// "Buy 0.5 BTC-USD limit 44990.50", "Sell 1 ETH-USD stop 2250.00 limit 2249.00".
std::string DescribeOrder(const TmrvOrderRequest &aRequest, const TmrvProductRules &aRules);

/// The state an answer tells: "open", "pending", "filled", "not placed", "refused: <text>".
std::string DescribeAnswer(const TmrvOrderAnswer &aAnswer);

/// A number as the exchange writes it ("44990.50000000"): fixed notation with "."; false for
/// anything else.
bool ParseExchangeNumber(std::string_view aText, long double &aValue);

/// A top-level member of an exchange answer as a number (0 when absent or not a number).
long double NumberMember(const TmrvJSON &aJson, const char *aName);

/// One feed event in plain words: "received", "open", "filled 0.5 @ 44990.50", "canceled".
std::string DescribeEvent(const TmrvOrderEvent &aEvent);
