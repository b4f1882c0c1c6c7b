// The bar's market model driven by tables of events: the book's top and its age, the
// working-order list through open, partial fill, fill and cancel, fills heard twice, and
// the session's figures at the last price.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "uQuickDeskMarket.h"

namespace {

// The fields go in by position: symbol, last, bid, bid size, ask, ask size. All of them are text,
// so the decimals an exchange wrote survive into the model, and an empty string stands for a side
// that was not quoted.
TmrvQuote Q(const char *aSymbol, const char *aLast, const char *aBid, const char *aBidSize,
            const char *aAsk, const char *aAskSize) {
  return {aSymbol, aLast, aBid, aBidSize, aAsk, aAskSize};
}

// Sets what most cases need and leaves TradeId, Reason and ClientId as the type makes them; a case
// that depends on one of those sets it on the returned event. The default symbol is the one the
// models here are made for, so a foreign order has to name its own.
TmrvOrderEvent Ev(TmrvOrderEventKind aKind, const char *aId, const char *aSide = "",
                  const char *aPrice = "", const char *aSize = "",
                  const char *aSymbol = "BTC-USD") {
  TmrvOrderEvent e;
  e.Kind = aKind;
  e.OrderId = aId;
  e.Side = aSide;
  e.Price = aPrice;
  e.Size = aSize;
  e.Symbol = aSymbol;
  return e;
}

// Key joins trade and order, as in "t-1:o-1". Two calls with the same ids and a different aFeed
// therefore describe one fill heard over both paths, which is what the double-count cases rely on.
TmrvExchangeFill F(const char *aTrade, const char *aOrder, TmrvOrderSide aSide, const char *aSize,
                   const char *aPrice, const char *aFee, bool aFeed = false,
                   const char *aSymbol = "BTC-USD") {
  TmrvExchangeFill f;
  f.TradeId = aTrade;
  f.Key = std::string(aTrade) + ":" + aOrder;
  f.OrderId = aOrder;
  f.Symbol = aSymbol;
  f.Side = aSide;
  f.Size = aSize;
  f.Price = aPrice;
  f.Fee = aFee;
  f.FromFeed = aFeed;
  return f;
}

TmrvProductRules BtcUsd() {
  TmrvProductRules r;
  r.Known = true;
  r.Symbol = "BTC-USD";
  r.QuoteIncrement = 0.01L;
  r.BaseIncrement = 0.00000001L;
  r.Status = "online";
  return r;
}

} // namespace

// The steps share one model, so each row's expected top also shows that a quote which was not
// taken left the earlier one standing.
TEST(MarketModel, TheTopFollowsTheSymbolsTickersAndAges) {
  TmrvMarketModel m("BTC-USD");
  m.SetRules(BtcUsd());
  // With no ticker taken yet the age is -1, not 0, and the top counts as stale even at time 0.
  EXPECT_EQ(m.AgeSeconds(0), -1);
  EXPECT_TRUE(m.Stale(0, 3));
  struct Step {
    TmrvQuote Quote;
    int64_t At;
    bool Taken;
    const char *Bid, *Ask, *Spread;
  };
  const Step steps[] = {
      {Q("BTC-USD", "45000.50", "45000.49", "0.5", "45000.51", "1.25"), 1000, true, "45000.49",
       "45000.51", "0.02"},
      {Q("ETH-USD", "2500.00", "2499.99", "1", "2500.01", "1"), 1500, false, "45000.49", "45000.51",
       "0.02"}, // another symbol
      {Q("BTC-USD", "n/a", "1", "1", "2", "1"), 1600, false, "45000.49", "45000.51",
       "0.02"}, // a price that is no number
      {Q("BTC-USD", "45001.00", "45000.90", "2", "", ""), 2000, true, "45000.90", "",
       ""}, // one side only: no spread
      {Q("BTC-USD", "45001.00", "45000.9", "2", "45002", "1"), 2500, true, "45000.9", "45002",
       "1.10"}, // the spread on the quote's decimals
  };
  // Quote says whether it took the ticker. The top is read after refused ones too: after the
  // ETH-USD and "n/a" steps it must still be the one from time 1000.
  for (const Step &s : steps) {
    EXPECT_EQ(m.Quote(s.Quote, s.At), s.Taken) << s.Quote.Last;
    const TmrvMarketTop top = m.Top();
    EXPECT_EQ(top.Bid, s.Bid) << s.Quote.Last;
    EXPECT_EQ(top.Ask, s.Ask) << s.Quote.Last;
    EXPECT_EQ(top.Spread, s.Spread) << s.Quote.Last;
  }
  EXPECT_EQ(m.Top().AskSize, "1");
  // Age and staleness go by the newest ticker taken.
  EXPECT_EQ(m.AgeSeconds(4000), 1.5);
  // The newest ticker taken is from 2500. At 4000 it is 1500 ms old, hence 1.5 above; at 5500 it
  // is exactly 3 s old and still fresh, and one millisecond more makes it stale, so the limit
  // itself is inclusive.
  EXPECT_FALSE(m.Stale(5500, 3));
  EXPECT_TRUE(m.Stale(5501, 3));
  // A change of symbol drops the rules along with the prices, since increments of the old product
  // must not be applied to the new one.
  m.Reset("ETH-USD");
  EXPECT_EQ(m.Top().Bid, "");
  EXPECT_FALSE(m.Rules().Known);
}

