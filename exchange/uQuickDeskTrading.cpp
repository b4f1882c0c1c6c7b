/*
 * Keeps one record per order and moves it through its stages from three sources: the answers to
 * requests, the feed's events and full listings of open orders. An event that matches no sent
 * order goes two ways, into the held queue and into a provisional record. Once an answer or event
 * gives a sent order its order id, Name merges the provisional record and ApplyHeld replays the
 * queue. Stage changes go through Advance, which also queues ended records for later removal. The
 * record map and its two id indexes must change together.
 */
#include "uQuickDeskTrading.h"

#include <algorithm>
#include <set>
#include <utility>

#include "mrvBase_Helpers.h"
#include "uQuickDeskOrderRules.h"
#include "uQuickDeskPosition.h"

namespace {

// Relies on the declaration order of the stages: a working stage added behind Filled would be
// taken for an end.
bool Ends(TmrvOrderStage aStage) {
  return aStage >= TmrvOrderStage::Filled;
}

// Text that does not parse counts as 0, so a fill with an unreadable price still adds its size but
// no value.
long double Number(const std::string &aText) {
  long double value = 0;
  return ParseExchangeNumber(aText, value) ? value : 0;
}

// Changes only the ASCII letters A to Z, so the result does not depend on the locale.
std::string Lower(std::string aText) {
  for (char &c : aText)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return aText;
}

std::string SideText(TmrvOrderSide aSide) {
  return aSide == TmrvOrderSide::Buy ? "buy" : "sell";
}

// A value outside the enumeration gives an empty text, which Keep treats as unknown, so a later
// source can still fill the field.
std::string KindText(TmrvOrderKind aKind) {
  switch (aKind) {
  case TmrvOrderKind::Market:
    return "market";
  case TmrvOrderKind::Limit:
    return "limit";
  case TmrvOrderKind::Stop:
    return "stop";
  case TmrvOrderKind::StopLimit:
    return "stop_limit";
  }
  return {};
}

// The stage the exchange's status of an order it has tells. Dialects name the working states
// differently ("open", "pending", "active", none at all in a creation's answer); the ended
// ones are few.
TmrvOrderStage StatusStage(const TmrvOrderAnswer &aAnswer) {
  const std::string status = Lower(aAnswer.Status);
  if (status == "open")
    return TmrvOrderStage::Open;
  if (status == "active")
    return TmrvOrderStage::StopWaiting;
  // A "done" without the reason "filled" counts as cancelled, whatever else the reason says.
  if (status == "done")
    return aAnswer.DoneReason == "filled" ? TmrvOrderStage::Filled : TmrvOrderStage::Cancelled;
  if (status == "filled" || status == "settled")
    return TmrvOrderStage::Filled;
  for (const char *ended : {"cancelled", "canceled", "expired", "failed", "rejected"})
    if (status == ended)
      return TmrvOrderStage::Cancelled;
  // Any other status, an empty one included, says only that the exchange has the order. Advance
  // ignores it when the feed has already told of "open" or a fill.
  return TmrvOrderStage::Accepted;
}

// The first value told stays. The listing in SetWorkingOrders uses its own `take` instead, which
// overwrites.
void Keep(std::string &aField, const std::string &aValue) {
  if (aField.empty())
    aField = aValue;
}

// What the list shows of one of the bar's orders: what it asked for, where the exchange has
// not said more.
void Terms(TmrvTrackedOrder &aOrder, const TmrvOrderRequest &aRequest) {
  Keep(aOrder.Side, SideText(aRequest.Side));
  Keep(aOrder.Kind, KindText(aRequest.Kind));
  Keep(aOrder.ListedSize, FormatFixed(aRequest.Size, 10));
  // Prices are taken only for the kinds that use them, so a plain stop order does not show a limit
  // price.
  if (aRequest.Kind == TmrvOrderKind::Limit || aRequest.Kind == TmrvOrderKind::StopLimit)
    Keep(aOrder.LimitPrice, FormatFixed(aRequest.LimitPrice, 10));
  if (aRequest.Kind == TmrvOrderKind::Stop || aRequest.Kind == TmrvOrderKind::StopLimit)
    Keep(aOrder.StopPrice, FormatFixed(aRequest.StopPrice, 10));
}

} // namespace

