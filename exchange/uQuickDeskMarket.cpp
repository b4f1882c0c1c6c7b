/*
 * Holds one symbol's market, orders, position and balances behind one mutex that is not recursive.
 * `FOrders` owns the symbol; quotes, rules, fills and balances are compared with it under the
 * lock, so late news of a former symbol is dropped, while order events go to the book unfiltered.
 * Changes move the revision. `Changed` and `Numbered` expect the lock to be held, and a public
 * method that calls another one, or a reader given to `WithPosition`, must not hold or take it
 * again.
 */
#include "uQuickDeskMarket.h"

#include <algorithm>

#include "mrvBase_Helpers.h"
#include "uQuickDeskOrderRules.h"

TmrvMarketModel::TmrvMarketModel(std::string aSymbol) : FOrders(std::move(aSymbol)) {}

std::string TmrvMarketModel::Symbol() const {
  std::lock_guard lock(FLock);
  return FOrders.Symbol();
}

// The fee rates, the revision and the note counter survive, so neither number ever steps back for
// a view that remembers the last one. The cleared top has `AtMs` -1, which makes the market stale
// until the first ticker.
void TmrvMarketModel::Reset(const std::string &aSymbol) {
  std::lock_guard lock(FLock);
  FOrders.SetSymbol(aSymbol);
  FRules = {};
  FTop = {};
  FPosition.Clear();
  FBalances = {};
  Changed();
}

void TmrvMarketModel::SetRules(const TmrvProductRules &aRules) {
  std::lock_guard lock(FLock);
  // Rules asked for before a `Reset` may arrive after it; they belong to the old product.
  if (aRules.Symbol != FOrders.Symbol())
    return;
  FRules = aRules;
  Changed();
}

TmrvProductRules TmrvMarketModel::Rules() const {
  std::lock_guard lock(FLock);
  return FRules.Symbol == FOrders.Symbol() ? FRules : TmrvProductRules{};
}

bool TmrvMarketModel::Quote(const TmrvQuote &aQuote, int64_t aNowMs) {
  long double last = 0;
  // Only the last price decides whether the ticker is taken; bid and ask are stored as they come.
  if (!ParseExchangeNumber(aQuote.Last, last))
    return false;
  std::lock_guard lock(FLock);
  if (aQuote.Symbol != FOrders.Symbol())
    return false;
  FTop.Last = aQuote.Last;
  FTop.Bid = aQuote.Bid;
  FTop.BidSize = aQuote.BidSize;
  FTop.Ask = aQuote.Ask;
  FTop.AskSize = aQuote.AskSize;
  FTop.AtMs = aNowMs;
  // Cleared first, so a ticker with one side missing does not show the spread of the one before.
  // With a bid of 44990.50 and an ask of 44990.52 it is 0.02, and an increment of 0.01 asks for 2
  // decimals. Rules that arrive later do not rewrite it; the next ticker does.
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
  // A clock that stepped back gives 0, since a negative age would read as "no ticker yet".
  return std::max<int64_t>(0, aNowMs - FTop.AtMs) / 1000.0;
}

// Takes no lock itself because `AgeSeconds` does. An age of exactly `aStaleAfter` is still fresh.
bool TmrvMarketModel::Stale(int64_t aNowMs, double aStaleAfter) const {
  const double age = AgeSeconds(aNowMs);
  return age < 0 || age > aStaleAfter;
}

TmrvOrderNote TmrvMarketModel::Sending(const TmrvOrderRequest &aRequest,
                                       const std::string &aDescription) {
  std::lock_guard lock(FLock);
  Changed();
  return Numbered({FOrders.Sending(aRequest, aDescription)}).front();
}

void TmrvMarketModel::PlacedByUs(const std::string &aClientId) {
  std::lock_guard lock(FLock);
  FOrders.PlacedByUs(aClientId);
  Changed();
}

std::vector<TmrvOrderNote> TmrvMarketModel::Answer(const TmrvOrderRequest &aRequest,
                                                   const TmrvOrderAnswer &aAnswer, int64_t aNowMs) {
  std::lock_guard lock(FLock);
  // Counted even when the book ends up with no news, so a view may redraw once for nothing.
  Changed();
  return Numbered(FOrders.Answer(aRequest, aAnswer, aNowMs));
}