TEST(MarketModel, WorkingOrdersThroughOpenPartialFilledAndCancelled) {
  using enum TmrvOrderEventKind;
  TmrvMarketModel m("BTC-USD");
  // One of the bar's own orders, answered before the feed says anything.
  TmrvOrderRequest mine;
  mine.Symbol = "BTC-USD";
  mine.Side = TmrvOrderSide::Buy;
  mine.Kind = TmrvOrderKind::Limit;
  mine.Size = 0.5L;
  mine.LimitPrice = 44990.5L;
  mine.ClientId = "c-1";
  // The client id is registered before the answer arrives; it is the only link between the request
  // and the exchange's "o-1".
  m.PlacedByUs("c-1");
  TmrvOrderAnswer open;
  open.State = TmrvOrderState::Accepted;
  open.OrderId = "o-1";
  open.Status = "open";
  m.Answer(mine, open, 100);

  // Ids and Filled are compared index by index with the same rows, so both lists must have the
  // same length and order. An empty text in Filled means nothing has been filled yet, not "0".
  struct Step {
    const char *What;
    std::function<void()> Do;
    std::vector<std::string> Ids; // working, oldest first
    std::vector<std::string> Filled;
  };
  // Each step builds on the state the steps before it left, so they can't be reordered or dropped
  // singly. An order that has filled completely stays listed at "0.5" until its Done event; the
  // filled amount alone does not remove the row.
  const std::vector<Step> steps = {
      {"the bar's order works", [] {}, {"o-1"}, {""}},
      {"an order from elsewhere opens",
       [&] { m.OrderEvent(Ev(Open, "x-1", "sell", "46000.00", "0.01"), 200); },
       {"o-1", "x-1"},
       {"", ""}},
      {"a market order of elsewhere is received and never rests",
       [&] { m.OrderEvent(Ev(Received, "x-2", "buy", "", "0.01"), 250); },
       {"o-1", "x-1"},
       {"", ""}},
      {"the bar's order fills in part",
       [&] { m.Fill(F("t-1", "o-1", TmrvOrderSide::Buy, "0.2", "44990.50", "1.00", true)); },
       {"o-1", "x-1"},
       {"0.2", ""}},
      {"the same fill again over REST",
       [&] { m.Fill(F("t-1", "o-1", TmrvOrderSide::Buy, "0.2", "44990.50", "1.00")); },
       {"o-1", "x-1"},
       {"0.2", ""}},
      {"a match event heard (twice) changes nothing by itself",
       [&] {
         // These events carry no trade id, and a row's filled amount moves only through Fill. It
         // stays at 0.2 here and reaches 0.5 when t-2 is passed to Fill in the next step.
         m.OrderEvent(Ev(Match, "o-1", "buy", "44990.50", "0.3"), 300);
         m.OrderEvent(Ev(Match, "o-1", "buy", "44990.50", "0.3"), 300);
       },
       {"o-1", "x-1"},
       {"0.2", ""}},
      {"the rest fills",
       [&] { m.Fill(F("t-2", "o-1", TmrvOrderSide::Buy, "0.3", "44990.50", "1.50", true)); },
       {"o-1", "x-1"},
       {"0.5", ""}},
      {"and it is done", [&] { m.OrderEvent(Ev(Done, "o-1"), 400); }, {"x-1"}, {""}},
      {"a late open does not bring it back",
       [&] { m.OrderEvent(Ev(Open, "o-1", "buy", "44990.50", "0"), 450); },
       {"x-1"},
       {""}},
      {"another symbol's order stays out",
       [&] { m.OrderEvent(Ev(Open, "e-1", "buy", "2500", "1", "ETH-USD"), 460); },
       {"x-1"},
       {""}},
      {"the order from elsewhere is cancelled", [&] { m.Cancelled("x-1"); }, {}, {}},
  };
  // The step runs first and the list is read afterwards, so every row describes the state after
  // its own action.
  for (const Step &s : steps) {
    s.Do();
    const std::vector<TmrvWorkingOrder> w = m.Working();
    std::vector<std::string> ids, filled;
    for (const TmrvWorkingOrder &o : w) {
      ids.push_back(o.OrderId);
      filled.push_back(o.Filled);
    }
    EXPECT_EQ(ids, s.Ids) << s.What;
    EXPECT_EQ(filled, s.Filled) << s.What;
  }
  // t-1 was told by the feed and again over REST but counts once: two fills, 0.2 + 0.3 = 0.5 net.
  // The rows are gone by now, while the session's figures remain.
  EXPECT_EQ(m.Figures().Fills, 2u);
  EXPECT_EQ(m.Figures().Net.Text(), "0.5");
}

// A listing is a full replacement: what it lacks goes, what it has stays or is added. What a
// listing can't tell, namely since when an order is known and whose it is, has to come from the
// model.
TEST(MarketModel, AListingReplacesTheListAndKeepsWhoseAndWhen) {
  TmrvMarketModel m("BTC-USD");
  m.PlacedByUs("c-9");
  m.OrderEvent(Ev(TmrvOrderEventKind::Open, "x-1", "sell", "46000", "0.01"), 100);
  // Known at 100 and absent from the listing of 900, so this row has to disappear.
  m.OrderEvent(Ev(TmrvOrderEventKind::Open, "gone", "sell", "47000", "0.01"), 100);
  TmrvOrderAnswer a, b, other;
  a.OrderId = "x-1";
  a.Symbol = "BTC-USD";
  // Upper case on purpose: the row must come out as "sell", the same spelling the events use.
  a.Side = "SELL";
  a.Kind = "limit";
  a.Size = "0.01";
  a.LimitPrice = "46000";
  b = a;
  b.OrderId = "o-9";
  // The client id given to PlacedByUs above is what marks this row as the bar's, although the
  // model has not seen order o-9 before.
  b.ClientId = "c-9";
  b.Side = "buy";
  b.FilledSize = "0.001";
  other = a;
  other.OrderId = "e-1";
  other.Symbol = "ETH-USD";
  // Three orders go in and two rows come out, because the ETH-USD one is left out. x-1 keeps its
  // first time of 100, while o-9 is new and takes the listing's 900.
  m.SetWorkingOrders({a, b, other}, 900);
  const auto w = m.Working();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].OrderId, "x-1");
  EXPECT_EQ(w[0].SinceMs, 100);
  EXPECT_EQ(w[0].Side, "sell");
  EXPECT_FALSE(w[0].Ours);
  EXPECT_EQ(w[1].OrderId, "o-9");
  EXPECT_TRUE(w[1].Ours);
  EXPECT_EQ(w[1].SinceMs, 900);
  EXPECT_EQ(w[1].Filled, "0.001");
}

