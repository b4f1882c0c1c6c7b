// The bar's own orders: the answer to the request and the feed's events in every order of
// arrival, and what the bar ends up saying about the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "uQuickDeskTrading.h"

namespace {

// The order has two keys: the client id exists before sending, and the order id comes with the
// answer or the feed. The tests look it up by either one, so Find has to accept both.
const std::string kClient = "c0ffee00-0000-4000-8000-000000000001";
const std::string kOrder = "order-1";
const std::string kDescription = "Buy 0.01 BTC-USD market";

TmrvOrderRequest Request(long double aSize = 0.01L) {
  TmrvOrderRequest r;
  r.Symbol = "BTC-USD";
  r.Size = aSize;
  r.ClientId = kClient;
  return r;
}

// Stands for an order the exchange took. The default "pending" says nothing about where the order
// is now, while "open", "active" and "done" with a reason do, so the answer alone can move the
// stage further.
TmrvOrderAnswer Accepted(const std::string &aStatus = "pending", const std::string &aReason = "") {
  TmrvOrderAnswer a;
  a.State = TmrvOrderState::Accepted;
  a.OrderId = kOrder;
  a.Status = aStatus;
  a.DoneReason = aReason;
  return a;
}

TmrvOrderEvent Feed(TmrvOrderEventKind aKind, const std::string &aSize = "",
                    const std::string &aPrice = "", const std::string &aReason = "") {
  TmrvOrderEvent e;
  e.Kind = aKind;
  e.OrderId = kOrder;
  e.Symbol = "BTC-USD";
  e.Size = aSize;
  e.Price = aPrice;
  e.Reason = aReason;
  // Of the events built here, Received alone carries the client id. Open, Match, Done and
  // Activated name just the order id, so the book can't assign them to the request until the
  // answer or a Received has tied the two ids together.
  if (aKind == TmrvOrderEventKind::Received)
    e.ClientId = kClient;
  return e;
}

// One thing that reaches the bar: the answer or one event.
struct TArrival {
  std::string Name;
  // Returns the notes this arrival gives rise to. That can be more than one: when the match comes
  // before anything has tied the ids together, its note has to come out later, with the arrival
  // that ties them.
  std::function<std::vector<TmrvOrderNote>(TmrvOrderBook &)> Deliver;
};

// The answer is captured by value, so the same arrival can be replayed on a fresh book in each
// permutation. Request() has the default size 0.01 here even where the order was sent with 1.0;
// the client id is what connects the two.
TArrival AnswerArrives(TmrvOrderAnswer aAnswer, const std::string &aName = "answer") {
  return {aName, [aAnswer](TmrvOrderBook &b) { return b.Answer(Request(), aAnswer, 0); }};
}

TArrival EventArrives(const std::string &aName, TmrvOrderEvent aEvent) {
  return {aName, [aEvent](TmrvOrderBook &b) { return b.Event(aEvent, 0); }};
}

// List collects the text of each note, while Shown changes just on notes marked Shown. The two
// differ when late news is recorded without replacing newer news in the status area.
struct TOutcome {
  TmrvOrderStage Stage;
  long double Filled;
  std::string Shown; // what the status area ends on
  std::vector<std::string> List;
};

// Plays one order of arrival on a new book and reports how it ends. Sending comes first because
// the request must be on record before an answer or event can be matched to it. aOrder holds
// indexes into aArrivals, so the arrivals themselves stay untouched between runs.
TOutcome Deliver(const std::vector<TArrival> &aArrivals, const std::vector<int> &aOrder,
                 long double aSize) {
  TmrvOrderBook book("BTC-USD");
  // Value-initialised, so Stage and Filled hold defined values even if the order isn't found
  // below.
  TOutcome out{};
  TmrvOrderNote first = book.Sending(Request(aSize), kDescription);
  out.Shown = first.Text;
  for (int i : aOrder)
    for (const TmrvOrderNote &note : aArrivals[size_t(i)].Deliver(book)) {
      out.List.push_back(note.Text);
      if (note.Shown)
        out.Shown = note.Text;
    }
  const TmrvTrackedOrder *order = book.Find(kClient);
  // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which doesn't compile
  // in a function that returns a TOutcome. Hence the separate null check that follows.
  EXPECT_NE(order, nullptr);
  if (order) {
    out.Stage = order->Stage;
    out.Filled = order->FilledSize;
  }
  return out;
}

// Spells out the order of arrival for failure messages: indexes {1, 0} of the first life give
// "received, answer".
std::string Names(const std::vector<TArrival> &aArrivals, const std::vector<int> &aOrder) {
  std::string text;
  for (int i : aOrder)
    text += (text.empty() ? "" : ", ") + aArrivals[size_t(i)].Name;
  return text;
}

struct TLife {
  const char *Name;
  long double Size;
  std::vector<TArrival> Arrivals;
  TmrvOrderStage Stage;
  long double Filled;
  std::vector<std::string> ShownMayBe; // the status area ends on one of these
};

} // namespace

