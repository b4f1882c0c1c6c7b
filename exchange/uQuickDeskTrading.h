// The bar's trading model: what the bar knows about its own orders, fed by the answers to its
// requests and by the exchange's order events, in whatever order they arrive.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "uQuickDeskExchange.h"

/// Where an order stands in its life. Each stage only ever moves to a later one; the last
/// three end the order. A stop order waits for its stop price between accepted and open.
enum class TmrvOrderStage {
  Sending,
  Accepted,
  StopWaiting,
  Open,
  PartiallyFilled,
  Filled,
  Cancelled,
  Refused
};

/// One of the bar's orders as the model knows it.
struct TmrvTrackedOrder {
  std::string Description; ///< "Buy 0.5 BTC-USD limit 44990.50"
  std::string ClientId, OrderId;
  long double Size = 0; ///< as asked
  TmrvOrderStage Stage = TmrvOrderStage::Sending;
  long double FilledSize = 0;  ///< sum of the fills reported
  long double FilledValue = 0; ///< sum of size x price of those fills
  std::string Words;     ///< the newest words that moved it forward ("open", "filled 0.5 @ 1")
  bool Answered = false; ///< the answer to its request has come
  std::set<std::string> Trades; ///< trade ids of the fills counted: a fill heard twice counts once
};

/// A line for the event list; `Shown` when it is the newest state of its order (the status
/// area shows it), false when it came late and changes nothing (the list keeps it anyway).
struct TmrvOrderNote {
  std::string Text;
  bool Problem = false;
  bool Shown = true;
};

/// The bar's own orders by client id and, once the exchange has named them, by order id. An
/// order's stage only moves forward (`sending → accepted → open → partially filled → filled |
/// cancelled | refused`): a late "accepted" never replaces "open" or a fill, and every fill's
/// size and price are kept. Events of an order the model cannot name yet (the feed overtook
/// the answer) are held, a bounded number, and applied once the answer names the order by its
/// order id or client id; events of orders that never become the bar's are dropped with the
/// oldest held. Plain code, one thread (the caller's). Balances, the book and P&L belong here
/// as they come.
class TmrvOrderBook {
public:
  /// Held events at most (all orders together); the oldest give way.
  static constexpr size_t kMaxHeld = 500;
  /// Ended orders kept for late events at most; the oldest are forgotten.
  static constexpr size_t kMaxEnded = 200;

  /// The request is going out: "…: sending".
  TmrvOrderNote Sending(const TmrvOrderRequest &aRequest, const std::string &aDescription);
  /// The answer to the request of client id `aClientId`, and the held events it lets apply.
  std::vector<TmrvOrderNote> Answer(const std::string &aClientId, const TmrvOrderAnswer &aAnswer);
  /// One event of the feed; nothing for an order that is not (yet) the bar's.
  std::vector<TmrvOrderNote> Event(const TmrvOrderEvent &aEvent);
  /// After a complete read of the open orders of a lost feed's gap: the bar's working orders
  /// (with an order id) that `aOpenIds` lacks ended meanwhile, and end here too.
  std::vector<TmrvOrderNote> EndedWhileAway(const std::vector<std::string> &aOpenIds);

  /// The order by client id or order id; null when the model does not know it.
  const TmrvTrackedOrder *Find(const std::string &aId) const;
  /// Working orders: neither ended nor refused.
  size_t WorkingCount() const;
  /// Events held for orders not named yet.
  size_t HeldCount() const { return FHeld.size(); }

  /// The stage's words: "sending", "accepted", "stop waiting", "open", "partially filled",
  /// "filled", "cancelled", "refused".
  static const char *StageText(TmrvOrderStage aStage);

private:
  TmrvTrackedOrder *Lookup(const std::string &aId);
  /// Applies one event to a known order.
  TmrvOrderNote Apply(TmrvTrackedOrder &aOrder, const TmrvOrderEvent &aEvent);
  /// Moves the order to `aStage` with `aWords` when that is forward; the note either way.
  TmrvOrderNote Advance(TmrvTrackedOrder &aOrder, TmrvOrderStage aStage, const std::string &aWords,
                        bool aProblem = false);
  void Ended(const std::string &aClientId);

  std::map<std::string, TmrvTrackedOrder> FOrders; // by client id
  std::map<std::string, std::string> FByOrderId;   // order id -> client id
  std::deque<TmrvOrderEvent> FHeld;                // arrival order
  std::deque<std::string> FEnded;                  // client ids, oldest first
};