// Checks the figures by hand-made sums, first without a price to value the position at and then
// with one.
TEST(MarketModel, SessionFiguresAtTheLastPriceAndFillsOfOtherSymbolsStayOut) {
  TmrvMarketModel m("BTC-USD");
  struct Step {
    TmrvExchangeFill Fill;
    bool Counts;
  };
  // Counts is what Fill must return: false for a key already counted and for a symbol other than
  // the model's. Only the three true rows may enter the figures below.
  const Step steps[] = {
      {F("1", "a", TmrvOrderSide::Buy, "0.01", "45000.50", "0.27", true), true},
      {F("1", "a", TmrvOrderSide::Buy, "0.01", "45000.50", "0.27"), false}, // REST again
      {F("2", "b", TmrvOrderSide::Buy, "0.02", "45010.00", "0.54"), true},
      {F("3", "c", TmrvOrderSide::Sell, "0.01", "45100.00", "0.27"), true},
      {F("4", "d", TmrvOrderSide::Sell, "1", "2500", "1", false, "ETH-USD"), false},
  };
  for (const Step &s : steps)
    EXPECT_EQ(m.Fill(s.Fill), s.Counts) << s.Fill.Key;
  TmrvSessionFigures f = m.Figures();
  // Fills alone give no valuation; a last price is needed before the figures are marked.
  EXPECT_FALSE(f.Marked);
  m.Quote(Q("BTC-USD", "45050.00", "45049.99", "1", "45050.01", "1"), 10);
  f = m.Figures();
  ASSERT_TRUE(f.Marked);
  EXPECT_EQ(f.Fills, 3u);
  EXPECT_EQ(f.Net.Text(), "0.02");
  // C = 451 − 450.005 − 900.2 − 1.08 = −900.285; P&L = C + 0.02 × 45050 = 0.715
  EXPECT_EQ(f.CashFlow.Text(2), "-900.29");
  // The position is valued at the last price of 45050.00, not at the bid or ask: 0.02 × 45050 =
  // 901, less 900.285 paid out, leaves 0.715.
  EXPECT_EQ(f.PnL.Text(3), "0.715");
  EXPECT_EQ(f.Fees.Text(2), "1.08");
  // The break-even price is the one at which the profit would be zero, fees included: 900.285 /
  // 0.02 = 45014.25.
  ASSERT_TRUE(f.BreakEven);
  EXPECT_EQ(f.BreakEven->Text(2), "45014.25");
}

// Quotes, fills and reads run at the same time on one model. The counts at the end show lost or
// doubled updates; the reads in between only have to run alongside the writers.
TEST(MarketModel, FedFromManyThreadsAtOnce) {
  TmrvMarketModel m("BTC-USD");
  std::thread tickers([&] {
    for (int i = 0; i < 2000; ++i)
      m.Quote(Q("BTC-USD", "45000.50", "45000.49", "1", "45000.51", "1"), i);
  });
  std::thread fills([&] {
    for (int i = 0; i < 2000; ++i) {
      // Each fill needs a trade id of its own, otherwise the model would take it for a repeat.
      // With 2000 distinct ids at 0.001 each the net is exactly 2.
      const std::string id = std::to_string(i);
      m.Fill(F(id.c_str(), "o", TmrvOrderSide::Buy, "0.001", "45000", "0"));
    }
  });
  for (int i = 0; i < 2000; ++i)
    (void)m.Figures();
  // Both threads hold a reference to the model and must be done before the totals are checked and
  // before it goes out of scope.
  tickers.join();
  fills.join();
  EXPECT_EQ(m.Figures().Fills, 2000u);
  EXPECT_EQ(m.Figures().Net.Text(), "2");
}

