#include "uQuickDeskMarket.h"

#include <algorithm>

#include "mrvBase_Helpers.h"
#include "uQuickDeskOrderRules.h"

namespace {

// How many ended order ids are remembered against late events.
constexpr size_t kMaxEnded = 1000;

std::string Lower(std::string aText) {
  for (char &c : aText)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return aText;
}

std::string SideText(TmrvOrderSide aSide) {
  return aSide == TmrvOrderSide::Buy ? "buy" : "sell";
}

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

// Whether an answer's status says the order still works at the exchange.
bool StillWorks(const TmrvOrderAnswer &aAnswer) {
  if (aAnswer.State != TmrvOrderState::Accepted)
    return false;
  // Dialects name the working states differently ("open", "pending", "active", "OPEN", none
  // at all in a creation's answer); the ended ones are few.
  const std::string status = Lower(aAnswer.Status);
  for (const char *ended :
       {"done", "filled", "cancelled", "canceled", "expired", "failed", "rejected", "settled"})
    if (status == ended)
      return false;
  return true;
}

} // namespace

TmrvMarketModel::TmrvMarketModel(std::string aSymbol) : FSymbol(std::move(aSymbol)) {}

std::string TmrvMarketModel::Symbol() const {
  std::lock_guard lock(FLock);
  return FSymbol;
}

void TmrvMarketModel::Reset(const std::string &aSymbol) {
  std::lock_guard lock(FLock);
  FSymbol = aSymbol;
  FRules = {};
  FTop = {};
  FWorking.clear();
  FOurClientIds.clear();
  FEnded.clear();
  FEndedOrder.clear();
  FPosition.Clear();
  FBalances = {};
  Changed();
}

void TmrvMarketModel::SetRules(const TmrvProductRules &aRules) {
  std::lock_guard lock(FLock);
  if (aRules.Symbol != FSymbol)
    return;
  FRules = aRules;
  Changed();
}

TmrvProductRules TmrvMarketModel::Rules() const {
  std::lock_guard lock(FLock);
  return FRules.Symbol == FSymbol ? FRules : TmrvProductRules{};
}

bool TmrvMarketModel::Quote(const TmrvQuote &aQuote, int64_t aNowMs) {
  long double last = 0;
  if (!ParseExchangeNumber(aQuote.Last, last))
    return false;
  std::lock_guard lock(FLock);
  if (aQuote.Symbol != FSymbol)
    return false;
  FTop.Last = aQuote.Last;
  FTop.Bid = aQuote.Bid;
  FTop.BidSize = aQuote.BidSize;
  FTop.Ask = aQuote.Ask;
  FTop.AskSize = aQuote.AskSize;
  FTop.AtMs = aNowMs;
  FTop.Spread.clear();
  const auto bid = TmrvDecimal::Parse(aQuote.Bid), ask = TmrvDecimal::Parse(aQuote.Ask);
  if (bid && ask && !aQuote.Bid.empty() && !aQuote.Ask.empty()) {
    const TmrvDecimal spread = *ask - *bid;
    FTop.Spread = FRules.Known && FRules.QuoteIncrement > 0
                      ? spread.Text(IncrementDecimals(FRules.QuoteIncrement))
                      : spread.Text();
  }
  Changed();
  return true;
}

TmrvMarketTop TmrvMarketModel::Top() const {
  std::lock_guard lock(FLock);
  return FTop;
}

double TmrvMarketModel::AgeSeconds(int64_t aNowMs) const {
  std::lock_guard lock(FLock);
  if (FTop.AtMs < 0)
    return -1;
  return std::max<int64_t>(0, aNowMs - FTop.AtMs) / 1000.0;
}

bool TmrvMarketModel::Stale(int64_t aNowMs, double aStaleAfter) const {
  const double age = AgeSeconds(aNowMs);
  return age < 0 || age > aStaleAfter;
}

void TmrvMarketModel::PlacedByUs(const std::string &aClientId) {
  if (aClientId.empty())
    return;
  std::lock_guard lock(FLock);
  FOurClientIds[aClientId] = true;
  for (TmrvWorkingOrder &o : FWorking)
    if (o.ClientId == aClientId && !o.Ours) {
      o.Ours = true;
      Changed();
    }
}