const char *TmrvOrderBook::StageText(TmrvOrderStage aStage) {
  switch (aStage) {
  case TmrvOrderStage::Sending:
    return "sending";
  case TmrvOrderStage::Accepted:
    return "accepted";
  case TmrvOrderStage::StopWaiting:
    return "stop waiting";
  case TmrvOrderStage::Open:
    return "open";
  case TmrvOrderStage::PartiallyFilled:
    return "partially filled";
  case TmrvOrderStage::Filled:
    return "filled";
  case TmrvOrderStage::Cancelled:
    return "cancelled";
  case TmrvOrderStage::Refused:
    return "refused";
  }
  return "";
}

TmrvOrderBook::TmrvOrderBook(std::string aSymbol) : FSymbol(std::move(aSymbol)) {}

// Keys are collected first, because erasing from the map while walking it would invalidate the
// iterator. Held events stay, as they may belong to an own order still under way.
void TmrvOrderBook::SetSymbol(const std::string &aSymbol) {
  FSymbol = aSymbol;
  std::vector<TKey> gone;
  for (const auto &[key, order] : FOrders)
    if (!order.Ours || Ends(order.Stage))
      gone.push_back(key);
  for (TKey key : gone)
    Erase(key);
  // The ended records were all erased above; their keys would only use up places in the queue.
  FEnded.clear();
}

// An empty id means "not known yet" and matches nothing. The pointer stays valid until Erase drops
// that record, as std::map does not move its elements. The call of at() relies on the index
// holding only keys of live records.
TmrvOrderBook::TRecord *TmrvOrderBook::ByClient(const std::string &aClientId) {
  if (aClientId.empty())
    return nullptr;
  const auto it = FByClientId.find(aClientId);
  return it == FByClientId.end() ? nullptr : &FOrders.at(it->second);
}

TmrvOrderBook::TRecord *TmrvOrderBook::ByOrder(const std::string &aOrderId) {
  if (aOrderId.empty())
    return nullptr;
  const auto it = FByOrderId.find(aOrderId);
  return it == FByOrderId.end() ? nullptr : &FOrders.at(it->second);
}

// Client ids are tried before order ids. The const_cast lets const callers share the two searches,
// which change nothing themselves.
TmrvOrderBook::TRecord *TmrvOrderBook::Lookup(const std::string &aId) const {
  auto *self = const_cast<TmrvOrderBook *>(this);
  if (TRecord *order = self->ByClient(aId))
    return order;
  return self->ByOrder(aId);
}

// Tests Ours and not Sent, so an order announced through PlacedByUs is found too.
const TmrvTrackedOrder *TmrvOrderBook::Find(const std::string &aId) const {
  const TRecord *order = Lookup(aId);
  return order && order->Ours ? order : nullptr;
}

// An id may lead to a record that was not sent from here; the search then goes on with the next
// id. In a match the bar's order may be the one named by the maker id alone.
TmrvOrderBook::TRecord *TmrvOrderBook::SentOrder(const TmrvOrderEvent &aEvent) {
  for (const std::string *id : {&aEvent.ClientId, &aEvent.OrderId, &aEvent.MakerOrderId})
    if (TRecord *order = Lookup(*id); order && order->Sent)
      return order;
  return nullptr;
}

TmrvOrderBook::TRecord &TmrvOrderBook::Make(const std::string &aSymbol) {
  const TKey key = FNextKey++;
  TRecord &order = FOrders[key];
  order.Key = key;
  order.Symbol = aSymbol;
  return order;
}

