// The account's orders of the bar's symbol, one record per order: where each of the bar's own
// orders stands, fed by the answers to its requests and by the exchange's order events in
// whatever order they arrive, and the working orders of the symbol (the bar's and those placed
// elsewhere) that the list shows. The status area and the working list read the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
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

/// One order as the model knows it: the bar's own (sent by it, with its description) or one
/// placed elsewhere that the exchange told of.
struct TmrvTrackedOrder {
  std::string Description; ///< "Buy 0.5 BTC-USD limit 44990.50"; empty for an order not sent here
  std::string ClientId, OrderId;
  std::string Symbol;
  long double Size = 0; ///< as the bar asked; 0 for an order it did not send
  TmrvOrderStage Stage = TmrvOrderStage::Sending;
  long double FilledSize = 0;  ///< sum of the fills reported
  long double FilledValue = 0; ///< sum of size x price of those fills
  std::string Words;     ///< the newest words that moved it forward ("open", "filled 0.5 @ 1")
  bool Answered = false; ///< the answer to its request has come
  std::set<std::string> Trades; ///< trade ids of the fills counted: a fill heard twice counts once
  bool Sent = false;            ///< the bar sent it (`Sending`): its news goes to the status area
  bool Ours = false;            ///< placed by this bar
  bool Rests = false;           ///< it may rest on the book: listed while it works
  // What the working list shows of it, as the exchange (or the bar's request) wrote it.
  std::string Side;         ///< "buy" or "sell"; "" unknown
  std::string Kind;         ///< "limit", "stop", "stop_limit", "market"; "" unknown
  std::string ListedSize;   ///< the whole order's base size
  std::string ListedFilled; ///< base currency filled, as last told ("" unknown)
  std::string LimitPrice, StopPrice;
  int64_t SinceMs = -1;  ///< when it joined the list (the caller's clock, ms)
  int64_t HeardMs = -1;  ///< when the model first knew its order id
  uint64_t ListedAt = 0; ///< its place on the list, oldest first
};

/// One working order of the symbol, as the list shows it.
struct TmrvWorkingOrder {
  std::string OrderId, ClientId;
  std::string Side;         ///< "buy" or "sell"
  std::string Kind;         ///< "limit", "stop", "stop_limit", "market"
  std::string Size, Filled; ///< base currency, as the exchange wrote them ("" unknown)
  std::string LimitPrice, StopPrice;
  int64_t SinceMs = -1;                        ///< when the model first heard of it
  bool Ours = false;                           ///< placed by this bar
  TmrvOrderStage Stage = TmrvOrderStage::Open; ///< where it stands (never an ended stage)
};

/// A line for the event list; `Shown` when it is the newest state of its order (the status
/// area shows it), false when it came late and changes nothing (the list keeps it anyway).
struct TmrvOrderNote {
  std::string Text;
  bool Problem = false;
  bool Shown = true;
  /// The model numbers the shown notes in the order it made them (from 1): notes made on
  /// different threads may reach a view in another order, and one older than a note the view
  /// showed already is only listed.
  uint64_t Sequence = 0;
};

/// The orders of one symbol, each in one record found by client id and by order id. An
/// order's stage only moves forward (`sending → accepted → open → partially filled → filled |
/// cancelled | refused`): a late "accepted" never replaces "open" or a fill, and every fill's
/// size and price are kept. The working list is every order of the symbol that may rest and
/// whose stage has not ended, so an order the status area calls filled, cancelled or refused is
/// never listed. Events of an order the model cannot name as the bar's yet (the feed overtook
/// the answer) are held, a bounded number, and applied once the answer names the order by its
/// order id or client id; meanwhile they keep the order's record as one placed elsewhere.
/// Plain code, one thread (the caller's); `TmrvMarketModel` holds it under its lock.
class TmrvOrderBook {
public:
  /// Held events at most (all orders together); the oldest give way.
  static constexpr size_t kMaxHeld = 500;
  /// Ended orders kept for late events at most; the oldest are forgotten.
  static constexpr size_t kMaxEnded = 1000;

  explicit TmrvOrderBook(std::string aSymbol = {});

  const std::string &Symbol() const { return FSymbol; }
  /// Another symbol: every record is forgotten but the bar's own orders still under way (their
  /// news still shows; they are listed again when their symbol comes back).
  void SetSymbol(const std::string &aSymbol);