TmrvWorkingOrder *TmrvMarketModel::FindLocked(const std::string &aOrderId) {
  if (aOrderId.empty())
    return nullptr;
  for (TmrvWorkingOrder &o : FWorking)
    if (o.OrderId == aOrderId)
      return &o;
  return nullptr;
}

void TmrvMarketModel::Answer(const TmrvOrderRequest &aRequest, const TmrvOrderAnswer &aAnswer,
                             int64_t aNowMs) {
  std::lock_guard lock(FLock);
  if (aRequest.Symbol != FSymbol || aAnswer.OrderId.empty())
    return;
  if (!aRequest.ClientId.empty())
    FOurClientIds[aRequest.ClientId] = true;
  if (!StillWorks(aAnswer) || aRequest.Kind == TmrvOrderKind::Market ||
      FEnded.count(aAnswer.OrderId))
    return;
  if (TmrvWorkingOrder *known = FindLocked(aAnswer.OrderId)) {
    known->Ours = true;
    known->ClientId = aRequest.ClientId;
    Changed();
    return;
  }
  TmrvWorkingOrder o;
  o.OrderId = aAnswer.OrderId;
  o.ClientId = aRequest.ClientId;
  o.Side = SideText(aRequest.Side);
  o.Kind = KindText(aRequest.Kind);
  o.Size = FormatFixed(aRequest.Size, 10);
  o.Filled = aAnswer.FilledSize;
  if (aRequest.Kind == TmrvOrderKind::Limit || aRequest.Kind == TmrvOrderKind::StopLimit)
    o.LimitPrice = FormatFixed(aRequest.LimitPrice, 10);
  if (aRequest.Kind == TmrvOrderKind::Stop || aRequest.Kind == TmrvOrderKind::StopLimit)
    o.StopPrice = FormatFixed(aRequest.StopPrice, 10);
  o.SinceMs = aNowMs;
  o.Ours = true;
  FWorking.push_back(std::move(o));
  Changed();
}

void TmrvMarketModel::SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders,
                                       int64_t aNowMs) {
  std::lock_guard lock(FLock);
  std::vector<TmrvWorkingOrder> next;
  for (const TmrvOrderAnswer &a : aOrders) {
    if ((!a.Symbol.empty() && a.Symbol != FSymbol) || a.OrderId.empty())
      continue;
    TmrvWorkingOrder o;
    if (const TmrvWorkingOrder *known = FindLocked(a.OrderId))
      o = *known;
    else
      o.SinceMs = aNowMs;
    o.OrderId = a.OrderId;
    if (!a.ClientId.empty())
      o.ClientId = a.ClientId;
    o.Side = Lower(a.Side);
    o.Kind = Lower(a.Kind);
    o.Size = a.Size;
    if (!a.FilledSize.empty())
      o.Filled = a.FilledSize;
    o.LimitPrice = a.LimitPrice;
    o.StopPrice = a.StopPrice;
    o.Ours = o.Ours || (!o.ClientId.empty() && FOurClientIds.count(o.ClientId));
    FEnded.erase(o.OrderId); // the exchange says it works: that holds over an old event
    next.push_back(std::move(o));
  }
  FWorking = std::move(next);
  Changed();
}