// A record keeps the first client id it gets, and emplace leaves an existing index entry with the
// record that had it first.
void TmrvOrderBook::IndexClient(TRecord &aOrder, const std::string &aClientId) {
  if (aClientId.empty() || !aOrder.ClientId.empty())
    return;
  aOrder.ClientId = aClientId;
  FByClientId.emplace(aClientId, aOrder.Key);
}

// Call it only for an order that has no order id yet: the index entry of an earlier id would stay
// behind and outlive the record. The merged record's fills are returned and not added here,
// because the held events may contain the same fills; ApplyHeld weighs the two.
TmrvOrderBook::TJoined TmrvOrderBook::Name(TRecord &aOrder, const std::string &aOrderId,
                                           int64_t aNowMs) {
  TJoined joined;
  if (TRecord *other = ByOrder(aOrderId); other && other != &aOrder) {
    // What the feed told of it while it looked like an order of elsewhere.
    joined = {true,
              other->Stage,
              other->Words,
              other->FilledSize,
              other->FilledValue,
              std::move(other->Trades)};
    // Only gaps are filled, so the terms of the bar's own request go before what the feed told.
    Keep(aOrder.Side, other->Side);
    Keep(aOrder.Kind, other->Kind);
    Keep(aOrder.ListedSize, other->ListedSize);
    Keep(aOrder.ListedFilled, other->ListedFilled);
    Keep(aOrder.LimitPrice, other->LimitPrice);
    Keep(aOrder.StopPrice, other->StopPrice);
    // Place and time move over too, so the row does not jump to the end of the list when the order
    // turns out to be the bar's.
    if (other->Rests && !aOrder.Rests) {
      aOrder.Rests = true;
      aOrder.SinceMs = other->SinceMs;
      aOrder.ListedAt = other->ListedAt;
    }
    aOrder.HeardMs = other->HeardMs;
    // The merged record may have ended already. Its key leaves the queue, or it would take a place
    // from a record that still exists.
    if (const auto ended = std::find(FEnded.begin(), FEnded.end(), other->Key);
        ended != FEnded.end())
      FEnded.erase(ended);
    Erase(other->Key);
  }
  aOrder.OrderId = aOrderId;
  FByOrderId[aOrderId] = aOrder.Key;
  if (aOrder.HeardMs < 0)
    aOrder.HeardMs = aNowMs;
  return joined;
}

// An own order left under way by SetSymbol fails the symbol test until its symbol comes back.
bool TmrvOrderBook::Listed(const TmrvTrackedOrder &aOrder) const {
  return aOrder.Rests && !aOrder.OrderId.empty() && !Ends(aOrder.Stage) && aOrder.Symbol == FSymbol;
}

// A second call changes nothing, so repeated events leave the order's place as it was.
void TmrvOrderBook::Rest(TRecord &aOrder, int64_t aNowMs) {
  if (aOrder.Rests)
    return;
  aOrder.Rests = true;
  if (aOrder.SinceMs < 0)
    aOrder.SinceMs = aNowMs;
  aOrder.ListedAt = FNextPlace++;
}

// Counts sent orders of whichever symbol, but not those known only through PlacedByUs.
size_t TmrvOrderBook::OwnWorkingCount() const {
  return size_t(std::count_if(FOrders.begin(), FOrders.end(), [](const auto &aOrder) {
    return aOrder.second.Sent && !Ends(aOrder.second.Stage);
  }));
}

