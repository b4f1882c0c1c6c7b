#include "uQuickDeskTrading.h"

#include <algorithm>
#include <set>

#include "uQuickDeskOrderRules.h"

namespace {

bool Ends(TmrvOrderStage aStage) {
  return aStage >= TmrvOrderStage::Filled;
}

long double Number(const std::string &aText) {
  long double value = 0;
  return ParseExchangeNumber(aText, value) ? value : 0;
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

TmrvOrderNote TmrvOrderBook::Sending(const TmrvOrderRequest &aRequest,
                                     const std::string &aDescription) {
  TmrvTrackedOrder &order = FOrders[aRequest.ClientId];
  order = {};
  order.Description = aDescription;
  order.ClientId = aRequest.ClientId;
  order.Size = aRequest.Size;
  order.Words = "sending";
  return {aDescription + ": sending", false, true};
}

TmrvTrackedOrder *TmrvOrderBook::Lookup(const std::string &aId) {
  if (aId.empty())
    return nullptr;
  if (auto it = FOrders.find(aId); it != FOrders.end())
    return &it->second;
  if (auto it = FByOrderId.find(aId); it != FByOrderId.end())
    if (auto order = FOrders.find(it->second); order != FOrders.end())
      return &order->second;
  return nullptr;
}

const TmrvTrackedOrder *TmrvOrderBook::Find(const std::string &aId) const {
  return const_cast<TmrvOrderBook *>(this)->Lookup(aId);
}

size_t TmrvOrderBook::WorkingCount() const {
  return size_t(std::count_if(FOrders.begin(), FOrders.end(),
                              [](const auto &aOrder) { return !Ends(aOrder.second.Stage); }));
}

TmrvOrderNote TmrvOrderBook::Advance(TmrvTrackedOrder &aOrder, TmrvOrderStage aStage,
                                     const std::string &aWords, bool aProblem) {
  TmrvOrderNote note{aOrder.Description + ": " + aWords, aProblem, false};
  if (aStage > aOrder.Stage) {
    aOrder.Stage = aStage;
    aOrder.Words = aWords;
    note.Shown = true;
    if (Ends(aStage))
      Ended(aOrder.ClientId);
  }
  return note;
}

void TmrvOrderBook::Ended(const std::string &aClientId) {
  FEnded.push_back(aClientId);
  while (FEnded.size() > kMaxEnded) {
    auto old = FOrders.find(FEnded.front());
    if (old != FOrders.end()) {
      FByOrderId.erase(old->second.OrderId);
      FOrders.erase(old);
    }
    FEnded.pop_front();
  }
}

TmrvOrderNote TmrvOrderBook::Apply(TmrvTrackedOrder &aOrder, const TmrvOrderEvent &aEvent) {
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
    // Every fill counts and shows, also one that arrives after the order's end.
    const long double size = Number(aEvent.Size);
    aOrder.FilledSize += size;
    aOrder.FilledValue += size * Number(aEvent.Price);
    const bool all = aOrder.Size > 0 && aOrder.FilledSize >= aOrder.Size;
    TmrvOrderNote note =
        Advance(aOrder, all ? TmrvOrderStage::Filled : TmrvOrderStage::PartiallyFilled, words);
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
      if (aOrder.FilledSize > 0)
        note.Shown = false;
      return note;
    }
    return Advance(aOrder, TmrvOrderStage::Cancelled, words);
  }
  return {};
}