TEST(OrderBook, EveryOrderOfArrivalEndsTheSame) {
  using K = TmrvOrderEventKind;
  // The first life's match has the size "0.01000000" and the others "0.01"; both must give this
  // text, so trailing zeros of the size are dropped.
  const std::string filled = kDescription + ": filled 0.01 @ 45291.01";
  // A life lists two final texts where the last word depends on the order of arrival: fills of 0.4
  // and 0.6 can come either way round, and so can a fill and a cancel. The stage and the filled
  // size must agree in every run regardless. The life whose answer is already "done" has no
  // Received, so an open or match that comes first has to wait for the answer.
  const std::vector<TLife> lives = {
      {"market order filled at once",
       0.01L,
       {AnswerArrives(Accepted()), EventArrives("received", Feed(K::Received)),
        EventArrives("match", Feed(K::Match, "0.01000000", "45291.01")),
        EventArrives("done", Feed(K::Done, "", "", "filled"))},
       TmrvOrderStage::Filled,
       0.01L,
       {filled}},
      {"limit order filled at once, answer says open",
       0.01L,
       {AnswerArrives(Accepted("open")), EventArrives("received", Feed(K::Received)),
        EventArrives("open", Feed(K::Open)),
        EventArrives("match", Feed(K::Match, "0.01", "45291.01")),
        EventArrives("done", Feed(K::Done, "", "", "filled"))},
       TmrvOrderStage::Filled,
       0.01L,
       {filled}},
      {"answer already says done filled",
       0.01L,
       {AnswerArrives(Accepted("done", "filled")), EventArrives("open", Feed(K::Open)),
        EventArrives("match", Feed(K::Match, "0.01", "45291.01"))},
       TmrvOrderStage::Filled,
       0.01L,
       {filled}},
      {"two partial fills",
       1.0L,
       {AnswerArrives(Accepted()), EventArrives("open", Feed(K::Open)),
        EventArrives("fill 0.4", Feed(K::Match, "0.4", "100.00")),
        EventArrives("fill 0.6", Feed(K::Match, "0.6", "101.00")),
        EventArrives("done", Feed(K::Done, "", "", "filled"))},
       TmrvOrderStage::Filled,
       1.0L,
       {kDescription + ": filled 0.4 @ 100.00", kDescription + ": filled 0.6 @ 101.00"}},
      {"partly filled, then cancelled",
       1.0L,
       {AnswerArrives(Accepted("open")), EventArrives("received", Feed(K::Received)),
        EventArrives("fill 0.4", Feed(K::Match, "0.4", "100.00")),
        EventArrives("canceled", Feed(K::Done, "", "", "canceled"))},
       TmrvOrderStage::Cancelled,
       0.4L,
       {kDescription + ": canceled", kDescription + ": filled 0.4 @ 100.00"}},
      {"stop order waiting for its price",
       1.0L,
       {AnswerArrives(Accepted("active")), EventArrives("received", Feed(K::Received)),
        EventArrives("activate", Feed(K::Activated))},
       TmrvOrderStage::StopWaiting,
       0,
       {kDescription + ": stop waiting"}},
      {"resting order",
       1.0L,
       {AnswerArrives(Accepted()), EventArrives("received", Feed(K::Received)),
        EventArrives("open", Feed(K::Open))},
       TmrvOrderStage::Open,
       0,
       {kDescription + ": open"}},
  };
  for (const TLife &life : lives) {
    // The indexes start in ascending order because next_permutation stops after the last sorted
    // arrangement; from any other start it would skip some. Three arrivals give 6 runs, four give
    // 24 and five give 120.
    std::vector<int> order(life.Arrivals.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = int(i);
    int runs = 0;
    do {
      ++runs;
      const TOutcome out = Deliver(life.Arrivals, order, life.Size);
      const std::string where = std::string(life.Name) + " [" + Names(life.Arrivals, order) + "]";
      EXPECT_EQ(out.Stage, life.Stage) << where;
      // A tolerance is needed because 0.4 and 0.6 have no exact binary form, and their sum may
      // differ in the last bits with the order of adding.
      EXPECT_NEAR(double(out.Filled), double(life.Filled), 1e-12) << where;
      EXPECT_NE(std::find(life.ShownMayBe.begin(), life.ShownMayBe.end(), out.Shown),
                life.ShownMayBe.end())
          << where << ": ends on \"" << out.Shown << "\"";
      // The event list shows every event: one line for each arrival at least.
      EXPECT_GE(out.List.size(), life.Arrivals.size()) << where;
    } while (std::next_permutation(order.begin(), order.end()));
    // Fails if a life has a single arrival, where there would be no order to vary.
    EXPECT_GT(runs, 1);
  }
}

TEST(OrderBook, ALateAcceptedIsListedButNeverShown) {
  TmrvOrderBook book("BTC-USD");
  book.Sending(Request(), kDescription);
  // Received ties order-1 to the request before the answer is there, so the fill that follows
  // counts at once. The answer then comes last with "pending": it must neither replace the fill in
  // the status area nor take the stage back from Filled.
  TmrvOrderEvent received = Feed(TmrvOrderEventKind::Received);
  book.Event(received, 0);
  auto fill = book.Event(Feed(TmrvOrderEventKind::Match, "0.01", "45291.01"), 0);
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_TRUE(fill[0].Shown);
  auto late = book.Answer(Request(), Accepted(), 0);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].Text, kDescription + ": accepted");
  EXPECT_FALSE(late[0].Shown);
  EXPECT_EQ(book.Find(kOrder)->Stage, TmrvOrderStage::Filled);
}