std::vector<TmrvWorkingOrder> TmrvOrderBook::Working() const {
  std::vector<const TRecord *> listed;
  for (const auto &[key, order] : FOrders)
    if (Listed(order))
      listed.push_back(&order);
  const auto earlier = [](const TRecord *a, const TRecord *b) { return a->ListedAt < b->ListedAt; };
  // The map runs by key, and places can differ from that: a listing that names key 2 before key 1
  // gives key 2 the earlier place.
  if (!std::is_sorted(listed.begin(), listed.end(), earlier))
    std::sort(listed.begin(), listed.end(), earlier);
  std::vector<TmrvWorkingOrder> rows;
  rows.reserve(listed.size());
  for (const TRecord *order : listed) {
    TmrvWorkingOrder row;
    row.OrderId = order->OrderId;
    row.ClientId = order->ClientId;
    row.Side = order->Side;
    row.Kind = order->Kind;
    row.Size = order->ListedSize;
    row.Filled = order->ListedFilled;
    row.LimitPrice = order->LimitPrice;
    row.StopPrice = order->StopPrice;
    row.SinceMs = order->SinceMs;
    row.Ours = order->Ours;
    row.Stage = order->Stage;
    rows.push_back(std::move(row));
  }
  return rows;
}

size_t TmrvOrderBook::WorkingCount() const {
  return size_t(std::count_if(FOrders.begin(), FOrders.end(),
                              [this](const auto &aOrder) { return Listed(aOrder.second); }));
}

TmrvOrderNote TmrvOrderBook::Advance(TRecord &aOrder, TmrvOrderStage aStage,
                                     const std::string &aWords, bool aProblem) {
  TmrvOrderNote note{aOrder.Description + ": " + aWords, aProblem, false};
  // Both tests are needed. Cancelled is declared after Filled, so by the first test alone a late
  // cancellation would replace a fill.
  if (aStage > aOrder.Stage && !Ends(aOrder.Stage)) {
    aOrder.Stage = aStage;
    aOrder.Words = aWords;
    note.Shown = true;
    if (Ends(aStage))
      Ended(aOrder.Key);
  }
  return note;
}

// The order that just ended goes to the back, so the loop drops older ones and the caller's
// reference stays valid. The 1001st ended order pushes out the first.
void TmrvOrderBook::Ended(TKey aKey) {
  FEnded.push_back(aKey);
  while (FEnded.size() > kMaxEnded) {
    const TKey old = FEnded.front();
    FEnded.pop_front();
    Erase(old);
  }
}

void TmrvOrderBook::Erase(TKey aKey) {
  const auto it = FOrders.find(aKey);
  if (it == FOrders.end())
    return;
  // An entry is removed only when it points to this record, as another record may hold the same
  // id.
  if (auto c = FByClientId.find(it->second.ClientId); c != FByClientId.end() && c->second == aKey)
    FByClientId.erase(c);
  if (auto o = FByOrderId.find(it->second.OrderId); o != FByOrderId.end() && o->second == aKey)
    FByOrderId.erase(o);
  FOrders.erase(it);
}

// The bound is shared by all orders, so a busy feed can push out events of an order whose answer
// is still to come. The provisional record makes up for that in ApplyHeld.
void TmrvOrderBook::Hold(const TmrvOrderEvent &aEvent) {
  FHeld.push_back(aEvent);
  while (FHeld.size() > kMaxHeld)
    FHeld.pop_front();
}

