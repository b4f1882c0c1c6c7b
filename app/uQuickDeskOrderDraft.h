// The order a template makes at a click: read from the boxes, priced, rounded to the product's
// increments and checked against its state and the symbol's guards, before anything is sent.
#pragma once

#include <optional>
#include <string>

#include "uQuickDeskExchange.h"
#include "uQuickDeskOrders.h"

class TIniFile;

/// The per-symbol guards of the settings file (section named after the symbol, keys
/// "MaxOrderSize" and "MaxOrderValue"; empty or absent: no limit). A value is in the quote
/// currency: size times price, the last price for a market order.
struct TmrvOrderGuards {
  std::optional<long double> MaxOrderSize;
  std::optional<long double> MaxOrderValue;
};

/// Reads the guards of `aSymbol`. A text that is not a positive number guards as 0, so that
/// a typo refuses every order instead of letting any size through.
TmrvOrderGuards LoadOrderGuards(const TIniFile &aIni, const std::string &aSymbol);

/// Whether the template's order takes a price from the market (a limit or stop price of
/// "<Last>", "<Bid>", "<Ask>" or "<Mid>" plus or minus a margin): such an order is only as
/// true as the feed's last ticker.
bool DerivesFromLast(const TmrvQuickDeskOrder &aTemplate);

/// What a click makes of a template.
struct TmrvOrderDraft {
  bool Send = false;   ///< the order may go out
  std::string Refusal; ///< why not, for the status area; empty: nothing to say (no template)
  TmrvOrderRequest Request;
  std::string ConfirmType; ///< "MARKET", "LIMIT", "STOP", "STOP LIMIT"
  long double Value = -1;  ///< size x price in the quote currency; negative when unknown
  std::string Currency;    ///< the quote currency ("USD" of "BTC-USD")
  int ValueDecimals = 2;   ///< those of the quote increment, when known
};

/// Builds and checks the order of `aTemplate` from the boxes' texts at the click. A size that
/// does not parse, is zero or negative, a price that needs a last price without one, a size
/// that rounds to 0, a limit or stop price not above 0, a size or value above the product's
/// own limits, a product state that forbids the order and an order above a guard are
/// refused with the reason. The request carries a fresh client id.
/// The book's top as the feed's last ticker wrote it ("" where it said nothing).
struct TmrvBookTop {
  std::string Bid, Ask;
};

/// Builds and checks the order of `aTemplate` from the boxes' texts at the click. A size that
/// does not parse, is zero or negative, a price that needs a last price (or a bid, an ask)
/// without one, a margin in ticks while the product's increment is not known, a size that
/// rounds to 0, a limit or stop price not above 0, a size or value above the product's own
/// limits, a product state that forbids the order and an order above a guard are refused
/// with the reason. The request carries a fresh client id.
TmrvOrderDraft DraftOrder(const TmrvQuickDeskOrder &aTemplate, const std::string &aSymbol,
                          const std::string &aSizeText, const std::string &aLastText,
                          const TmrvProductRules &aRules, const TmrvOrderGuards &aGuards,
                          const TmrvBookTop &aTop = {});
