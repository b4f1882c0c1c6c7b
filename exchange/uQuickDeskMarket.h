// Where the bar's symbol stands: the market's top, the product's rules, the working orders of
// the account (the bar's own and those placed elsewhere), the session's fills, the balances
// and the P&L they make. Plain code, no Qt: fed from any thread (the feed's, the worker's, the
// UI's) under one lock; readers take consistent copies.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uQuickDeskExchange.h"
#include "uQuickDeskPosition.h"

/// The book's top and the last trade as the newest ticker of the symbol wrote them.
struct TmrvMarketTop {
  std::string Last, Bid, BidSize, Ask, AskSize;
  int64_t AtMs = -1; ///< when it came (the caller's clock, ms); -1: nothing yet
  /// Ask − bid, on the quote increment's decimals when known; empty without both sides.
  std::string Spread;
};

/// One working order of the symbol.
struct TmrvWorkingOrder {
  std::string OrderId, ClientId;
  std::string Side;         ///< "buy" or "sell"
  std::string Kind;         ///< "limit", "stop", "stop_limit", "market"
  std::string Size, Filled; ///< base currency, as the exchange wrote them ("" unknown)
  std::string LimitPrice, StopPrice;
  int64_t SinceMs = -1; ///< when the model first heard of it
  bool Ours = false;    ///< placed by this bar
};

/// The session's figures, marked at the last price (zeros and no break-even while flat).
struct TmrvSessionFigures {
  TmrvDecimal Net, CashFlow, Fees, PnL;
  std::optional<TmrvDecimal> BreakEven;
  size_t Fills = 0;
  bool Marked = false; ///< a last price was there to mark the P&L at
};

class TmrvMarketModel {
public:
  explicit TmrvMarketModel(std::string aSymbol = {});

  std::string Symbol() const;
  /// Starts over on another product: everything of the old one is forgotten.
  void Reset(const std::string &aSymbol);

  void SetRules(const TmrvProductRules &aRules);
  /// The rules of the symbol; unknown ones while none were read for it.
  TmrvProductRules Rules() const;

  /// A ticker's top; false (nothing changes) for another symbol or a last price that is no
  /// number. Sides the ticker leaves empty keep nothing of an older one: an empty bid is no bid.
  bool Quote(const TmrvQuote &aQuote, int64_t aNowMs);
  TmrvMarketTop Top() const;
  /// Seconds since the newest ticker (-1: none yet), and whether that is longer than
  /// `aStaleAfter`. (The bar's own rule of staleness also counts heartbeats and lost
  /// connections; this one is for whoever has nothing else.)
  double AgeSeconds(int64_t aNowMs) const;
  bool Stale(int64_t aNowMs, double aStaleAfter) const;

  /// The bar sends an order: once the exchange names it, it is the bar's.
  void PlacedByUs(const std::string &aClientId);
  /// The answer to one of the bar's orders: a working one joins the list.
  void Answer(const TmrvOrderRequest &aRequest, const TmrvOrderAnswer &aAnswer, int64_t aNowMs);
  /// A complete listing of the symbol's working orders (at login, after a reconnection):
  /// the list becomes it, keeping what the model knew of each (when it came, whose).
  void SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders, int64_t aNowMs);
  /// An event of the account's orders: an open order joins, a match fills, done removes. Events
  /// of another symbol change nothing. True when the list changed.
  bool OrderEvent(const TmrvOrderEvent &aEvent, int64_t aNowMs);
  /// A cancel confirmed by the exchange.
  void Cancelled(const std::string &aOrderId);
  /// Oldest first.
  std::vector<TmrvWorkingOrder> Working() const;
  size_t WorkingCount() const;

  /// A fill of the account: counted once (trade id, or an order's cumulative fill on Advanced
  /// Trade) and only for the symbol. True when it counted.
  bool Fill(const TmrvExchangeFill &aFill);
  TmrvSessionFigures Figures() const;
  /// Runs `aRead` on the session's position under the model's lock (keep it short).
  template <class TRead> void WithPosition(TRead aRead) const {
    std::lock_guard lock(FLock);
    aRead(FPosition);
  }

  void SetBalances(const TmrvBalances &aBalances);
  TmrvBalances Balances() const;

  /// Grows with every change: a view redraws when it moved.
  uint64_t Revision() const;

private:
  void Changed() { ++FRevision; }
  TmrvWorkingOrder *FindLocked(const std::string &aOrderId);

  mutable std::mutex FLock;
  std::string FSymbol;
  TmrvProductRules FRules;
  TmrvMarketTop FTop;
  std::vector<TmrvWorkingOrder> FWorking; // oldest first
  std::map<std::string, bool> FOurClientIds;
  std::map<std::string, bool> FEnded;  // order ids that ended: a late "open" does not revive them
  std::deque<std::string> FEndedOrder; // the same, oldest first
  TmrvSessionPosition FPosition;
  TmrvBalances FBalances;
  uint64_t FRevision = 0;
};