TmrvOrderNote TmrvOrderBook::Apply(TRecord &aOrder, const TmrvOrderEvent &aEvent) {
  const std::string words = DescribeEvent(aEvent);
  switch (aEvent.Kind) {
  case TmrvOrderEventKind::Received:
    return Advance(aOrder, TmrvOrderStage::Accepted, words);
  case TmrvOrderEventKind::Activated:
    return Advance(aOrder, TmrvOrderStage::StopWaiting, words);
  case TmrvOrderEventKind::Open:
    return Advance(aOrder, TmrvOrderStage::Open, words);
  case TmrvOrderEventKind::Match: {
    // A feed may tell a fill twice (a subscription renewed, a message repeated): by its trade
    // id it counts once, and the repeat is only listed.
    if (!aEvent.TradeId.empty() && !aOrder.Trades.insert(aEvent.TradeId).second)
      return {aOrder.Description + ": " + words + " (told again, counted once)", false, false};
    // Every fill counts and shows, also one that arrives after the order's end. Only the
    // bar's own orders have a size to be filled up to; the others end with their "done".
    const long double size = Number(aEvent.Size);
    aOrder.FilledSize += size;
    aOrder.FilledValue += size * Number(aEvent.Price);
    // With a size of 1, fills of 0.25 and 0.75 give PartiallyFilled and then Filled. An order with
    // size 0 stays at PartiallyFilled until other news ends it.
    const bool all = aOrder.Size > 0 && aOrder.FilledSize >= aOrder.Size;
    TmrvOrderNote note =
        Advance(aOrder, all ? TmrvOrderStage::Filled : TmrvOrderStage::PartiallyFilled, words);
    // Advance turns down a second partial fill, whose stage is the same, and a fill after a
    // cancellation. The words are set here so that the newest fill still shows, while the stage
    // stays.
    if (!note.Shown && aOrder.Stage != TmrvOrderStage::Refused) {
      aOrder.Words = words;
      note.Shown = true;
    }
    return note;
  }
  case TmrvOrderEventKind::Done:
    if (aEvent.Reason == "filled") {
      // The fills have said it already; without them "filled" says it.
      TmrvOrderNote note =
          Advance(aOrder, TmrvOrderStage::Filled, aOrder.FilledSize > 0 ? aOrder.Words : "filled");
      // The stage may move to Filled only now, but the last fill's note remains the one to show.
      if (aOrder.FilledSize > 0)
        note.Shown = false;
      return note;
    }
    // This holds after partial fills too; FilledSize keeps what was filled before the end.
    return Advance(aOrder, TmrvOrderStage::Cancelled, words);
  }
  return {};
}

// Matches and "done" events return at once: the list's filled size comes through FillCounted, and
// an ended stage alone takes the order off the list.
void TmrvOrderBook::ListEvent(TRecord &aOrder, const TmrvOrderEvent &aEvent, int64_t aNowMs) {
  const bool activated = aEvent.Kind == TmrvOrderEventKind::Activated;
  if (aEvent.Kind != TmrvOrderEventKind::Received && aEvent.Kind != TmrvOrderEventKind::Open &&
      !activated)
    return;
  Keep(aOrder.Side, Lower(aEvent.Side));
  // A received market order ends at once; only what may rest joins the list.
  if (aEvent.Kind == TmrvOrderEventKind::Received && aEvent.Price.empty())
    return;
  // Terms has already set the kind of an order sent from here, so a stop-limit order stays
  // "stop_limit" when it is activated. The word from the event serves orders whose kind is
  // unknown.
  Keep(aOrder.Kind, activated ? "stop" : "limit");
  Keep(activated ? aOrder.StopPrice : aOrder.LimitPrice, aEvent.Price);
  Keep(aOrder.ListedSize, aEvent.Size);
  Rest(aOrder, aNowMs);
}

// The record is looked up by key again at each step, because Apply can end an order and ending one
// can erase records.
void TmrvOrderBook::ApplyHeld(TKey aKey, const TJoined &aJoined, int64_t aNowMs,
                              std::vector<TmrvOrderNote> &aNotes) {
  const auto found = FOrders.find(aKey);
  if (found == FOrders.end())
    return;
  const std::string orderId = found->second.OrderId;
  const std::string clientId = found->second.ClientId;
  for (auto it = FHeld.begin(); it != FHeld.end();) {
    const bool ours =
        (!orderId.empty() && (it->OrderId == orderId || it->MakerOrderId == orderId)) ||
        (!it->ClientId.empty() && it->ClientId == clientId);
    if (!ours) {
      ++it;
      continue;
    }
    // A copy, since the erase destroys the queue's element before Apply reads it.
    const TmrvOrderEvent event = *it;
    it = FHeld.erase(it);
    if (const auto own = FOrders.find(aKey); own != FOrders.end()) {
      aNotes.push_back(Apply(own->second, event));
      ListEvent(own->second, event, aNowMs);
    }
  }
  // Events held beyond the bound gave way, but the record they kept went as far. Both saw the
  // order's latest events, so the one that counted more fills saw all the other did.
  const auto own = FOrders.find(aKey);
  if (!aJoined.Any || own == FOrders.end())
    return;
  TRecord &order = own->second;
  // The larger sum replaces the smaller and is not added to it, as both hold the same fills. If
  // the queue lost the first of three fills of 0.25, the replay gives 0.5 and the merged record
  // 0.75; the order takes 0.75.
  if (aJoined.FilledSize > order.FilledSize) {
    order.FilledSize = aJoined.FilledSize;
    order.FilledValue = aJoined.FilledValue;
    order.Trades.insert(aJoined.Trades.begin(), aJoined.Trades.end());
    // A provisional record has no size to compare with, so it could not tell that its fills
    // completed the order. Here the size is known.
    if (order.Size > 0 && order.FilledSize >= order.Size)
      aNotes.push_back(Advance(order, TmrvOrderStage::Filled, aJoined.Words));
  }
  // Recovers a stage, such as a cancellation, whose event had fallen out of the queue.
  if (aJoined.Stage > order.Stage)
    aNotes.push_back(Advance(order, aJoined.Stage, aJoined.Words));
}

