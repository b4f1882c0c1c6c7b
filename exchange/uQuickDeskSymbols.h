// The symbols a trader moves between: the product id as typed, the recent symbols, the choices
// of the symbol box's drop-down, whether a product may become the bar's, and the id under
// which the feed carries a product. Plain code, no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "uQuickDeskExchange.h"

/// A product id as the exchange writes it: the typed text trimmed and in upper case ("eth-usd "
/// is "ETH-USD"). Empty when it cannot be a product id: nothing typed, or a character other
/// than a letter, a digit or "-", or longer than 40 characters.
std::string NormalSymbol(std::string_view aTyped);

/// The last symbols used, newest first, each once, at most `kMax`. Stored as one line of ids
/// separated by commas ("ETH-USD,BTC-USD"); a stored line is read the same way, so a file
/// written by hand with other case, blanks or duplicates reads as the list it means.
class TmrvRecentSymbols {
public:
  static constexpr size_t kMax = 8;

  explicit TmrvRecentSymbols(std::string_view aStored = {});
  /// `aSymbol` was used now: it goes first, out of the place it had.
  void Use(std::string_view aSymbol);
  const std::vector<std::string> &List() const { return FList; }
  /// The stored form.
  std::string Text() const;

private:
  std::vector<std::string> FList;
};

/// What the symbol box's drop-down offers for the text typed so far: the recent symbols first
/// (newest first), then the online products of the listing in its order, each id once and at
/// most `aMax` in all. With text typed only ids that hold it (in any case) are offered, those
/// that begin with it before the others, each group in the order above. A recent symbol the
/// listing names as not online is left out.
std::vector<std::string> SymbolChoices(const std::vector<std::string> &aRecent,
                                       const std::vector<TmrvListedProduct> &aListed,
                                       std::string_view aTyped, size_t aMax = 60);

/// Why a product whose rules were read cannot become the bar's symbol ("ETH-USD is offline",
/// "... trading is disabled"); empty when it can. A product that is cancel-only or limit-only
/// can: the order checks refuse what it does not take.
std::string SymbolRefusal(const TmrvProductRules &aRules);

/// The other ids under which the feed's public channels may carry a product's data: the one
/// the exchange names for it (`aNamedAlias`, Advanced Trade's "alias"), and the "-USD" product
/// of a "-USDC" product, whose public channels carry the "-USD" product's data.
std::vector<std::string> FeedAliases(std::string_view aSymbol, std::string_view aNamedAlias = {});

/// Which id the feed uses for the bar's product. Until the feed tells, the product's own id and
/// its aliases are all taken; the subscription's answer (the ids it lists for the ticker
/// channel) or the first ticker under one of them settles it, and from then on only that id's
/// tickers are the product's. Not locked: the owner guards it.
class TmrvFeedId {
public:
  /// A new product (a login, a switch): nothing settled.
  void Start(std::string aSymbol, std::vector<std::string> aAliases);
  /// The ticker channel's ids in a subscription answer: true when they hold the product under
  /// its own id or an alias (then that id is settled, its own id first).
  bool Answered(const std::vector<std::string> &aTickerIds);
  /// Whether a ticker (or heartbeat) under `aId` is the product's; the first one under an
  /// alias settles the id when the answer did not.
  bool Takes(const std::string &aId);
  /// Whether `aId` is the id the feed uses for the product, or may be before it is settled;
  /// settles nothing.
  bool Covers(const std::string &aId) const;
  const std::string &Symbol() const { return FSymbol; }
  /// The id the feed uses when it is not the product's own; empty otherwise or while unknown.
  std::string Alias() const { return FId != FSymbol ? FId : std::string(); }

private:
  std::string FSymbol;
  std::vector<std::string> FAliases;
  std::string FId; ///< settled id; empty: not yet
};