std::vector<TmrvOrderNote>
TmrvMarketModel::SetWorkingOrders(const std::vector<TmrvOrderAnswer> &aOrders, int64_t aAskedMs) {
  std::lock_guard lock(FLock);
  Changed();
  return Numbered(FOrders.SetWorkingOrders(aOrders, aAskedMs));
}

std::vector<TmrvOrderNote> TmrvMarketModel::OrderEvent(const TmrvOrderEvent &aEvent,
                                                       int64_t aNowMs) {
  std::lock_guard lock(FLock);
  Changed();
  return Numbered(FOrders.Event(aEvent, aNowMs));
}

// Call with the lock held, in the same hold as the book's change, so that the numbers follow the
// order of the changes. Hidden notes use up no number: with `FNotes` at 4, shown, hidden, shown
// become 5, unnumbered, 6.
std::vector<TmrvOrderNote> TmrvMarketModel::Numbered(std::vector<TmrvOrderNote> aNotes) {
  for (TmrvOrderNote &note : aNotes)
    if (note.Shown)
      note.Sequence = ++FNotes;
  return aNotes;
}

// Runs as a done event through `OrderEvent`, so a confirmed cancel and the feed's own message take
// the same path. `OrderEvent` locks, so this must not.
std::vector<TmrvOrderNote> TmrvMarketModel::Cancelled(const std::string &aOrderId) {
  TmrvOrderEvent done;
  done.Kind = TmrvOrderEventKind::Done;
  done.OrderId = aOrderId;
  done.Reason = "canceled";
  return OrderEvent(done, 0);
}

std::vector<TmrvWorkingOrder> TmrvMarketModel::Working() const {
  std::lock_guard lock(FLock);
  return FOrders.Working();
}

size_t TmrvMarketModel::WorkingCount() const {
  std::lock_guard lock(FLock);
  return FOrders.WorkingCount();
}

size_t TmrvMarketModel::OwnWorkingCount() const {
  std::lock_guard lock(FLock);
  return FOrders.OwnWorkingCount();
}

std::optional<TmrvTrackedOrder> TmrvMarketModel::Find(const std::string &aId) const {
  std::lock_guard lock(FLock);
  // The pointer leads into the book and holds only under the lock; hence the copy.
  if (const TmrvTrackedOrder *order = FOrders.Find(aId))
    return *order;
  return std::nullopt;
}

size_t TmrvMarketModel::HeldCount() const {
  std::lock_guard lock(FLock);
  return FOrders.HeldCount();
}

bool TmrvMarketModel::Fill(const TmrvExchangeFill &aFill) {
  std::lock_guard lock(FLock);
  if (aFill.Symbol != FOrders.Symbol())
    return false;
  // Learned before the duplicate check: a repeated fill still tells its rate, but leaves position,
  // orders and revision alone.
  FFeeRates.Learn(aFill);
  if (!FPosition.AddExchangeFill(aFill))
    return false;
  // Only after the position took the fill, so the book never hears of one that was not counted.
  FOrders.FillCounted(aFill);
  Changed();
  return true;
}

TmrvFeeRates TmrvMarketModel::FeeRates() const {
  std::lock_guard lock(FLock);
  return FFeeRates;
}

TmrvSessionFigures TmrvMarketModel::Figures() const {
  std::lock_guard lock(FLock);
  TmrvSessionFigures f;
  f.Net = FPosition.NetPosition();
  f.CashFlow = FPosition.CashFlow();
  f.Fees = FPosition.Fees();
  f.Fills = FPosition.FillCount();
  f.BreakEven = FPosition.BreakEven();
  // The empty text is tested apart from the parse, so no price is ever taken for a price. Without
  // one, `Marked` stays false and the P&L is the cash flow alone.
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
  // Balances without a symbol are taken for whichever one is current.
  if (!aBalances.Symbol.empty() && aBalances.Symbol != FOrders.Symbol())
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