// The bar's own orders and the working list are one record: whatever path an order takes to
// its end, the status area and the list say the same of it.
namespace {

// One order under two names: the client id is known from the moment of sending, the exchange's id
// only once an answer or a received event ties the two together. Many cases below turn on events
// that arrive in between.
const std::string kMine = "c-mine";
const std::string kMineId = "o-mine";
const std::string kMineText = "Buy 1 BTC-USD limit 44000.00";

// The price is fixed and the size is 1 unless given, so matches of 0.4 and 0.6 complete the order
// and 0.4 alone leaves it partly filled.
TmrvOrderRequest LimitBuy(const std::string &aClientId = kMine, long double aSize = 1.0L) {
  TmrvOrderRequest r;
  r.Symbol = "BTC-USD";
  r.Side = TmrvOrderSide::Buy;
  r.Kind = TmrvOrderKind::Limit;
  r.Size = aSize;
  r.LimitPrice = 44000;
  r.ClientId = aClientId;
  return r;
}

// The state is always Accepted; whether the order rests, waits or is already done is told by the
// status and reason texts. The symbol stays unset, so a caller that uses this as a row of a
// listing has to fill it in.
TmrvOrderAnswer Answered(const char *aStatus, const char *aReason = "",
                         const std::string &aOrderId = kMineId) {
  TmrvOrderAnswer a;
  a.State = TmrvOrderState::Accepted;
  a.OrderId = aOrderId;
  a.Status = aStatus;
  a.DoneReason = aReason;
  return a;
}

// An event of the bar's order as the feed tells it. Only Received carries the client id; the other
// kinds know the order by the exchange's id alone, so the model can't tell whose they are until
// that id is tied to the client id.
TmrvOrderEvent Mine(TmrvOrderEventKind aKind, const char *aSize = "", const char *aTrade = "",
                    const char *aReason = "") {
  TmrvOrderEvent e = Ev(aKind, kMineId.c_str(), "buy", "44000.00", aSize);
  e.TradeId = aTrade;
  e.Reason = aReason;
  if (aKind == TmrvOrderEventKind::Received)
    e.ClientId = kMine;
  // A done event comes without price and size, so the model must describe the end from what it
  // recorded earlier.
  if (aKind == TmrvOrderEventKind::Done)
    e.Price = e.Size = "";
  return e;
}

// Relies on the order of the enum: stages from Filled on are ends and those before it are still
// working. A working stage added after Filled would be taken for an end by every check that uses
// this.
bool Ended(TmrvOrderStage aStage) {
  return aStage >= TmrvOrderStage::Filled;
}

// The list's row of the bar's order, if listed. Until the exchange's id of it is known, a row
// of that id is an order of elsewhere as far as anyone can tell.
std::optional<TmrvWorkingOrder> MyRow(const TmrvMarketModel &aModel) {
  // The record may exist without an exchange id, and comparing an empty id with a row's would
  // prove nothing; such a record can be matched by client id only.
  const auto own = aModel.Find(kMine);
  for (const TmrvWorkingOrder &row : aModel.Working())
    if (row.ClientId == kMine || (own && !own->OrderId.empty() && row.OrderId == own->OrderId))
      return row;
  return std::nullopt;
}

// Both views of the bar's order agree: a listed order works, is the bar's and stands where the
// status says; an ended one is not listed; it is listed once at most.
void ExpectAgree(const TmrvMarketModel &aModel, const std::string &aWhere) {
  const auto own = aModel.Find(kMine);
  const auto row = MyRow(aModel);
  // Rows are counted by the exchange's id, regardless of whose they are marked as. This catches an
  // order that was listed once from the feed and a second time from its answer.
  const auto rows = aModel.Working();
  EXPECT_LE(std::count_if(rows.begin(), rows.end(),
                          [](const TmrvWorkingOrder &r) { return r.OrderId == kMineId; }),
            1)
      << aWhere;
  if (!own) {
    EXPECT_FALSE(row) << aWhere;
    return;
  }
  if (Ended(own->Stage)) {
    EXPECT_FALSE(row) << aWhere << ": ended as " << TmrvOrderBook::StageText(own->Stage);
  }
  // A working order without a row is let pass here, since the order may have been sent but not yet
  // named by the exchange. Whether the row is there in the end is for the caller to check.
  if (row) {
    EXPECT_EQ(row->Stage, own->Stage) << aWhere;
    EXPECT_TRUE(row->Ours) << aWhere;
  }
  // The count goes by the bar's record and not by the list: an order counts as working from
  // Sending on, before it has a row.
  EXPECT_EQ(aModel.OwnWorkingCount(), Ended(own->Stage) ? 0u : 1u) << aWhere;
}

// A step gets its model as an argument instead of capturing one, so that the same step can be
// replayed on a fresh model for every order of arrival. It returns the notes the model made.
struct TStep {
  std::string Name;
  std::function<std::vector<TmrvOrderNote>(TmrvMarketModel &)> Do;
};

// The lambda holds its own copy of the answer, because the path it belongs to outlives this call
// and runs the step many times.
TStep AnswerIs(TmrvOrderAnswer aAnswer, const std::string &aName = "answer") {
  return {aName, [aAnswer](TmrvMarketModel &m) { return m.Answer(LimitBuy(), aAnswer, 50); }};
}

TStep EventIs(const std::string &aName, TmrvOrderEvent aEvent) {
  return {aName, [aEvent](TmrvMarketModel &m) { return m.OrderEvent(aEvent, 60); }};
}

// The lambda copies the pointers, not the text, so aTrade and aSize must outlive the step; string
// literals do. Fill returns no notes, hence the empty list: a fill changes the row and the
// figures, while the words about it come from the match event.
TStep FillIs(const char *aTrade, const char *aSize, bool aFeed) {
  return {std::string("fill ") + aTrade + (aFeed ? " (feed)" : " (REST)"), [=](TmrvMarketModel &m) {
            m.Fill(
                F(aTrade, kMineId.c_str(), TmrvOrderSide::Buy, aSize, "44000.00", "0.10", aFeed));
            return std::vector<TmrvOrderNote>{};
          }};
}

TStep CancelledFromTheList() {
  return {"cancelled from the list", [](TmrvMarketModel &m) { return m.Cancelled(kMineId); }};
}

// Stage is the one outcome that every order of arrival must reach. The last text shown may depend
// on which news came last, so several are allowed there.
struct TPath {
  const char *Name;
  std::vector<TStep> Steps;
  TmrvOrderStage Stage;
  std::vector<std::string> ShownMayBe; // the status area ends on one of these
};

} // namespace

