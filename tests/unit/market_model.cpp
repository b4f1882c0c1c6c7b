// The bar's market model driven by tables of events: the book's top and its age, the
// working-order list through open, partial fill, fill and cancel, fills heard twice, and
// the session's figures at the last price.
#include <gtest/gtest.h>

#include <thread>

#include "uQuickDeskMarket.h"

namespace {

TmrvQuote Q(const char *aSymbol, const char *aLast, const char *aBid, const char *aBidSize,
            const char *aAsk, const char *aAskSize) {
  return {aSymbol, aLast, aBid, aBidSize, aAsk, aAskSize};
}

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

TEST(MarketModel, TheTopFollowsTheSymbolsTickersAndAges) {
  TmrvMarketModel m("BTC-USD");
  m.SetRules(BtcUsd());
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
  EXPECT_FALSE(m.Stale(5500, 3));
  EXPECT_TRUE(m.Stale(5501, 3));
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
  m.PlacedByUs("c-1");
  TmrvOrderAnswer open;
  open.State = TmrvOrderState::Accepted;
  open.OrderId = "o-1";
  open.Status = "open";
  m.Answer(mine, open, 100);

  struct Step {
    const char *What;
    std::function<void()> Do;
    std::vector<std::string> Ids; // working, oldest first
    std::vector<std::string> Filled;
  };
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
  EXPECT_EQ(m.Figures().Fills, 2u);
  EXPECT_EQ(m.Figures().Net.Text(), "0.5");
}

TEST(MarketModel, AListingReplacesTheListAndKeepsWhoseAndWhen) {
  TmrvMarketModel m("BTC-USD");
  m.PlacedByUs("c-9");
  m.OrderEvent(Ev(TmrvOrderEventKind::Open, "x-1", "sell", "46000", "0.01"), 100);
  m.OrderEvent(Ev(TmrvOrderEventKind::Open, "gone", "sell", "47000", "0.01"), 100);
  TmrvOrderAnswer a, b, other;
  a.OrderId = "x-1";
  a.Symbol = "BTC-USD";
  a.Side = "SELL";
  a.Kind = "limit";
  a.Size = "0.01";
  a.LimitPrice = "46000";
  b = a;
  b.OrderId = "o-9";
  b.ClientId = "c-9";
  b.Side = "buy";
  b.FilledSize = "0.001";
  other = a;
  other.OrderId = "e-1";
  other.Symbol = "ETH-USD";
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

TEST(MarketModel, SessionFiguresAtTheLastPriceAndFillsOfOtherSymbolsStayOut) {
  TmrvMarketModel m("BTC-USD");
  struct Step {
    TmrvExchangeFill Fill;
    bool Counts;
  };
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
  EXPECT_FALSE(f.Marked);
  m.Quote(Q("BTC-USD", "45050.00", "45049.99", "1", "45050.01", "1"), 10);
  f = m.Figures();
  ASSERT_TRUE(f.Marked);
  EXPECT_EQ(f.Fills, 3u);
  EXPECT_EQ(f.Net.Text(), "0.02");
  // C = 451 − 450.005 − 900.2 − 1.08 = −900.285; P&L = C + 0.02 × 45050 = 0.715
  EXPECT_EQ(f.CashFlow.Text(2), "-900.29");
  EXPECT_EQ(f.PnL.Text(3), "0.715");
  EXPECT_EQ(f.Fees.Text(2), "1.08");
  ASSERT_TRUE(f.BreakEven);
  EXPECT_EQ(f.BreakEven->Text(2), "45014.25");
}

TEST(MarketModel, FedFromManyThreadsAtOnce) {
  TmrvMarketModel m("BTC-USD");
  std::thread tickers([&] {
    for (int i = 0; i < 2000; ++i)
      m.Quote(Q("BTC-USD", "45000.50", "45000.49", "1", "45000.51", "1"), i);
  });
  std::thread fills([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string id = std::to_string(i);
      m.Fill(F(id.c_str(), "o", TmrvOrderSide::Buy, "0.001", "45000", "0"));
    }
  });
  for (int i = 0; i < 2000; ++i)
    (void)m.Figures();
  tickers.join();
  fills.join();
  EXPECT_EQ(m.Figures().Fills, 2000u);
  EXPECT_EQ(m.Figures().Net.Text(), "2");
}