TmrvOrderNote TmrvOrderBook::Sending(const TmrvOrderRequest &aRequest,
                                     const std::string &aDescription) {
  TRecord *order = ByClient(aRequest.ClientId);
  if (!order) {
    order = &Make(aRequest.Symbol);
    IndexClient(*order, aRequest.ClientId);
  }
  order->Symbol = aRequest.Symbol;
  order->Description = aDescription;
  order->Size = aRequest.Size;
  order->Sent = order->Ours = true;
  // A record that has moved on already keeps its newer words.
  if (order->Stage == TmrvOrderStage::Sending)
    order->Words = "sending";
  Terms(*order, aRequest);
  return {aDescription + ": sending", false, true};
}

// Sets Ours without Sent, so SentOrder passes the order by: its events take the second path in
// Event and return no notes. A new record gets the book's current symbol.
void TmrvOrderBook::PlacedByUs(const std::string &aClientId) {
  if (aClientId.empty())
    return;
  TRecord *order = ByClient(aClientId);
  if (!order) {
    order = &Make(FSymbol);
    IndexClient(*order, aClientId);
  }
  order->Ours = true;
}

// The order of steps matters: terms and order id first, then the answer's own stage, then the held
// events. An "open" that overtook the answer thus follows its "accepted", and both notes are
// shown.
std::vector<TmrvOrderNote> TmrvOrderBook::Answer(const TmrvOrderRequest &aRequest,
                                                 const TmrvOrderAnswer &aAnswer, int64_t aNowMs) {
  std::vector<TmrvOrderNote> notes;
  TRecord *order = ByClient(aRequest.ClientId);
  if (!order) {
    // An answer to a request the book was not told of: the order is the bar's all the same.
    order = &Make(aRequest.Symbol);
    IndexClient(*order, aRequest.ClientId);
  }
  Terms(*order, aRequest);
  if (!aRequest.Symbol.empty())
    order->Symbol = aRequest.Symbol;
  order->Ours = true;
  order->Answered = true;
  TJoined joined;
  if (!aAnswer.OrderId.empty() && order->OrderId.empty())
    joined = Name(*order, aAnswer.OrderId, aNowMs);
  const std::string words = DescribeAnswer(aAnswer);
  switch (aAnswer.State) {
  case TmrvOrderState::Refused:
    notes.push_back(Advance(*order, TmrvOrderStage::Refused, words, true));
    break;
  case TmrvOrderState::NotPlaced:
    // Ends the order like a refusal, but without marking a problem.
    notes.push_back(Advance(*order, TmrvOrderStage::Refused, words));
    break;
  case TmrvOrderState::Unknown:
    // Nobody knows; the feed may still tell. Always shown, as the user must look.
    notes.push_back(Advance(*order, TmrvOrderStage::Accepted, words, true));
    notes.back().Shown = true;
    break;
  case TmrvOrderState::Accepted: {
    const TmrvOrderStage stage = StatusStage(aAnswer);
    // A fill the feed reported already says more than the answer's "filled".
    if (stage == TmrvOrderStage::Filled && order->FilledSize > 0) {
      // Passing the order's own words keeps the last fill's text on the record; the note gets the
      // answer's words and is only listed.
      TmrvOrderNote note = Advance(*order, stage, order->Words);
      note.Text = order->Description + ": " + words;
      note.Shown = false;
      notes.push_back(note);
    } else {
      notes.push_back(Advance(*order, stage, words));
    }
    // A market order does not rest; any other the exchange has joins the list while it works.
    if (aRequest.Kind != TmrvOrderKind::Market && !order->OrderId.empty()) {
      Keep(order->ListedFilled, aAnswer.FilledSize);
      Rest(*order, aNowMs);
    }
    break;
  }
  }
  // The feed's events that overtook this answer, in the order they came.
  const bool sent = order->Sent;
  ApplyHeld(order->Key, joined, aNowMs, notes);
  // The record has changed like any other; only the notes of an order not announced through
  // Sending are dropped.
  if (!sent)
    notes.clear();
  return notes;
}

