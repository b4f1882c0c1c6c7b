/*
 * Tidies product ids, offers them for choice and settles which id a data feed uses. Typed and
 * stored ids pass through NormalSymbol, whose empty result means refused. TmrvFeedId begins with
 * Start, which takes a symbol and its aliases, such as FeedAliases builds; Answered or Takes may
 * then fix FId, and from there on Takes and Covers accept that id alone.
 */
#include "uQuickDeskSymbols.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string_view aText) {
  std::string out(aText);
  for (char &c : out)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trimmed(std::string_view aText) {
  const size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

bool Contains(const std::vector<std::string> &aList, const std::string &aId) {
  return std::find(aList.begin(), aList.end(), aId) != aList.end();
}

} // namespace

std::string NormalSymbol(std::string_view aTyped) {
  const std::string_view text = Trimmed(aTyped);
  if (text.empty() || text.size() > 40)
    return {};
  // This refuses commas too, so an id cannot break the comma-separated line that Text writes.
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      return {};
  return Upper(text);
}

TmrvRecentSymbols::TmrvRecentSymbols(std::string_view aStored) {
  // Oldest last in the line: read from the end, each one used in turn, so the line's first
  // stays first and a duplicate keeps its newest place.
  std::vector<std::string> ids;
  size_t start = 0;
  // Includes start equal to the size, so an empty text or a trailing comma yields one last empty
  // piece, which NormalSymbol drops.
  while (start <= aStored.size()) {
    const size_t comma = std::min(aStored.find(',', start), aStored.size());
    if (std::string id = NormalSymbol(aStored.substr(start, comma - start)); !id.empty())
      ids.push_back(std::move(id));
    start = comma + 1;
  }
  // For "A,B,A" the ids are used in the order A, B, A, which leaves A, B.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it)
    Use(*it);
}

void TmrvRecentSymbols::Use(std::string_view aSymbol) {
  const std::string id = NormalSymbol(aSymbol);
  if (id.empty())
    return;
  // Erasing first moves a known id to the front instead of doubling it; the resize below drops the
  // oldest.
  FList.erase(std::remove(FList.begin(), FList.end(), id), FList.end());
  FList.insert(FList.begin(), id);
  if (FList.size() > kMax)
    FList.resize(kMax);
}

std::string TmrvRecentSymbols::Text() const {
  std::string out;
  for (const std::string &id : FList)
    out += (out.empty() ? "" : ",") + id;
  return out;
}

std::vector<std::string> SymbolChoices(const std::vector<std::string> &aRecent,
                                       const std::vector<TmrvListedProduct> &aListed,
                                       std::string_view aTyped, size_t aMax) {
  const std::string wanted = Upper(Trimmed(aTyped));
  std::vector<std::string> offline, all;
  for (const TmrvListedProduct &p : aListed)
    if (!p.Online)
      offline.push_back(Upper(p.Id));
  // A recent id missing from the listing stays; only one listed as offline is dropped.
  for (const std::string &id : aRecent)
    if (!Contains(offline, Upper(id)) && !Contains(all, Upper(id)))
      all.push_back(Upper(id));
  for (const TmrvListedProduct &p : aListed)
    if (p.Online && !Contains(all, Upper(p.Id)))
      all.push_back(Upper(p.Id));
  std::vector<std::string> starts, holds;
  for (const std::string &id : all) {
    const size_t at = wanted.empty() ? 0 : id.find(wanted);
    if (at == 0)
      starts.push_back(id);
    else if (at != std::string::npos)
      holds.push_back(id);
  }
  // For "eth", ETH-USD precedes WETH-USD even if the latter was used recently. Cutting after the
  // join drops matches inside an id before those at its start.
  starts.insert(starts.end(), holds.begin(), holds.end());
  if (starts.size() > aMax)
    starts.resize(aMax);
  return starts;
}

std::string SymbolRefusal(const TmrvProductRules &aRules) {
  const std::string &id = aRules.Symbol;
  // An empty status is no ground for refusal, and an empty result means there is none.
  if (!aRules.Status.empty() && aRules.Status != "online")
    return id + " is " + aRules.Status + ", not trading";
  if (aRules.TradingDisabled)
    return id + ": trading is disabled";
  return {};
}

std::vector<std::string> FeedAliases(std::string_view aSymbol, std::string_view aNamedAlias) {
  std::vector<std::string> out;
  const std::string symbol = NormalSymbol(aSymbol);
  if (const std::string named = NormalSymbol(aNamedAlias); !named.empty() && named != symbol)
    out.push_back(named);
  constexpr std::string_view kUsdc = "-USDC";
  // The strict length test excludes a bare "-USDC". "BTC-USDC" loses its last letter and gives
  // "BTC-USD".
  if (symbol.size() > kUsdc.size() &&
      std::string_view(symbol).substr(symbol.size() - kUsdc.size()) == kUsdc) {
    std::string usd = symbol.substr(0, symbol.size() - 1);
    if (!Contains(out, usd))
      out.push_back(std::move(usd));
  }
  return out;
}

void TmrvFeedId::Start(std::string aSymbol, std::vector<std::string> aAliases) {
  FSymbol = std::move(aSymbol);
  FAliases = std::move(aAliases);
  FId.clear();
}

bool TmrvFeedId::Answered(const std::vector<std::string> &aTickerIds) {
  if (FSymbol.empty())
    return false;
  // Its own id listed settles nothing yet: the exchange may list the id asked for and send
  // the data under the alias. An alias listed without its own id is the feed's id.
  if (Contains(aTickerIds, FSymbol))
    return true;
  for (const std::string &alias : FAliases)
    if (Contains(aTickerIds, alias)) {
      // An id already fixed is kept, since Takes may have set it from earlier data.
      if (FId.empty())
        FId = alias;
      return true;
    }
  return false;
}

bool TmrvFeedId::Takes(const std::string &aId) {
  if (!FId.empty())
    return aId == FId;
  if (aId == FSymbol || Contains(FAliases, aId)) {
    // The first accepted id wins: once "BTC-USD" has come for "BTC-USDC", a later "BTC-USDC" is
    // refused until the next Start.
    FId = aId;
    return true;
  }
  return false;
}

// The same test as Takes without fixing the id, so asking does not change what is accepted later.
bool TmrvFeedId::Covers(const std::string &aId) const {
  if (!FId.empty())
    return aId == FId;
  return aId == FSymbol || Contains(FAliases, aId);
}
