/*
 * Turns size texts into an amount and a unit, then finds and steps through presets by comparing
 * those pairs. SplitSizeText cuts off the dollar sign or currency name, and ReadAmount parses the
 * rest and fills in a default unit. List entries and the box text both go through ReadAmount, but
 * with different defaults: a bare entry is in the base currency, a bare box text in the unit
 * passed in.
 */
#include "uQuickDeskSizePresets.h"

namespace {

std::string_view Trimmed(std::string_view aText) {
  const size_t first = aText.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

// Changes ASCII letters only and keeps the length, so SplitSizeText can apply lengths measured on
// the result to the original text.
std::string Upper(std::string_view aText) {
  std::string upper(aText);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return upper;
}

// The currencies of "ETH-USD": the base before the first dash, the quote after the last.
std::string BaseOf(const std::string &aSymbol) {
  const size_t dash = aSymbol.find('-');
  return dash == std::string::npos ? std::string() : Upper(aSymbol.substr(0, dash));
}

std::string QuoteOf(const std::string &aSymbol) {
  const size_t dash = aSymbol.rfind('-');
  return dash == std::string::npos ? std::string() : Upper(aSymbol.substr(dash + 1));
}

// A size as the box means it: its amount and unit; nothing for a text that is no size.
struct TAmount {
  TmrvDecimal Amount;
  TmrvSizeUnit Unit;
  bool NamesUnit;
};

std::optional<TAmount> ReadAmount(std::string_view aText, TmrvSizeUnit aBareUnit,
                                  const std::string &aSymbol) {
  const std::optional<TmrvSizeText> split = SplitSizeText(aText, aSymbol);
  if (!split)
    return std::nullopt;
  const std::optional<TmrvDecimal> amount = TmrvDecimal::Parse(split->Number);
  if (!amount)
    return std::nullopt;
  return TAmount{*amount, split->Unit.value_or(aBareUnit), split->Unit.has_value()};
}

} // namespace

std::optional<TmrvSizeText> SplitSizeText(std::string_view aText, const std::string &aSymbol) {
  std::string_view text = Trimmed(aText);
  const std::string quote = QuoteOf(aSymbol), base = BaseOf(aSymbol);
  TmrvSizeText result;
  if (!text.empty() && (text.front() == '$' || text.back() == '$')) {
    if (quote != "USD" && quote != "USDC")
      return std::nullopt; // "$" of a product not priced in dollars means nothing
    // Only one sign is cut. What is left of "$" or "$5$" is no number, which ReadAmount finds out
    // when parsing.
    text = Trimmed(text.front() == '$' ? text.substr(1) : text.substr(0, text.size() - 1));
    result.Unit = TmrvSizeUnit::Quote;
  } else {
    // A currency's name after the number; the longer name first, so that "USDC" is not "USD".
    const std::string upper = Upper(text);
    const std::string *names[] = {&quote, &base};
    // The order matters when one name ends in the other: with "WETH-ETH", trying ETH first would
    // cut "1 WETH" to "1 W".
    if (base.size() > quote.size())
      std::swap(names[0], names[1]);
    for (const std::string *name : names) {
      // A text that is only a currency name is left whole and later fails to parse. An empty name,
      // from a symbol without a dash, would match any text.
      if (name->empty() || upper.size() <= name->size() ||
          upper.compare(upper.size() - name->size(), name->size(), *name) != 0)
        continue;
      text = Trimmed(text.substr(0, text.size() - name->size()));
      result.Unit = name == &quote ? TmrvSizeUnit::Quote : TmrvSizeUnit::Base;
      break;
    }
  }
  result.Number = std::string(text);
  return result;
}

TmrvSizePresets ParseSizePresets(std::string_view aList, const std::string &aSymbol) {
  TmrvSizePresets presets;
  while (!aList.empty()) {
    const size_t comma = aList.find(',');
    const std::string_view entry = Trimmed(aList.substr(0, comma));
    aList = comma == std::string_view::npos ? std::string_view() : aList.substr(comma + 1);
    if (entry.empty())
      continue;
    const std::optional<TAmount> amount = ReadAmount(entry, TmrvSizeUnit::Base, aSymbol);
    if (!amount || amount->Amount <= TmrvDecimal()) {
      presets.Ignored.emplace_back(entry);
      continue;
    }
    // For "ETH-USD", the list "0.01,abc,$500,500 USD" gives 0.01 base and 500 quote; "abc" lands
    // in Ignored and "500 USD" is dropped as a repeat of "$500".
    bool twice = false;
    for (const TmrvSizePreset &p : presets.Items)
      twice = twice || (p.Amount == amount->Amount && p.Unit == amount->Unit);
    if (!twice)
      presets.Items.push_back(
          {std::string(entry), amount->Amount, amount->Unit, amount->NamesUnit});
  }
  return presets;
}

int FindSizePreset(const TmrvSizePresets &aPresets, std::string_view aBoxText,
                   TmrvSizeUnit aBoxUnit, const std::string &aSymbol) {
  const std::optional<TAmount> box = ReadAmount(aBoxText, aBoxUnit, aSymbol);
  if (!box)
    return -1;
  for (size_t i = 0; i < aPresets.Items.size(); ++i)
    if (aPresets.Items[i].Amount == box->Amount && aPresets.Items[i].Unit == box->Unit)
      return int(i);
  return -1;
}

int StepSizePreset(const TmrvSizePresets &aPresets, std::string_view aBoxText,
                   TmrvSizeUnit aBoxUnit, const std::string &aSymbol, int aStep) {
  const int count = int(aPresets.Items.size());
  if (count == 0 || aStep == 0)
    return -1;
  const int at = FindSizePreset(aPresets, aBoxText, aBoxUnit, aSymbol);
  if (at >= 0) {
    // Neighbours follow list order, not amount, and only the sign of aStep counts: 2 moves one
    // place, as 1 does.
    const int to = aStep > 0 ? at + 1 : at - 1;
    return to < 0 || to >= count ? -1 : to;
  }
  const std::optional<TAmount> box = ReadAmount(aBoxText, aBoxUnit, aSymbol);
  int best = -1, sameUnit = 0;
  for (int i = 0; i < count; ++i) {
    const TmrvSizePreset &p = aPresets.Items[i];
    if (!box || p.Unit != box->Unit)
      continue;
    ++sameUnit;
    const bool beyond = aStep > 0 ? p.Amount > box->Amount : p.Amount < box->Amount;
    // Keeps the closest of the presets beyond the box: from 0.03 up through 0.01, 0.05 and 0.1 it
    // settles on 0.05.
    if (beyond && (best < 0 || (aStep > 0 ? p.Amount < aPresets.Items[best].Amount
                                          : p.Amount > aPresets.Items[best].Amount)))
      best = i;
  }
  // With presets of the unit but none beyond the amount, best is still -1 and the box stays.
  if (!box || sameUnit == 0)
    return 0;
  return best;
}