  /// The request is going out: "…: sending".
  TmrvOrderNote Sending(const TmrvOrderRequest &aRequest, const std::string &aDescription);
  /// An order the bar sends without telling of it: once the exchange names it, it is the bar's.
  void PlacedByUs(const std::string &aClientId);
  /// The answer to the request, and the held events it lets apply. Notes only for an order of
  /// `Sending`.
  std::vector<TmrvOrderNote> Answer(const TmrvOrderRequest &aRequest,
                                    const TmrvOrderAnswer &aAnswer, int64_t aNowMs);
  /// One event of the feed; notes only for an order the bar sent. Another symbol's events
  /// change only the bar's own orders.
  std::vector<TmrvOrderNote> Event(const TmrvOrderEvent &aEvent, int64_t aNowMs);
  /// A complete listing of the symbol's working orders, read from `aAskedMs` on (at login,
  /// after a reconnection): the list becomes it, keeping what the model knew of each (when it
  /// came, whose). An order of the symbol that the listing lacks and that the model knew before
  /// the read began ended meanwhile, and ends here ("no longer open (ended while the feed was
  /// down)"); one it learnt of during the read is kept. An order that ended here stays ended.
  std::vector<TmrvOrderNote> SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders,
                                              int64_t aAskedMs);
  /// A fill that counted: the listed order's filled size. True when the list changed.
  bool FillCounted(const TmrvExchangeFill &aFill);

  /// One of the bar's own orders by client id or order id; null for any other.
  const TmrvTrackedOrder *Find(const std::string &aId) const;
  /// The bar's own orders that have not ended (those going out included).
  size_t OwnWorkingCount() const;
  /// The list: the symbol's working orders, oldest first.
  std::vector<TmrvWorkingOrder> Working() const;
  size_t WorkingCount() const;
  /// Events held for orders not named yet.
  size_t HeldCount() const { return FHeld.size(); }

  /// The stage's words: "sending", "accepted", "stop waiting", "open", "partially filled",
  /// "filled", "cancelled", "refused".
  static const char *StageText(TmrvOrderStage aStage);

private:
  using TKey = uint64_t;
  struct TRecord : TmrvTrackedOrder {
    TKey Key = 0;
  };
  /// What a record made for an order id before the bar knew the order as its own had seen.
  struct TJoined {
    bool Any = false;
    TmrvOrderStage Stage = TmrvOrderStage::Sending;
    std::string Words;
    long double FilledSize = 0, FilledValue = 0;
    std::set<std::string> Trades;
  };

  TRecord *ByClient(const std::string &aClientId);
  TRecord *ByOrder(const std::string &aOrderId);
  TRecord *Lookup(const std::string &aId) const;
  /// The bar's sent order an event is about: by client id, order id, then maker order id.
  TRecord *SentOrder(const TmrvOrderEvent &aEvent);
  TRecord &Make(const std::string &aSymbol);
  /// Names the order by the exchange's id; a record made meanwhile for that id (the feed told
  /// of it before the bar knew it as its own) joins it.
  TJoined Name(TRecord &aOrder, const std::string &aOrderId, int64_t aNowMs);
  void IndexClient(TRecord &aOrder, const std::string &aClientId);
  bool Listed(const TmrvTrackedOrder &aOrder) const;
  /// The order may rest: it joins the list (at its end) while it works.
  void Rest(TRecord &aOrder, int64_t aNowMs);
  /// Applies one event to a known order.
  TmrvOrderNote Apply(TRecord &aOrder, const TmrvOrderEvent &aEvent);
  /// The list's side of an event: an order that may rest joins the list.
  void ListEvent(TRecord &aOrder, const TmrvOrderEvent &aEvent, int64_t aNowMs);
  /// Moves the order to `aStage` with `aWords` when that is forward; the note either way. An
  /// ended order stays as it ended.
  TmrvOrderNote Advance(TRecord &aOrder, TmrvOrderStage aStage, const std::string &aWords,
                        bool aProblem = false);
  /// Applies the held events of the order, in the order they came, then what a joined record
  /// had seen beyond them.
  void ApplyHeld(TKey aKey, const TJoined &aJoined, int64_t aNowMs,
                 std::vector<TmrvOrderNote> &aNotes);
  void Hold(const TmrvOrderEvent &aEvent);
  void Ended(TKey aKey);
  /// Drops the record and its names.
  void Erase(TKey aKey);

  std::string FSymbol;
  std::map<TKey, TRecord> FOrders; // in the order of first sight
  std::unordered_map<std::string, TKey> FByClientId, FByOrderId;
  std::deque<TmrvOrderEvent> FHeld; // arrival order
  std::deque<TKey> FEnded;          // oldest first
  TKey FNextKey = 1;
  uint64_t FNextPlace = 1;
};