// The same fill told twice (its trade id again) counts once; another trade of the same size
// and price is another fill.
TEST(OrderBook, AFillToldTwiceCountsOnce) {
  TmrvOrderBook book("BTC-USD");
  // Twice the size of one fill, so a repeat that was counted would show: the order would reach
  // 0.02 and Filled instead of staying at 0.01 and PartiallyFilled.
  book.Sending(Request(0.02L), kDescription);
  // This request says 0.01, but the order must keep the 0.02 given to Sending, or the first fill
  // would already complete it.
  book.Answer(Request(), Accepted(), 0);
  TmrvOrderEvent fill = Feed(TmrvOrderEventKind::Match, "0.01", "45000.00");
  fill.TradeId = "7";
  ASSERT_EQ(book.Event(fill, 0).size(), 1u);
  // The repeat still gives one note for the event list; it just isn't shown and adds nothing to
  // the filled size.
  const auto again = book.Event(fill, 0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].Shown);
  EXPECT_EQ(book.Find(kOrder)->FilledSize, 0.01L);
  EXPECT_EQ(book.Find(kOrder)->Stage, TmrvOrderStage::PartiallyFilled);
  fill.TradeId = "8";
  book.Event(fill, 0);
  // Exact comparison works here, as doubling a binary floating point number loses nothing: 0.01L +
  // 0.01L equals 0.02L.
  EXPECT_EQ(book.Find(kOrder)->FilledSize, 0.02L);
  EXPECT_EQ(book.Find(kOrder)->Stage, TmrvOrderStage::Filled);
}