std::vector<TmrvOrderNote> TmrvOrderBook::Answer(const std::string &aClientId,
                                                 const TmrvOrderAnswer &aAnswer) {
  std::vector<TmrvOrderNote> notes;
  TmrvTrackedOrder *order = Lookup(aClientId);
  if (!order)
    return notes;
  order->Answered = true;
  if (!aAnswer.OrderId.empty() && order->OrderId.empty()) {
    order->OrderId = aAnswer.OrderId;
    FByOrderId[aAnswer.OrderId] = order->ClientId;
  }
  const std::string words = DescribeAnswer(aAnswer);
  switch (aAnswer.State) {
  case TmrvOrderState::Refused:
    notes.push_back(Advance(*order, TmrvOrderStage::Refused, words, true));
    break;
  case TmrvOrderState::NotPlaced:
    notes.push_back(Advance(*order, TmrvOrderStage::Refused, words));
    break;
  case TmrvOrderState::Unknown:
    // Nobody knows; the feed may still tell. Always shown, as the user must look.
    notes.push_back(Advance(*order, TmrvOrderStage::Accepted, words, true));
    notes.back().Shown = true;
    break;
  case TmrvOrderState::Accepted: {
    TmrvOrderStage stage = TmrvOrderStage::Accepted;
    if (aAnswer.Status == "open")
      stage = TmrvOrderStage::Open;
    else if (aAnswer.Status == "active")
      stage = TmrvOrderStage::StopWaiting;
    else if (aAnswer.Status == "done")
      stage = aAnswer.DoneReason == "filled" ? TmrvOrderStage::Filled : TmrvOrderStage::Cancelled;
    // A fill the feed reported already says more than the answer's "filled".
    if (stage == TmrvOrderStage::Filled && order->FilledSize > 0) {
      TmrvOrderNote note = Advance(*order, stage, order->Words);
      note.Text = order->Description + ": " + words;
      note.Shown = false;
      notes.push_back(note);
    } else {
      notes.push_back(Advance(*order, stage, words));
    }
    break;
  }
  }
  // The feed's events that overtook this answer, in the order they came.
  const std::string orderId = order->OrderId;
  const std::string clientId = order->ClientId;
  for (auto it = FHeld.begin(); it != FHeld.end();) {
    const bool ours =
        (!orderId.empty() && (it->OrderId == orderId || it->MakerOrderId == orderId)) ||
        (!it->ClientId.empty() && it->ClientId == clientId);
    if (!ours) {
      ++it;
      continue;
    }
    const TmrvOrderEvent event = *it;
    it = FHeld.erase(it);
    if (TmrvTrackedOrder *own = Lookup(clientId))
      notes.push_back(Apply(*own, event));
  }
  return notes;
}

std::vector<TmrvOrderNote> TmrvOrderBook::Event(const TmrvOrderEvent &aEvent) {
  std::vector<TmrvOrderNote> notes;
  // "received" carries the client id: from here on the order is known by the exchange's id.
  TmrvTrackedOrder *order = nullptr;
  if (!aEvent.ClientId.empty())
    if ((order = Lookup(aEvent.ClientId)) && !aEvent.OrderId.empty() && order->OrderId.empty()) {
      order->OrderId = aEvent.OrderId;
      FByOrderId[aEvent.OrderId] = order->ClientId;
    }
  if (!order)
    order = Lookup(aEvent.OrderId);
  if (!order)
    order = Lookup(aEvent.MakerOrderId);
  if (!order) {
    // Not (yet) one of the bar's: held in case the answer to a request of ours names it;
    // orders of other programs fall out with the oldest.
    FHeld.push_back(aEvent);
    while (FHeld.size() > kMaxHeld)
      FHeld.pop_front();
    return notes;
  }
  const std::string clientId = order->ClientId;
  notes.push_back(Apply(*order, aEvent));
  // A client id the feed told first may free events held by order id.
  if (const TmrvTrackedOrder *own = Lookup(clientId); own && !own->OrderId.empty())
    for (auto it = FHeld.begin(); it != FHeld.end();) {
      if (it->OrderId != own->OrderId && it->MakerOrderId != own->OrderId) {
        ++it;
        continue;
      }
      const TmrvOrderEvent event = *it;
      it = FHeld.erase(it);
      if (TmrvTrackedOrder *again = Lookup(clientId))
        notes.push_back(Apply(*again, event));
    }
  return notes;
}

std::vector<TmrvOrderNote> TmrvOrderBook::EndedWhileAway(const std::vector<std::string> &aOpenIds) {
  std::vector<TmrvOrderNote> notes;
  const std::set<std::string> open(aOpenIds.begin(), aOpenIds.end());
  std::vector<std::string> gone;
  for (const auto &[clientId, order] : FOrders)
    if (!Ends(order.Stage) && !order.OrderId.empty() && !open.count(order.OrderId))
      gone.push_back(clientId);
  for (const std::string &clientId : gone) {
    TmrvTrackedOrder &order = FOrders[clientId];
    notes.push_back(Advance(order, TmrvOrderStage::Cancelled,
                            "no longer open (ended while the feed was down)"));
  }
  return notes;
}