// Runs each path in every possible order of its steps and compares the two views after each one. A
// done before its open, or a match before the answer, must not leave a row behind or bring one
// back.
TEST(MarketModelOrders, EveryPathToAnEndLeavesTheListAndShowsTheEndInEveryOrderOfArrival) {
  using K = TmrvOrderEventKind;
  TmrvOrderAnswer refused;
  refused.State = TmrvOrderState::Refused;
  refused.Message = "Insufficient funds";
  const auto said = [](const char *aWords) { return kMineText + ": " + aWords; };
  // The longest path has seven steps and so 5040 orders of arrival; one more step would multiply
  // that by eight. Where two texts are given, such as the two fills, either piece of news can be
  // the last one shown.
  const std::vector<TPath> paths = {
      {"refused by the answer",
       {AnswerIs(refused)},
       TmrvOrderStage::Refused,
       {said("refused: Insufficient funds")}},
      {"rests, then the exchange cancels it",
       {AnswerIs(Answered("open")), EventIs("received", Mine(K::Received)),
        EventIs("open", Mine(K::Open, "1")), EventIs("done", Mine(K::Done, "", "", "canceled"))},
       TmrvOrderStage::Cancelled,
       {said("canceled")}},
      {"rests, then is cancelled from the list",
       {AnswerIs(Answered("open")), EventIs("open", Mine(K::Open, "1")), CancelledFromTheList()},
       TmrvOrderStage::Cancelled,
       {said("canceled")}},
      {"filled in two parts",
       {AnswerIs(Answered("pending")), EventIs("open", Mine(K::Open, "1")),
        EventIs("fill 0.4", Mine(K::Match, "0.4", "t-1")), FillIs("t-1", "0.4", true),
        EventIs("fill 0.6", Mine(K::Match, "0.6", "t-2")), FillIs("t-2", "0.6", true),
        EventIs("done", Mine(K::Done, "", "", "filled"))},
       TmrvOrderStage::Filled,
       {said("filled 0.4 @ 44000.00"), said("filled 0.6 @ 44000.00")}},
      {"filled in part, then cancelled",
       {AnswerIs(Answered("open")), EventIs("fill 0.4", Mine(K::Match, "0.4", "t-1")),
        FillIs("t-1", "0.4", false), EventIs("done", Mine(K::Done, "", "", "canceled"))},
       TmrvOrderStage::Cancelled,
       {said("canceled"), said("filled 0.4 @ 44000.00")}},
      {"the answer says it filled at once",
       {AnswerIs(Answered("done", "filled")), EventIs("open", Mine(K::Open, "1")),
        EventIs("fill 1", Mine(K::Match, "1", "t-1"))},
       TmrvOrderStage::Filled,
       {said("filled 1 @ 44000.00")}},
      {"still resting, told in any order",
       {AnswerIs(Answered("pending")), EventIs("received", Mine(K::Received)),
        EventIs("open", Mine(K::Open, "1"))},
       TmrvOrderStage::Open,
       {said("open")}},
  };
  for (const TPath &path : paths) {
    std::vector<size_t> order(path.Steps.size());
    // Indices are permuted instead of the steps, which have no order to compare. They must start
    // ascending, because next_permutation goes on to the next larger arrangement and stops after
    // the largest; any other start would skip some.
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    do {
      std::string where = path.Name + std::string(" [");
      for (size_t i : order)
        where += path.Steps[i].Name + (i == order.back() ? "]" : ", ");
      TmrvMarketModel m("BTC-USD");
      // Sending is not part of the permutation: the bar records its order before anything can be
      // heard of it. Its note is also the first text shown.
      std::string shown = m.Sending(LimitBuy(), kMineText).Text;
      ExpectAgree(m, where + " sending");
      for (size_t i : order) {
        // Mimics the status area: a shown note replaces the text, and one that is not shown leaves
        // it alone.
        for (const TmrvOrderNote &note : path.Steps[i].Do(m))
          if (note.Shown)
            shown = note.Text;
        ExpectAgree(m, where + " after " + path.Steps[i].Name);
      }
      const auto own = m.Find(kMine);
      ASSERT_TRUE(own) << where;
      EXPECT_EQ(own->Stage, path.Stage) << where;
      // This also covers what ExpectAgree lets pass: an order that still works at the end of its
      // path must have a row by then.
      EXPECT_EQ(bool(MyRow(m)), !Ended(path.Stage)) << where;
      EXPECT_NE(std::find(path.ShownMayBe.begin(), path.ShownMayBe.end(), shown),
                path.ShownMayBe.end())
          << where << ": ends on \"" << shown << "\"";
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(MarketModelOrders, AnOrderOfElsewhereIsListedByItsEventsAndNeverTold) {
  using K = TmrvOrderEventKind;
  TmrvMarketModel m("BTC-USD");
  // The match and the fill share trade t-9 but move different things: the match sets the stage,
  // the fill sets the filled amount. This is why the row is PartiallyFilled with an empty amount
  // for one step.
  TmrvOrderEvent fill = Ev(K::Match, "x-1", "sell", "46000.00", "0.2");
  fill.TradeId = "t-9";
  struct Step {
    const char *What;
    std::function<std::vector<TmrvOrderNote>()> Do;
    bool Listed;
    TmrvOrderStage Stage;
    const char *Filled;
  };
  // Stage and Filled are compared only while the row is listed; in the last two steps they merely
  // complete the row of the table.
  const std::vector<Step> steps = {
      {"it opens", [&] { return m.OrderEvent(Ev(K::Open, "x-1", "sell", "46000.00", "0.5"), 10); },
       true, TmrvOrderStage::Open, ""},
      {"a match", [&] { return m.OrderEvent(fill, 20); }, true, TmrvOrderStage::PartiallyFilled,
       ""},
      {"its fill counts",
       [&] {
         m.Fill(F("t-9", "x-1", TmrvOrderSide::Sell, "0.2", "46000.00", "0.1", true));
         return std::vector<TmrvOrderNote>{};
       },
       true, TmrvOrderStage::PartiallyFilled, "0.2"},
      {"the same match again", [&] { return m.OrderEvent(fill, 30); }, true,
       TmrvOrderStage::PartiallyFilled, "0.2"},
      {"it is cancelled", [&] { return m.OrderEvent(Ev(K::Done, "x-1"), 40); }, false,
       TmrvOrderStage::Cancelled, ""},
      {"a late open",
       [&] { return m.OrderEvent(Ev(K::Open, "x-1", "sell", "46000.00", "0.3"), 50); }, false,
       TmrvOrderStage::Cancelled, ""},
  };
  for (const Step &s : steps) {
    // The step has to run before the list is read, and it must return no notes at all, not merely
    // hidden ones.
    EXPECT_TRUE(s.Do().empty()) << s.What << ": the status area tells only the bar's orders";
    const auto rows = m.Working();
    ASSERT_EQ(rows.size(), s.Listed ? 1u : 0u) << s.What;
    if (s.Listed) {
      EXPECT_EQ(rows[0].OrderId, "x-1");
      EXPECT_FALSE(rows[0].Ours);
      EXPECT_EQ(rows[0].Side, "sell");
      EXPECT_EQ(rows[0].Stage, s.Stage) << s.What;
      EXPECT_EQ(rows[0].Filled, s.Filled) << s.What;
      // The time stays that of the first open at 10, whatever events follow.
      EXPECT_EQ(rows[0].SinceMs, 10);
    }
    // Find knows the bar's orders only. It finds nothing under x-1 even while that order is
    // listed.
    EXPECT_FALSE(m.Find("x-1")) << s.What;
    EXPECT_EQ(m.OwnWorkingCount(), 0u) << s.What;
  }
}

// The feed told of the bar's order before the answer named it: listed once, from the moment
// it was first seen, and the bar's from the answer on.
TEST(MarketModelOrders, AnOrderSeenBeforeItsAnswerIsOneRowThatBecomesTheBars) {
  using K = TmrvOrderEventKind;
  TmrvMarketModel m("BTC-USD");
  m.Sending(LimitBuy(), kMineText);
  // The event has only the exchange's id, which nothing ties to the sent order yet. It is listed
  // like an order of elsewhere and held, with no note returned.
  EXPECT_TRUE(m.OrderEvent(Mine(K::Open, "1"), 100).empty());
  auto rows = m.Working();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Ours); // nobody has said whose it is yet
  // The answer supplies the missing id. Its own news comes first and the held open is told after
  // it, so the text ends on "open" and does not fall back to "accepted".
  const auto notes = m.Answer(LimitBuy(), Answered("pending"), 200);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Text, kMineText + ": accepted");
  EXPECT_EQ(notes[1].Text, kMineText + ": open");
  EXPECT_TRUE(notes[1].Shown);
  rows = m.Working();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Ours);
  // The row dates from the event at 100, not from the answer at 200: the existing row was taken
  // over and not replaced.
  EXPECT_EQ(rows[0].SinceMs, 100);
  EXPECT_EQ(rows[0].Stage, TmrvOrderStage::Open);
  // Held news is used up once its order is known; otherwise it could be told a second time.
  EXPECT_EQ(m.HeldCount(), 0u);
  ExpectAgree(m, "answered");
}

