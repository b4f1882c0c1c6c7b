// The order a template makes at a click: read from the boxes, priced, rounded to the product's
// increments and checked against its state and the symbol's guards, before anything is sent.
#pragma once

#include <optional>
#include <string>

#include "uQuickDeskExchange.h"
#include "uQuickDeskOrders.h"
#include "uQuickDeskSizePresets.h"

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

/// What the size box says: an amount and its unit.
struct TmrvSizeEntry {
  long double Amount = 0;
  TmrvSizeUnit Unit = TmrvSizeUnit::Base;
};

/// Reads the size box of a product (`aSymbol`, "ETH-USD"): a plain number is in `aUnit`; "$500"
/// (a "$" before or after the number, for a quote currency of dollars, "USD" or "USDC"),
/// "500 USD" or "500USD" are in the quote currency, "0.5 ETH" in the base currency, the
/// currency's name in any case. Nothing for a text that is none of these.
std::optional<TmrvSizeEntry> ParseSizeEntry(const std::string &aText, const std::string &aSymbol,
                                            TmrvSizeUnit aUnit);

/// The size presets of `aSymbol`: its own "SizePresets" (in the section named after it), else
/// those of the window's section `aWindowSection`, as `Size` falls back.
TmrvSizePresets LoadSizePresets(const TIniFile &aIni, const std::string &aSymbol,
                                const std::string &aWindowSection);

/// The currencies of a product id: "ETH" and "USD" of "ETH-USD" (empty where there is no "-").
std::string BaseCurrencyOf(const std::string &aSymbol);
std::string QuoteCurrencyOf(const std::string &aSymbol);

/// What a click makes of a template.
struct TmrvOrderDraft {
  bool Send = false;   ///< the order may go out
  std::string Refusal; ///< why not, for the status area; empty: nothing to say (no template)
  TmrvOrderRequest Request;
  std::string ConfirmType; ///< "MARKET", "LIMIT", "STOP", "STOP LIMIT"
  long double Value = -1;  ///< size x price in the quote currency; negative when unknown
  std::string Currency;    ///< the quote currency ("USD" of "BTC-USD")
  int ValueDecimals = 2;   ///< those of the quote increment, when known
  /// The size box held an amount of the quote currency: a market order goes out as that
  /// amount (`Request.QuoteSize`, `Request.Size` 0), another order's size was worked out from it.
  bool InQuote = false;
  /// The base size the order stands for: its size, or a quote-currency market order's size at
  /// the last price (negative when there is none).
  long double BaseSize = 0;
};

/// The status line's words for a drafted order: `DescribeOrder`, and for an order given in the
/// quote currency both amounts ("Buy 0.19998 ETH-USD (≈ 500.00 USD) limit 2500.25", "Buy 500.00
/// USD of ETH-USD (≈ 0.19998 ETH) market").
std::string DescribeDraft(const TmrvOrderDraft &aDraft, const TmrvProductRules &aRules);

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
/// A size in the quote currency (see `ParseSizeEntry`; `aUnit` is the unit of a plain number)
/// needs the product's rules: a market order then goes out as that amount rounded down to the
/// quote increment, a limit or stop order as the base size the amount buys at its own limit
/// (a plain stop: stop) price, rounded down to the base increment. An amount below the
/// product's minimum is refused with the minimum; the guards apply to the result.
TmrvOrderDraft DraftOrder(const TmrvQuickDeskOrder &aTemplate, const std::string &aSymbol,
                          const std::string &aSizeText, const std::string &aLastText,
                          const TmrvProductRules &aRules, const TmrvOrderGuards &aGuards,
                          const TmrvBookTop &aTop = {}, TmrvSizeUnit aUnit = TmrvSizeUnit::Base);
