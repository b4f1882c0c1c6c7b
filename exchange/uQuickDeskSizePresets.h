// The size box's words and its presets: which currency a typed size is in ("0.5", "$500",
// "500 USD", "0.5 ETH"), the list of preset sizes of a product ("0.01,0.05,0.1,$500") and
// where a step from the box's size through them lands. Plain code, no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uQuickDeskPosition.h"

/// The unit of a plain number in the size box: the product's base currency or its quote one.
enum class TmrvSizeUnit { Base, Quote };

/// A size text cut into its number and the unit it names itself, if any.
struct TmrvSizeText {
  std::string Number;               ///< trimmed, not yet read as a number
  std::optional<TmrvSizeUnit> Unit; ///< nothing: a plain number, in whatever unit is chosen
};

/// Cuts a size text of product `aSymbol` ("ETH-USD"): "$500" or "500$" (only for a quote
/// currency of dollars, "USD" or "USDC"), "500 USD" or "500usd" are in the quote currency,
/// "0.5 ETH" in the base currency, a bare number names no unit. Nothing for a "$" on a product
/// not priced in dollars.
std::optional<TmrvSizeText> SplitSizeText(std::string_view aText, const std::string &aSymbol);

/// One preset of the size box.
struct TmrvSizePreset {
  std::string Text; ///< as the list wrote it, trimmed: what the box shows once it is chosen
  TmrvDecimal Amount;
  TmrvSizeUnit Unit = TmrvSizeUnit::Base; ///< a bare number is in the base currency
  bool NamesUnit = false;                 ///< the text says its currency ("$500", "0.5 ETH")
};

/// The presets of one product, in the order the list gives them.
struct TmrvSizePresets {
  std::vector<TmrvSizePreset> Items;
  /// Entries that are no size of the product (not a number above 0, "$" off dollars), as written.
  std::vector<std::string> Ignored;
};

/// Reads a comma-separated list of sizes for product `aSymbol`. Empty entries are skipped;
/// an entry given twice (the same amount in the same unit) counts once, where it came first.
TmrvSizePresets ParseSizePresets(std::string_view aList, const std::string &aSymbol);

/// The preset the size box holds (its text read as `SplitSizeText` reads it, a bare number in
/// `aBoxUnit`), or -1.
int FindSizePreset(const TmrvSizePresets &aPresets, std::string_view aBoxText,
                   TmrvSizeUnit aBoxUnit, const std::string &aSymbol);

/// Where a step from the box's size lands: the index of the preset to take, or -1 when the box
/// stays as it is. `aStep` > 0 steps up (Ctrl+Up), < 0 down (Ctrl+Down). From a preset the step
/// goes to the next one in the list, or the previous one, and stops at either end (it never
/// wraps from the largest to the smallest). From a size that is no preset it goes to the
/// nearest preset of the same unit above (up) or below (down) the box's amount, and stays
/// where there is none; from a box that holds no size, or a unit without presets, to the first.
int StepSizePreset(const TmrvSizePresets &aPresets, std::string_view aBoxText,
                   TmrvSizeUnit aBoxUnit, const std::string &aSymbol, int aStep);