// An event of a sent order is applied at once and not held, so no later replay counts it again.
// Other events are held and also applied to a record of their own.
std::vector<TmrvOrderNote> TmrvOrderBook::Event(const TmrvOrderEvent &aEvent, int64_t aNowMs) {
  std::vector<TmrvOrderNote> notes;
  if (TRecord *order = SentOrder(aEvent)) {
    // "received" carries the client id: from here on the order is known by the exchange's id.
    TJoined joined;
    if (!aEvent.ClientId.empty() && aEvent.ClientId == order->ClientId && !aEvent.OrderId.empty() &&
        order->OrderId.empty())
      joined = Name(*order, aEvent.OrderId, aNowMs);
    const TKey key = order->Key;
    notes.push_back(Apply(*order, aEvent));
    ListEvent(*order, aEvent, aNowMs);
    // A client id the feed told first may free events held by order id.
    ApplyHeld(key, joined, aNowMs, notes);
    return notes;
  }
  // Not (yet) one the bar sent: held in case the answer to a request of ours names it; orders
  // of other programs fall out with the oldest. Meanwhile their record keeps the list.
  Hold(aEvent);
  // Comes after the event was held: an own order of another symbol may still need it when its
  // answer arrives, but it must not create a row in this symbol's list.
  if (!aEvent.Symbol.empty() && aEvent.Symbol != FSymbol)
    return notes;
  const bool match = aEvent.Kind == TmrvOrderEventKind::Match;
  TRecord *order = ByOrder(aEvent.OrderId);
  if (!order && match)
    order = ByOrder(aEvent.MakerOrderId);
  // A record found by client id is taken only while it has no order id, as it would otherwise be a
  // different order from the one the event names.
  if (!order)
    if (TRecord *byClient = ByClient(aEvent.ClientId); byClient && byClient->OrderId.empty())
      order = byClient;
  if (!order) {
    if (aEvent.OrderId.empty() || match)
      return notes; // a fill changes the list through `FillCounted`
    order = &Make(FSymbol);
    IndexClient(*order, aEvent.ClientId);
  }
  // A match carries two order ids and does not say which belongs to this record, so it does not
  // name one.
  if (order->OrderId.empty() && !match && !aEvent.OrderId.empty())
    Name(*order, aEvent.OrderId, aNowMs);
  // Stage and fills are kept for a later Name; the note is dropped, as the bar did not send this
  // order.
  Apply(*order, aEvent);
  ListEvent(*order, aEvent, aNowMs);
  return notes;
}