// Events held for an order not named yet give way to newer ones beyond the bound; the record
// they kept still tells how the order ended and what filled, so it never stays "accepted" for
// good.
TEST(MarketModelOrders, NewsThatGaveWayInTheHoldStillEndsTheOrder) {
  using K = TmrvOrderEventKind;
  struct Case {
    const char *Name;
    std::vector<TmrvOrderEvent> Early;
    TmrvOrderStage Stage;
    long double Filled;
    std::string Shown;
  };
  // Both cases send their whole story before the answer. The expected text must therefore come
  // from the answer alone, with the reason, size and price the model kept.
  const std::vector<Case> cases = {
      {"cancelled",
       {Mine(K::Open, "1"), Mine(K::Done, "", "", "canceled")},
       TmrvOrderStage::Cancelled,
       0,
       kMineText + ": canceled"},
      {"filled",
       {Mine(K::Open, "1"), Mine(K::Match, "1", "t-1"), Mine(K::Done, "", "", "filled")},
       TmrvOrderStage::Filled,
       1,
       kMineText + ": filled 1 @ 44000.00"},
  };
  for (const Case &c : cases) {
    TmrvMarketModel m("BTC-USD");
    m.Sending(LimitBuy(), kMineText);
    for (const TmrvOrderEvent &e : c.Early)
      m.OrderEvent(e, 10);
    // Each foreign order has an id of its own and is held as well. With 100 more than the bound,
    // the two or three early events, being the oldest, are certain to be pushed out.
    for (size_t i = 0; i < TmrvOrderBook::kMaxHeld + 100; ++i)
      m.OrderEvent(Ev(K::Open, ("foreign-" + std::to_string(i)).c_str(), "sell", "47000", "1"), 30);
    EXPECT_EQ(m.HeldCount(), TmrvOrderBook::kMaxHeld);
    std::string shown;
    // Only the last shown note counts, as in the status area; the answer's "pending" must not be
    // the final word on an order that has already ended.
    for (const TmrvOrderNote &note : m.Answer(LimitBuy(), Answered("pending"), 40))
      if (note.Shown)
        shown = note.Text;
    EXPECT_EQ(shown, c.Shown) << c.Name;
    EXPECT_EQ(m.Find(kMine)->Stage, c.Stage) << c.Name;
    EXPECT_EQ(m.Find(kMine)->FilledSize, c.Filled) << c.Name;
    ExpectAgree(m, std::string(c.Name) + ": answered after the hold gave way");
    // Its fill told again later still counts once.
    if (c.Filled > 0) {
      // The trade id must have outlived the held event: if it were forgotten, this repeat would
      // add another 1 to the filled size.
      m.OrderEvent(Mine(K::Match, "1", "t-1"), 50);
      EXPECT_EQ(m.Find(kMine)->FilledSize, c.Filled) << c.Name;
    }
  }
}