bool TmrvMarketModel::OrderEvent(const TmrvOrderEvent &aEvent, int64_t aNowMs) {
  std::lock_guard lock(FLock);
  if (!aEvent.Symbol.empty() && aEvent.Symbol != FSymbol)
    return false;
  switch (aEvent.Kind) {
  case TmrvOrderEventKind::Received:
  case TmrvOrderEventKind::Open:
  case TmrvOrderEventKind::Activated: {
    if (aEvent.OrderId.empty() || FEnded.count(aEvent.OrderId))
      return false;
    if (TmrvWorkingOrder *known = FindLocked(aEvent.OrderId)) {
      if (known->Side.empty() && !aEvent.Side.empty()) {
        known->Side = Lower(aEvent.Side);
        Changed();
        return true;
      }
      return false;
    }
    // A received market order ends at once; only what may rest joins the list.
    if (aEvent.Kind == TmrvOrderEventKind::Received && aEvent.Price.empty())
      return false;
    TmrvWorkingOrder o;
    o.OrderId = aEvent.OrderId;
    o.ClientId = aEvent.ClientId;
    o.Side = Lower(aEvent.Side);
    o.Kind = aEvent.Kind == TmrvOrderEventKind::Activated ? "stop" : "limit";
    if (aEvent.Kind == TmrvOrderEventKind::Activated)
      o.StopPrice = aEvent.Price;
    else
      o.LimitPrice = aEvent.Price;
    o.Size = aEvent.Size;
    o.SinceMs = aNowMs;
    o.Ours = !o.ClientId.empty() && FOurClientIds.count(o.ClientId);
    FWorking.push_back(std::move(o));
    Changed();
    return true;
  }
  case TmrvOrderEventKind::Match:
    // Fills count through `Fill`, once by their key: a match heard twice changes nothing here.
    return false;
  case TmrvOrderEventKind::Done: {
    if (aEvent.OrderId.empty())
      return false;
    if (FEnded.emplace(aEvent.OrderId, true).second) {
      FEndedOrder.push_back(aEvent.OrderId);
      if (FEndedOrder.size() > kMaxEnded) {
        FEnded.erase(FEndedOrder.front());
        FEndedOrder.pop_front();
      }
    }
    const auto it = std::find_if(FWorking.begin(), FWorking.end(), [&](const TmrvWorkingOrder &o) {
      return o.OrderId == aEvent.OrderId;
    });
    if (it == FWorking.end())
      return false;
    FWorking.erase(it);
    Changed();
    return true;
  }
  }
  return false;
}

void TmrvMarketModel::Cancelled(const std::string &aOrderId) {
  TmrvOrderEvent done;
  done.Kind = TmrvOrderEventKind::Done;
  done.OrderId = aOrderId;
  done.Reason = "canceled";
  OrderEvent(done, 0);
}

std::vector<TmrvWorkingOrder> TmrvMarketModel::Working() const {
  std::lock_guard lock(FLock);
  return FWorking;
}

size_t TmrvMarketModel::WorkingCount() const {
  std::lock_guard lock(FLock);
  return FWorking.size();
}

bool TmrvMarketModel::Fill(const TmrvExchangeFill &aFill) {
  std::lock_guard lock(FLock);
  if (aFill.Symbol != FSymbol)
    return false;
  if (!FPosition.AddExchangeFill(aFill))
    return false;
  if (TmrvWorkingOrder *o = FindLocked(aFill.OrderId)) {
    if (!aFill.OrderFilled.empty()) {
      o->Filled = aFill.OrderFilled;
    } else {
      const auto before = TmrvDecimal::Parse(o->Filled.empty() ? "0" : o->Filled);
      const auto size = TmrvDecimal::Parse(aFill.Size);
      if (before && size)
        o->Filled = (*before + *size).Text();
    }
  }
  Changed();
  return true;
}

TmrvSessionFigures TmrvMarketModel::Figures() const {
  std::lock_guard lock(FLock);
  TmrvSessionFigures f;
  f.Net = FPosition.NetPosition();
  f.CashFlow = FPosition.CashFlow();
  f.Fees = FPosition.Fees();
  f.Fills = FPosition.FillCount();
  f.BreakEven = FPosition.BreakEven();
  if (const auto last = TmrvDecimal::Parse(FTop.Last); last && !FTop.Last.empty()) {
    f.PnL = FPosition.PnLAt(*last);
    f.Marked = true;
  } else {
    f.PnL = f.CashFlow; // flat or not, nothing to mark the position at
  }
  return f;
}

void TmrvMarketModel::SetBalances(const TmrvBalances &aBalances) {
  std::lock_guard lock(FLock);
  if (!aBalances.Symbol.empty() && aBalances.Symbol != FSymbol)
    return;
  FBalances = aBalances;
  Changed();
}

TmrvBalances TmrvMarketModel::Balances() const {
  std::lock_guard lock(FLock);
  return FBalances;
}

uint64_t TmrvMarketModel::Revision() const {
  std::lock_guard lock(FLock);
  return FRevision;
}