TEST(OrderBook, EventsOfOthersAreHeldBoundedAndNeverShown) {
  TmrvOrderBook book("BTC-USD");
  for (size_t i = 0; i < TmrvOrderBook::kMaxHeld + 100; ++i) {
    // An Open without a client id could belong to an order whose answer is still on its way, so
    // the book holds it and returns no note. The ids all differ, and 100 more than the limit are
    // sent to show that the count stops at kMaxHeld.
    TmrvOrderEvent e = Feed(TmrvOrderEventKind::Open);
    e.OrderId = "foreign-" + std::to_string(i);
    EXPECT_TRUE(book.Event(e, 0).empty());
  }
  EXPECT_EQ(book.HeldCount(), TmrvOrderBook::kMaxHeld);
  // Holding an event doesn't make a tracked order of it.
  EXPECT_EQ(book.Find("foreign-1"), nullptr);
}

TEST(OrderBook, RefusalsAndUnknownAnswersAreProblems) {
  TmrvOrderBook book("BTC-USD");
  book.Sending(Request(), kDescription);
  TmrvOrderAnswer refused;
  refused.State = TmrvOrderState::Refused;
  refused.Message = "Insufficient funds";
  auto notes = book.Answer(Request(), refused, 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].Problem);
  EXPECT_EQ(notes[0].Text, kDescription + ": refused: Insufficient funds");
  EXPECT_EQ(book.Find(kClient)->Stage, TmrvOrderStage::Refused);
  // A refused order stays findable by its client id but no longer counts as working.
  EXPECT_EQ(book.OwnWorkingCount(), 0u);

  // A separate book, because the same client id has already ended as refused in the first one.
  TmrvOrderBook other("BTC-USD");
  other.Sending(Request(), kDescription);
  TmrvOrderAnswer unknown;
  unknown.State = TmrvOrderState::Unknown;
  unknown.Message = "timed out";
  notes = other.Answer(Request(), unknown, 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].Problem && notes[0].Shown);
  // The feed can still tell what became of it.
  TmrvOrderEvent received = Feed(TmrvOrderEventKind::Received);
  other.Event(received, 0);
  other.Event(Feed(TmrvOrderEventKind::Open), 0);
  EXPECT_EQ(other.Find(kOrder)->Stage, TmrvOrderStage::Open);
}

TEST(OrderBook, AReadAfterAGapEndsOnlyTheMissingWorkingOrders) {
  TmrvOrderBook book("BTC-USD");
  book.Sending(Request(), kDescription);
  book.Answer(Request(), Accepted("open"), 0);
  TmrvOrderRequest second = Request();
  // Request() and Accepted() fill in the same ids each time, so both the client id and the order
  // id are replaced to get a second, distinct order.
  second.ClientId = "second";
  book.Sending(second, "Sell 1 BTC-USD limit 50000.00");
  TmrvOrderAnswer answer = Accepted("open");
  answer.OrderId = "order-2";
  book.Answer(second, answer, 0);
  // Complete listings read after both were known.
  const auto listing = [](const std::vector<std::string> &aIds) {
    std::vector<TmrvOrderAnswer> orders;
    for (const std::string &id : aIds) {
      TmrvOrderAnswer a = Accepted("open");
      a.OrderId = id;
      orders.push_back(a);
    }
    return orders;
  };
  // The answers came at 0 and the listings at 10, so both orders were known before the read. With
  // both still listed there is nothing to report.
  EXPECT_TRUE(book.SetWorkingOrders(listing({kOrder, "order-2"}), 10).empty());
  // order-1 is missing from this listing, so it alone ends and gets a note; order-2 remains as the
  // one working order.
  auto notes = book.SetWorkingOrders(listing({"order-2"}), 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, kDescription + ": no longer open (ended while the feed was down)");
  EXPECT_EQ(book.OwnWorkingCount(), 1u);
}