// The listing must be complete, since what it lacks is ended below. An empty one ends each working
// order of the symbol whose id was known before `aAskedMs`.
std::vector<TmrvOrderNote>
TmrvOrderBook::SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders, int64_t aAskedMs) {
  std::vector<TmrvOrderNote> notes;
  std::set<TKey> listed;
  for (const TmrvOrderAnswer &listing : aOrders) {
    if ((!listing.Symbol.empty() && listing.Symbol != FSymbol) || listing.OrderId.empty())
      continue;
    TRecord *order = ByOrder(listing.OrderId);
    if (!order)
      if (TRecord *byClient = ByClient(listing.ClientId); byClient && byClient->OrderId.empty())
        order = byClient;
    if (!order) {
      order = &Make(FSymbol);
      IndexClient(*order, listing.ClientId);
    }
    if (order->OrderId.empty())
      Name(*order, listing.OrderId, aAskedMs);
    // Needed also for a record found by order id, which may stem from an event without a client
    // id.
    IndexClient(*order, listing.ClientId);
    // It ended after the read began: the listing is older than that news.
    if (Ends(order->Stage))
      continue;
    // Unlike Keep, a value told here replaces the old one; an empty one leaves the field alone.
    const auto take = [](std::string &aField, const std::string &aValue) {
      if (!aValue.empty())
        aField = aValue;
    };
    take(order->Side, Lower(listing.Side));
    take(order->Kind, Lower(listing.Kind));
    take(order->ListedSize, listing.Size);
    take(order->ListedFilled, listing.FilledSize);
    take(order->LimitPrice, listing.LimitPrice);
    take(order->StopPrice, listing.StopPrice);
    order->Rests = true;
    if (order->SinceMs < 0)
      order->SinceMs = aAskedMs;
    order->ListedAt = FNextPlace++; // the list follows the listing
    // A listed order is one the exchange has, so the copy is described as accepted whatever state
    // the entry carried.
    TmrvOrderAnswer working = listing;
    working.State = TmrvOrderState::Accepted;
    const TmrvOrderNote note = Advance(*order, StatusStage(working), DescribeAnswer(working));
    if (order->Sent && note.Shown)
      notes.push_back(note);
    listed.insert(order->Key);
  }
  // What a complete listing lacks ended while nobody told, unless the model learnt of it
  // after the read began.
  std::vector<TKey> gone;
  // With a read begun at 1000, an unlisted order first heard of at 900 is ended, while one heard
  // of at 1000 or 1200 is kept.
  for (const auto &[key, order] : FOrders)
    if (!listed.count(key) && order.Symbol == FSymbol && !order.OrderId.empty() &&
        !Ends(order.Stage) && order.HeardMs >= 0 && order.HeardMs < aAskedMs)
      gone.push_back(key);
  // Advance can erase old ended records, so each key is looked up again.
  for (TKey key : gone) {
    const auto it = FOrders.find(key);
    if (it == FOrders.end())
      continue;
    const bool sent = it->second.Sent;
    const TmrvOrderNote note = Advance(it->second, TmrvOrderStage::Cancelled,
                                       "no longer open (ended while the feed was down)");
    if (sent)
      notes.push_back(note);
  }
  return notes;
}

// A total told by the exchange replaces the old one, so hearing it twice changes nothing. Without
// a total the fill's size is added, 0.5 and 0.25 making 0.75, so the caller must pass each such
// fill once. An unknown order or unreadable number changes nothing and gives false.
bool TmrvOrderBook::FillCounted(const TmrvExchangeFill &aFill) {
  TRecord *order = ByOrder(aFill.OrderId);
  if (!order)
    return false;
  if (!aFill.OrderFilled.empty()) {
    order->ListedFilled = aFill.OrderFilled;
    return true;
  }
  const auto before = TmrvDecimal::Parse(order->ListedFilled.empty() ? "0" : order->ListedFilled);
  const auto size = TmrvDecimal::Parse(aFill.Size);
  if (!before || !size)
    return false;
  order->ListedFilled = (*before + *size).Text();
  return true;
}