TEST(MarketModelOrders, AFillToldTwiceCountsOnceInEveryView) {
  using K = TmrvOrderEventKind;
  TmrvMarketModel m("BTC-USD");
  // The size is twice the fill, so counting the fill double would show at once: the order would
  // reach 0.02 and stand as filled.
  m.Sending(LimitBuy(kMine, 0.02L), "Buy 0.02 BTC-USD limit 44000.00");
  m.Answer(LimitBuy(kMine, 0.02L), Answered("open"), 10);
  const TmrvOrderEvent match = Mine(K::Match, "0.01", "t-7");
  ASSERT_EQ(m.OrderEvent(match, 20).size(), 1u);
  // The same trade now arrives as a fill. It counts towards the figures and the row's amount, but
  // must not add to the order's own filled size, which the match has already raised.
  EXPECT_TRUE(
      m.Fill(F("t-7", kMineId.c_str(), TmrvOrderSide::Buy, "0.01", "44000.00", "0.1", true)));
  EXPECT_FALSE(m.Fill(F("t-7", kMineId.c_str(), TmrvOrderSide::Buy, "0.01", "44000.00", "0.1")));
  // A repeat still returns a note, but one that is not shown and says that it was counted once.
  const auto again = m.OrderEvent(match, 30);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].Shown);
  EXPECT_NE(again[0].Text.find("(told again, counted once)"), std::string::npos);
  // Once the answer has named the order, it can be found by the exchange's id as well as by the
  // client id.
  const auto own = m.Find(kMineId);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->FilledSize, 0.01L);
  EXPECT_EQ(own->Stage, TmrvOrderStage::PartiallyFilled);
  const auto row = MyRow(m);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Filled, "0.01");
  EXPECT_EQ(row->Stage, TmrvOrderStage::PartiallyFilled);
  EXPECT_EQ(m.Figures().Fills, 1u);
  EXPECT_EQ(m.Figures().Net.Text(), "0.01");
}

// A listing read while an order was being placed may lack it: only what the model knew before
// the read began can have ended meanwhile. An order that ended is not brought back by a
// listing older than its end.
TEST(MarketModelOrders, AListingEndsOnlyWhatWasKnownBeforeItsReadAndRevivesNothing) {
  // Three orders against a listing whose time is 500: one known before it and missing from it, one
  // answered after it, and one that the listing still has although it has ended.
  TmrvMarketModel m("BTC-USD");
  m.Sending(LimitBuy("c-a"), "Buy a");
  m.Answer(LimitBuy("c-a"), Answered("open", "", "o-a"), 100);
  m.Sending(LimitBuy("c-b"), "Buy b");
  m.Answer(LimitBuy("c-b"), Answered("open", "", "o-b"), 600); // while the read was under way
  m.Sending(LimitBuy("c-c"), "Buy c");
  m.Answer(LimitBuy("c-c"), Answered("open", "", "o-c"), 100);
  m.Cancelled("o-c"); // after the listing was read, before it came
  TmrvOrderAnswer c = Answered("open", "", "o-c");
  // A listing leaves out other symbols, so the symbol that Answered does not set is needed for
  // this row to be considered at all.
  c.Symbol = "BTC-USD";
  // o-a was known at 100, before 500, so its absence means it ended. o-b was answered at 600 and
  // can't be expected in the listing. o-c is in it but stays cancelled. Only the first is news,
  // hence one note.
  const auto notes = m.SetWorkingOrders({c}, 500);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "Buy a: no longer open (ended while the feed was down)");
  EXPECT_EQ(m.Find("c-a")->Stage, TmrvOrderStage::Cancelled);
  EXPECT_EQ(m.Find("c-b")->Stage, TmrvOrderStage::Open);
  EXPECT_EQ(m.Find("c-c")->Stage, TmrvOrderStage::Cancelled);
  const auto rows = m.Working();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].OrderId, "o-b");
  EXPECT_EQ(m.OwnWorkingCount(), 1u);
}

// Another symbol lists nothing of the old one, but the bar's order still going out is told
// of, and listed again when its symbol comes back.
TEST(MarketModelOrders, ASymbolSwitchKeepsTheNewsOfTheBarsOrdersUnderWay) {
  TmrvMarketModel m("BTC-USD");
  m.Sending(LimitBuy(), kMineText);
  m.OrderEvent(Ev(TmrvOrderEventKind::Open, "x-1", "sell", "46000", "1"), 10);
  // The switch comes between sending and the answer, the moment at which the order has no exchange
  // id and could most easily be lost.
  m.Reset("ETH-USD");
  EXPECT_EQ(m.WorkingCount(), 0u);
  const auto notes = m.Answer(LimitBuy(), Answered("open"), 20);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, kMineText + ": open");
  EXPECT_EQ(m.WorkingCount(), 0u);
  // The two counts differ on purpose: WorkingCount covers rows of the current symbol,
  // OwnWorkingCount the bar's orders whatever their symbol.
  EXPECT_EQ(m.OwnWorkingCount(), 1u);
  // The bar's order returns from its own record, without a listing or an event. x-1 had only its
  // row and does not come back.
  m.Reset("BTC-USD");
  const auto rows = m.Working();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].OrderId, kMineId);
}

