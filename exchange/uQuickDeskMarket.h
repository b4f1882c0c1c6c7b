// Where the bar's symbol stands: the market's top, the product's rules, the account's orders
// (the bar's own with where each stands, and the working ones placed elsewhere), the session's
// fills, the balances and the P&L they make. Plain code, no Qt: fed from any thread (the
// feed's, the worker's, the UI's) under one lock; readers take consistent copies.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uQuickDeskExchange.h"
#include "uQuickDeskFees.h"
#include "uQuickDeskPosition.h"
#include "uQuickDeskTrading.h"

/// The book's top and the last trade as the newest ticker of the symbol wrote them.
struct TmrvMarketTop {
  std::string Last, Bid, BidSize, Ask, AskSize;
  int64_t AtMs = -1; ///< when it came (the caller's clock, ms); -1: nothing yet
  /// Ask − bid, on the quote increment's decimals when known; empty without both sides.
  std::string Spread;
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
  /// Starts over on another product: everything of the old one is forgotten but the bar's own
  /// orders under way, whose news still comes (and which are listed again on their symbol).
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

  // The account's orders, one record each (`TmrvOrderBook`): the status of the bar's own
  // orders (the notes, for the status area and the event list) and the working list come
  // from the same record, so an order shown filled, cancelled or refused is never listed.
  // Shown notes carry their place in the model's order (`TmrvOrderNote::Sequence`).

  /// The bar sends an order: "…: sending". Once the exchange names it, it is the bar's.
  TmrvOrderNote Sending(const TmrvOrderRequest &aRequest, const std::string &aDescription);
  /// The bar sends an order it tells nothing of (no notes come for it).
  void PlacedByUs(const std::string &aClientId);
  /// The answer to one of the bar's orders: where it stands, and the news held for it; a
  /// working one joins the list.
  std::vector<TmrvOrderNote> Answer(const TmrvOrderRequest &aRequest,
                                    const TmrvOrderAnswer &aAnswer, int64_t aNowMs);
  /// A complete listing of the symbol's working orders, read from `aAskedMs` on (at login,
  /// after a reconnection): the list becomes it, keeping what the model knew of each (when it
  /// came, whose); the bar's orders it lacks ended while the feed was away.
  std::vector<TmrvOrderNote> SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders,
                                              int64_t aAskedMs);
  /// An event of the account's orders: the news of the bar's own; an open order joins the
  /// list, done removes it. Events of another symbol change only the bar's own orders.
  std::vector<TmrvOrderNote> OrderEvent(const TmrvOrderEvent &aEvent, int64_t aNowMs);
  /// A cancel confirmed by the exchange.
  std::vector<TmrvOrderNote> Cancelled(const std::string &aOrderId);
  /// The symbol's working orders, oldest first.
  std::vector<TmrvWorkingOrder> Working() const;
  size_t WorkingCount() const;
  /// The bar's own orders that have not ended (those going out included).
  size_t OwnWorkingCount() const;
  /// One of the bar's own orders by client id or order id, as it stands now.
  std::optional<TmrvTrackedOrder> Find(const std::string &aId) const;
  /// Events held for orders the bar may yet be told are its own.
  size_t HeldCount() const;

  /// A fill of the account: counted once (trade id, or an order's cumulative fill on Advanced
  /// Trade) and only for the symbol. True when it counted.
  bool Fill(const TmrvExchangeFill &aFill);
  TmrvSessionFigures Figures() const;
  /// The maker and taker rates the symbol's fills paid (the last of each kind), for the fee
  /// estimate of an order's confirmation.
  TmrvFeeRates FeeRates() const;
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
  std::vector<TmrvOrderNote> Numbered(std::vector<TmrvOrderNote> aNotes);

  mutable std::mutex FLock;
  TmrvProductRules FRules;
  TmrvMarketTop FTop;
  TmrvOrderBook FOrders; // its symbol is the model's
  TmrvSessionPosition FPosition;
  TmrvFeeRates FFeeRates; // the account's, kept across symbols
  TmrvBalances FBalances;
  uint64_t FRevision = 0;
  uint64_t FNotes = 0; // shown notes numbered so far
};
