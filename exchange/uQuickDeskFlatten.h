// "Flatten session": the one market order that brings the session's net position in the bar's
// product back to zero, worked out from the fills since the login, the book's top, the
// product's rules and what the account holds. Plain code, no Qt; the window asks, confirms
// and sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "uQuickDeskExchange.h"
#include "uQuickDeskPosition.h"

/// What the plan is made of, as the bar knows it at the moment.
struct TmrvFlattenInput {
  std::string Symbol;
  TmrvDecimal Net; ///< the session's net position: bought − sold since the login
  TmrvProductRules Rules;
  std::string Bid, Ask, Last; ///< as the newest ticker wrote them ("" where it said nothing)
  bool Stale = false;         ///< the price is stale ...
  int64_t StaleSeconds = 0;   ///< ... for so long
  std::optional<TmrvBalances> Balances; ///< as last read; nothing while none were read
  /// The symbol's working orders are cancelled before the order goes out: what they hold
  /// counts as available.
  bool CountHolds = false;
};

/// The order, or why there is none.
struct TmrvFlattenPlan {
  bool Send = false;
  std::string Refusal; ///< why not, in the status area's words
  /// A market order of the base size (no client id yet: the sender gives it one).
  TmrvOrderRequest Request;
  TmrvDecimal Net;          ///< the session's net position it undoes
  TmrvDecimal Size;         ///< |Net| rounded down to the base increment, at most what is held
  bool Capped = false;      ///< smaller than |Net| because the account holds no more
  TmrvDecimal Price, Value; ///< the price it is valued at, and size × price
  std::string PriceSource;  ///< "bid" (a sell), "ask" (a buy), "last" (where the book said nothing)
  std::string Base, Currency; ///< "BTC", "USD"
  std::string SizeText;       ///< on the base increment's decimals
  std::string ValueText;      ///< on the quote increment's decimals
  int ValueDecimals = 2;      ///< those decimals
};

/// Plans the order: a sell of the net position when it is above 0, a buy when below, rounded
/// down to the base increment (never more than the session bought or sold, so that what was
/// held before the login stays) and cut to what the account has available (a buy: the quote
/// currency at the ask). Refused while the price is stale, when the session is flat, without
/// the product's rules or balances, when the net rounds to nothing, when nothing is available,
/// and when the product's state or limits forbid a market order.
TmrvFlattenPlan PlanFlatten(const TmrvFlattenInput &aInput);

/// "Sell 0.025 BTC-USD market (session net +0.025 BTC)", with "cut to the available
/// balance" when it is less than the net.
std::string DescribeFlatten(const TmrvFlattenPlan &aPlan);

/// Whether two plans send the same order (side and size): what was confirmed is what goes out.
bool SameFlatten(const TmrvFlattenPlan &aConfirmed, const TmrvFlattenPlan &aNow);