// Notes are made on the feed's thread and on the window's, and reach the status area in
// another order than the model made them: their numbers tell which is newer.
TEST(MarketModelOrders, ShownNotesAreNumberedInTheOrderTheModelMadeThem) {
  using K = TmrvOrderEventKind;
  TmrvMarketModel m("BTC-USD");
  std::vector<TmrvOrderNote> all = {m.Sending(LimitBuy(), kMineText)};
  // The calls stand in a braced list, which C++ evaluates from left to right, so the model hears
  // them in the order written. Received carries the client id and ties the ids together, so the
  // events after it can be told before the answer comes.
  for (const auto &notes :
       {m.OrderEvent(Mine(K::Received), 10), m.OrderEvent(Mine(K::Open, "1"), 20),
        m.OrderEvent(Mine(K::Match, "1", "t-1"), 30),
        m.Answer(LimitBuy(), Answered("pending"), 40)})
    all.insert(all.end(), notes.begin(), notes.end());
  ASSERT_EQ(all.size(), 5u);
  uint64_t last = 0;
  for (const TmrvOrderNote &note : all) {
    // Notes that are not shown have number 0 and use up no place in the order; a shown one must be
    // above every shown one before it, starting from 1 at the least.
    if (!note.Shown) {
      EXPECT_EQ(note.Sequence, 0u) << note.Text;
      continue;
    }
    EXPECT_GT(note.Sequence, last) << note.Text;
    last = note.Sequence;
  }
  EXPECT_EQ(all.back().Text, kMineText + ": accepted");
  EXPECT_FALSE(all.back().Shown); // late: the fill stays what the status area shows
}

// The feed's thread tells of orders while the window's sends and answers them and the display
// reads the list: whichever comes first, every order of the bar ends filled and unlisted, and
// the orders of elsewhere stay listed.
TEST(MarketModelOrders, OrdersFedFromTheFeedWhileTheWindowAnswersAndTheDisplayReads) {
  using K = TmrvOrderEventKind;
  constexpr int kOrders = 200;
  TmrvMarketModel m("BTC-USD");
  const auto id = [](const char *aPrefix, int i) { return aPrefix + std::to_string(i); };
  // Each order has a single match of the full size with a trade id made from its order id, so no
  // two orders can be taken for repeats of one trade.
  const auto event = [&](K aKind, const std::string &aOrderId, const char *aSize = "1") {
    TmrvOrderEvent e = Ev(aKind, aOrderId.c_str(), "buy", "44000.00", aSize);
    if (aKind == K::Match)
      e.TradeId = "t-" + aOrderId;
    if (aKind == K::Done)
      e.Reason = "filled";
    return e;
  };
  // Atomic because the main thread sets it while the display thread reads it in its loop.
  std::atomic<bool> stop{false};
  // For each order of the bar the whole life from open to done is told without waiting for the
  // window, so its events may come before Sending, between it and the answer, or after both.
  std::thread feed([&] {
    for (int i = 0; i < kOrders; ++i) {
      m.OrderEvent(event(K::Open, id("o-", i)), i);
      m.OrderEvent(event(K::Match, id("o-", i)), i);
      // The ids are temporaries whose c_str pointers last until the end of this statement; that is
      // enough because F copies them into strings.
      m.Fill(
          F(id("t-", i).c_str(), id("o-", i).c_str(), TmrvOrderSide::Buy, "1", "44000", "0", true));
      m.OrderEvent(event(K::Done, id("o-", i)), i);
      m.OrderEvent(event(K::Open, id("x-", i)), i);
    }
  });
  std::thread display([&] {
    while (!stop) {
      // Ended orders must never be seen in the list, not even briefly while another thread is
      // ending one. This again relies on Filled being the first of the ended stages.
      for (const TmrvWorkingOrder &row : m.Working())
        EXPECT_LT(row.Stage, TmrvOrderStage::Filled);
      (void)m.OwnWorkingCount();
    }
  });
  for (int i = 0; i < kOrders; ++i) {
    const TmrvOrderRequest r = LimitBuy(id("c-", i));
    m.Sending(r, "Buy " + std::to_string(i));
    m.Answer(r, Answered("open", "", id("o-", i)), i);
  }
  // The feed is joined before the flag is set, so the display keeps reading for as long as events
  // arrive. The checks below start only when no thread is left.
  feed.join();
  stop = true;
  display.join();
  for (int i = 0; i < kOrders; ++i) {
    const auto own = m.Find(id("c-", i));
    ASSERT_TRUE(own) << i;
    EXPECT_EQ(own->Stage, TmrvOrderStage::Filled) << i;
    EXPECT_EQ(own->FilledSize, 1.0L) << i;
  }
  EXPECT_EQ(m.OwnWorkingCount(), 0u);
  // Each round opened one foreign order that never ended, so exactly these 200 rows remain.
  EXPECT_EQ(m.WorkingCount(), size_t(kOrders)); // the orders of elsewhere
  EXPECT_EQ(m.Figures().Fills, size_t(kOrders));
}
