// Where the account stands, on both dialects against the exchange simulator with a spread:
// the quote beside each ticker, balances that follow a fill and a hold, fills read over REST
// and from the user channel that add up (each once) to the simulator's own fills to the cent,
// and an order placed elsewhere that is reported, listed and cancelled by its id.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mrvHTTP_API_CoinbaseAdvanced_Order.h"
#include "mrvJSON.h"
#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskPosition.h"

using namespace std::chrono_literals;

namespace {

// A fixture starts a simulator process per test, connects one of the two clients to it and exposes
// that client through two base pointers, so the test bodies are the same for both dialects.
// Handlers on the client append quotes, tickers, fills and order events to vectors under one
// mutex, and the tests wait on a condition variable until the expected entry is there. Handlers
// are bound before the client connects and unbound before the fixture is destroyed. Amounts are
// compared as decimals, with a position counted from the simulator's own fill list as the
// reference.
enum class TDialect { Exchange, AdvancedTrade };

// GoogleTest appends this to the test name and accepts only letters, digits and underscores there,
// so the names hold no spaces or dashes; they must also differ from one another.
std::string DialectName(const ::testing::TestParamInfo<TDialect> &aInfo) {
  return aInfo.param == TDialect::Exchange ? "Exchange" : "AdvancedTrade";
}

// Comparing decimals instead of strings lets the dialects write the same number differently, such
// as "0.01" and "0.01000000".
TmrvDecimal Dec(const std::string &aText) {
  return TmrvDecimal::FromText(aText);
}

} // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// TmrvDecimal. That is why the unnamed namespace is closed before it and opened again after it.
void PrintTo(const TmrvDecimal &aValue, std::ostream *aOut) {
  *aOut << aValue.Text();
}

namespace {

class AccountSimulator : public ::testing::TestWithParam<TDialect> {
protected:
  // Declared first and so destroyed last: the simulator is still there while the clients below
  // shut down. The spread of 2 is in price increments on each side, so a price of 45000.00 is
  // quoted as 44999.98 bid and 45000.02 ask.
  qdtest::TSimulator FSim{{"--ticker-rate", "0", "--spread", "2", "--price", "BTC-USD=45000.00",
                           "--fee-rate", "0.006", "--maker-fee-rate", "0.004"}};
  // SetUp fills just one of these two, by the test parameter; the raw pointers below are two views
  // of that same object and own nothing.
  std::unique_ptr<TmrvCoinbase> FExchangeClient;
  std::unique_ptr<TmrvCoinbaseAdvanced> FAdvancedClient;
  TmrvClient *FClient = nullptr;
  TmrvExchange *FExchange = nullptr;
  // Taken before the client exists, so it is earlier than the fills a test causes and can serve as
  // the start of a REST read.
  std::chrono::system_clock::time_point FLogin;

  // Guards the four vectors below, which the client's handlers write while the test reads them.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FTickerOrder; // "T <last>" and "Q <last>" as they came
  std::vector<TmrvQuote> FQuotes;
  std::vector<TmrvExchangeFill> FFeedFills;
  std::vector<TmrvOrderEvent> FEvents;

  void SetUp() override {
    FLogin = std::chrono::system_clock::now();
    if (GetParam() == TDialect::Exchange) {
      FExchangeClient = std::make_unique<TmrvCoinbase>();
      TmrvWSAPI_Coinbase &feed = FExchangeClient->Client();
      // Both the live and the sandbox address lead to the simulator, so the choice between them
      // cannot send the test elsewhere. The certificate is set twice because REST and the
      // WebSocket client keep separate TLS settings.
      feed.FeedURL = feed.SandBoxFeedURL = FSim.FeedURL;
      feed.RestURL = feed.SandBoxRestURL = FSim.RestURL;
      feed.RootCertFile = FSim.CAFile;
      FExchangeClient->GetWSClient().TLSOptions().RootCertFile = FSim.CAFile;
      FClient = FExchangeClient.get();
      FExchange = FExchangeClient.get();
    } else {
      FAdvancedClient = std::make_unique<TmrvCoinbaseAdvanced>();
      FClient = FAdvancedClient.get();
      FExchange = FAdvancedClient.get();
    }
    // This handler wakes no waiter, unlike the others: the tests wait for quotes, and a ticker may
    // still be on its way when its quote has arrived.
    FClient->SetOnTicker([this](TmrvClient *, const std::string &, const std::string &aLast) {
      std::lock_guard lock(FLock);
      FTickerOrder.push_back("T " + aLast);
    });
    FClient->SetOnQuote([this](TmrvClient *, const TmrvQuote &aQuote) {
      std::lock_guard lock(FLock);
      FTickerOrder.push_back("Q " + aQuote.Last);
      FQuotes.push_back(aQuote);
      FChanged.notify_all();
    });
    FExchange->SetOnFill([this](const TmrvExchangeFill &aFill) {
      std::lock_guard lock(FLock);
      FFeedFills.push_back(aFill);
      FChanged.notify_all();
    });
    FExchange->SetOnOrderEvent([this](const TmrvOrderEvent &aEvent) {
      std::lock_guard lock(FLock);
      FEvents.push_back(aEvent);
      FChanged.notify_all();
    });
    if (FExchangeClient) {
      ASSERT_TRUE(
          FExchangeClient->Initialize("BTC-USD", FSim.Key, FSim.Secret, FSim.Passphrase, false));
    } else {
      TmrvCoinbaseAdvancedEndpoints endpoints{FSim.RestURL, FSim.AtFeedURL, FSim.CAFile};
      ASSERT_TRUE(FAdvancedClient->Initialize(
          "BTC-USD", {FSim.CdpKeyName, qdtest::ReadFile(FSim.CdpKeyFile)}, endpoints));
    }
    FExchange->ProductRules("BTC-USD");
    FExchange->FollowOrders("BTC-USD");
    // The two alternatives cover two forms of the log line that shows the user channel is on.
    // Placing an order before that could lose its events. The missing closing quote in the first
    // pattern lets it match both "channel" and "channels".
    ASSERT_TRUE(FSim.WaitForLog({"feed_message", "\"channel", "user"}, 5s) ||
                FSim.WaitForLog({"feed_message", "\"auth\":\"ok\"", "user"}, 5s))
        << FSim.Output();
  }

  // The mutex and vectors are declared after the clients, so they are destroyed first. A handler
  // still bound then would write into dead members, hence the unbinding here.
  void TearDown() override {
    FExchange->SetOnFill(nullptr);
    FExchange->SetOnOrderEvent(nullptr);
    FClient->SetOnQuote(nullptr);
    FClient->SetOnTicker(nullptr);
  }

  // The predicate runs with FLock held, so it may read the vectors directly but must not lock
  // FLock itself, which would deadlock. On timeout the result is the predicate's last answer.
  template <class TPredicate> bool WaitFor(TPredicate aDone, std::chrono::milliseconds aTime) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, aTime, aDone);
  }

  // Market orders leave aPrice at 0. A new client id per call keeps two orders of the same size
  // and side apart.
  TmrvOrderAnswer Place(TmrvOrderKind aKind, TmrvOrderSide aSide, long double aSize,
                        long double aPrice = 0) {
    TmrvOrderRequest r;
    r.Kind = aKind;
    r.Side = aSide;
    r.Symbol = "BTC-USD";
    r.Size = aSize;
    r.LimitPrice = aPrice;
    r.ClientId = NewClientOrderId();
    return FExchange->PlaceOrder(r);
  }

  /// The simulator's own fills of BTC-USD, read over its Exchange dialect (both dialects trade
  /// on the same paper account), counted into a position.
  TmrvSessionPosition SimulatorPosition() {
    TmrvWSAPI_Coinbase feed;
    feed.RestURL = FSim.RestURL;
    feed.RootCertFile = FSim.CAFile;
    feed.Coinbase().ApiKey = FSim.Key;
    feed.Coinbase().ApiSecret = FSim.Secret;
    feed.Coinbase().Passphrase = FSim.Passphrase;
    TmrvJSON fills;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and this
    // method returns a position.
    EXPECT_TRUE(fills.Read(feed.REST_API().GetFillsByProductId("BTC-USD")));
    TmrvSessionPosition position;
    for (int i = 0; i < fills.Count(); ++i) {
      const ImrvObjectJSON f = fills.Item(i);
      // The key joins trade and order id, as in "3:o3", so that two fills of one order count
      // separately.
      position.AddFill({JSONMember(f, "trade_id") + ":" + JSONMember(f, "order_id"),
                        *FillSideOf(JSONMember(f, "side")), Dec(JSONMember(f, "size")),
                        Dec(JSONMember(f, "price")), Dec(JSONMember(f, "fee"))});
    }
    return position;
  }
};

// The net position and fill count must match exactly, while money is compared as text with two
// decimals, so differences below the shown cents do not fail the test. The mark is an arbitrary
// price; it only has to be the same on both sides.
void ExpectSamePosition(const TmrvSessionPosition &aGot, const TmrvSessionPosition &aWant,
                        const char *aWhat) {
  const TmrvDecimal mark = Dec("45123.45");
  EXPECT_EQ(aGot.NetPosition(), aWant.NetPosition()) << aWhat;
  EXPECT_EQ(aGot.CashFlow().Text(2), aWant.CashFlow().Text(2)) << aWhat;
  EXPECT_EQ(aGot.Fees().Text(2), aWant.Fees().Text(2)) << aWhat;
  EXPECT_EQ(aGot.PnLAt(mark).Text(2), aWant.PnLAt(mark).Text(2)) << aWhat;
  EXPECT_EQ(aGot.FillCount(), aWant.FillCount()) << aWhat;
}

TEST_P(AccountSimulator, EachTickerBringsTheBooksTopRightBeforeThePrice) {
  ASSERT_TRUE(FSim.Control("price BTC-USD 45010.00"));
  // Waits for the new price and not just for a quote, since one for the starting price may have
  // come first.
  ASSERT_TRUE(WaitFor([&] { return !FQuotes.empty() && FQuotes.back().Last == "45010.00"; }, 10s))
      << FSim.Output();
  // A unique_lock can be released before the setter below, and it also unlocks when an ASSERT
  // returns early, so TearDown's setters do not wait on a held lock.
  std::unique_lock lock(FLock);
  const TmrvQuote q = FQuotes.back();
  EXPECT_EQ(q.Symbol, "BTC-USD");
  // Two increments of 0.01 below and above the last trade.
  EXPECT_EQ(Dec(q.Bid), Dec("45009.98"));
  EXPECT_EQ(Dec(q.Ask), Dec("45010.02"));
  EXPECT_GT(Dec(q.BidSize), TmrvDecimal());
  EXPECT_GT(Dec(q.AskSize), TmrvDecimal());
  // Every ticker comes right after its own quote: who shows the price finds its bid and ask.
  for (size_t i = 0; i < FTickerOrder.size(); ++i)
    if (FTickerOrder[i][0] == 'T') {
      // Stops the test before the next line would read entry i - 1 in front of the vector.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(FTickerOrder[i - 1], "Q " + FTickerOrder[i].substr(2));
    }
  lock.unlock(); // the setter below waits for a handler that takes this lock
  // A handler bound later gets the last quote at once.
  TmrvQuote late;
  FClient->SetOnQuote([&](TmrvClient *, const TmrvQuote &aQuote) { late = aQuote; });
  // No wait is needed: the setter is expected to have called the handler before it returned.
  EXPECT_EQ(late.Last, "45010.00");
  EXPECT_EQ(late.Bid, q.Bid);
}

TEST_P(AccountSimulator, FillsFromTheFeedAndFromRestCountOnceAndMatchTheSimulatorToTheCent) {
  const std::optional<TmrvBalances> start = FExchange->Balances("BTC-USD");
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->Base.Known && start->Quote.Known);
  EXPECT_EQ(start->Base.Currency, "BTC");
  EXPECT_EQ(start->Quote.Currency, "USD");

  // A taker buy at the ask, a resting sell that fills as maker when the market trades
  // through it, and a taker sell at the bid.
  ASSERT_EQ(Place(TmrvOrderKind::Market, TmrvOrderSide::Buy, 0.01L).State,
            TmrvOrderState::Accepted);
  // Waiting for each fill before the next step fixes their order, which the checks on feed[0] to
  // feed[2] depend on.
  ASSERT_TRUE(WaitFor([&] { return FFeedFills.size() >= 1; }, 10s)) << FSim.Output();
  const TmrvOrderAnswer resting = Place(TmrvOrderKind::Limit, TmrvOrderSide::Sell, 0.004L, 45050);
  ASSERT_EQ(resting.State, TmrvOrderState::Accepted) << resting.Message;
  // Acceptance alone does not show that the order rests in the book; the balances are read after
  // its Open event so that the hold is in place.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const TmrvOrderEvent &e : FEvents)
          if (e.OrderId == resting.OrderId && e.Kind == TmrvOrderEventKind::Open)
            return true;
        return false;
      },
      10s));
  // The resting sell holds its size of the base currency; the buy added to it.
  const std::optional<TmrvBalances> held = FExchange->Balances("BTC-USD");
  ASSERT_TRUE(held);
  EXPECT_EQ(Dec(held->Base.Hold), Dec(start->Base.Hold) + Dec("0.004"));
  // A hold moves an amount from available to held and leaves the sum alone, so the sum shows just
  // the 0.01 bought.
  EXPECT_EQ(Dec(held->Base.Available) + Dec(held->Base.Hold),
            Dec(start->Base.Available) + Dec(start->Base.Hold) + Dec("0.01"));
  if (GetParam() == TDialect::AdvancedTrade) {
    // The exchange's own figures, from its portfolio breakdown.
    EXPECT_FALSE(held->ExchangeAverageEntry.empty());
    EXPECT_FALSE(held->ExchangeCostBasis.empty());
    EXPECT_EQ(held->ExchangeFiguresCurrency, "USD");
  }

  // At this price the bid is 45099.98, above the resting sell's limit of 45050, so that order
  // fills, and at its own limit.
  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.00"));
  ASSERT_TRUE(WaitFor([&] { return FFeedFills.size() >= 2; }, 10s)) << FSim.Output();
  ASSERT_EQ(Place(TmrvOrderKind::Market, TmrvOrderSide::Sell, 0.002L).State,
            TmrvOrderState::Accepted);
  ASSERT_TRUE(WaitFor([&] { return FFeedFills.size() >= 3; }, 10s)) << FSim.Output();

  std::vector<TmrvExchangeFill> feed;
  {
    // The copy is taken under the lock so that the checks below can read it without holding up the
    // handlers.
    std::lock_guard lock(FLock);
    feed = FFeedFills;
  }
  ASSERT_EQ(feed.size(), 3u);
  EXPECT_EQ(feed[0].Side, TmrvOrderSide::Buy);
  EXPECT_EQ(feed[1].Side, TmrvOrderSide::Sell);
  EXPECT_EQ(feed[1].OrderId, resting.OrderId);
  EXPECT_EQ(Dec(feed[1].Price), Dec("45050"));
  EXPECT_EQ(feed[2].Side, TmrvOrderSide::Sell);
  for (const TmrvExchangeFill &f : feed) {
    EXPECT_TRUE(f.FromFeed);
    EXPECT_FALSE(f.Key.empty());
  }

  const std::optional<std::vector<TmrvExchangeFill>> rest =
      FExchange->Fills("BTC-USD", FLogin - 1s);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Equal keys from both sources, in the same order, are what allows a fill seen twice to be
    // counted once.
    EXPECT_EQ((*rest)[i].Key, feed[i].Key) << i;
    EXPECT_EQ((*rest)[i].Side, feed[i].Side) << i;
    EXPECT_FALSE((*rest)[i].FromFeed);
    EXPECT_FALSE((*rest)[i].Time.empty());
  }
  EXPECT_EQ((*rest)[0].Liquidity, "taker");
  EXPECT_EQ((*rest)[1].Liquidity, "maker");

  const TmrvSessionPosition simulator = SimulatorPosition();
  ASSERT_EQ(simulator.FillCount(), 3u);
  // Bought 0.01, sold 0.004 and 0.002, which leaves 0.004.
  EXPECT_EQ(simulator.NetPosition(), Dec("0.004"));
  // One position per source, and one fed from both: there the REST fills must be turned away, as
  // AddExchangeFill returns false for a key it has counted.
  TmrvSessionPosition fromFeed, fromRest, both;
  for (const TmrvExchangeFill &f : feed) {
    EXPECT_TRUE(fromFeed.AddExchangeFill(f));
    EXPECT_TRUE(both.AddExchangeFill(f));
  }
  for (const TmrvExchangeFill &f : *rest) {
    EXPECT_TRUE(fromRest.AddExchangeFill(f));
    EXPECT_FALSE(both.AddExchangeFill(f)) << "seen on the feed already: " << f.Key;
  }
  ExpectSamePosition(fromFeed, simulator, "feed");
  ExpectSamePosition(fromRest, simulator, "rest");
  ExpectSamePosition(both, simulator, "feed and rest");

  // Fills since a later moment leave the earlier ones out.
  EXPECT_TRUE(FExchange->Fills("BTC-USD", std::chrono::system_clock::now() + 5s)->empty());

  // The balances followed the trades: what the fills bought and paid for.
  const std::optional<TmrvBalances> end = FExchange->Balances("BTC-USD");
  ASSERT_TRUE(end);
  EXPECT_EQ(Dec(end->Base.Available) + Dec(end->Base.Hold),
            Dec(start->Base.Available) + Dec(start->Base.Hold) + simulator.NetPosition());
  // Cash flow is negative for buys and already includes the fees, so adding it to the starting
  // quote balance gives the final one.
  EXPECT_EQ((Dec(end->Quote.Available) + Dec(end->Quote.Hold)).Text(2),
            (Dec(start->Quote.Available) + Dec(start->Quote.Hold) + simulator.CashFlow()).Text(2));
}

TEST_P(AccountSimulator, AnOrderPlacedElsewhereIsReportedListedAndCancelledByItsId) {
  ASSERT_TRUE(FSim.Control("external-order BTC-USD buy 0.01 44000"));
  std::string id;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The first Open or Received event decides, since either may be the first report of the
        // order. Its empty client id marks it as not placed by this client.
        for (const TmrvOrderEvent &e : FEvents)
          if (e.Kind == TmrvOrderEventKind::Open || e.Kind == TmrvOrderEventKind::Received) {
            id = e.OrderId;
            return e.ClientId.empty();
          }
        return false;
      },
      2s))
      << FSim.Output();
  ASSERT_FALSE(id.empty());

  const std::optional<std::vector<TmrvOrderAnswer>> open = FExchange->OpenOrders("BTC-USD");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 1u);
  const TmrvOrderAnswer &o = open->front();
  EXPECT_EQ(o.OrderId, id);
  EXPECT_EQ(o.Symbol, "BTC-USD");
  EXPECT_EQ(o.Side, "buy");
  EXPECT_EQ(o.Kind, "limit");
  EXPECT_EQ(Dec(o.Size), Dec("0.01"));
  EXPECT_EQ(Dec(o.LimitPrice), Dec("44000"));
  EXPECT_TRUE(o.ClientId.empty());
  EXPECT_TRUE(ParseExchangeTime(o.CreatedAt)) << o.CreatedAt;
  // An order with nothing filled may report an empty size, which is read here as zero.
  EXPECT_EQ(Dec(o.FilledSize.empty() ? "0" : o.FilledSize), TmrvDecimal());

  // Our own order stays while the other one is cancelled by its id.
  const TmrvOrderAnswer ours = Place(TmrvOrderKind::Limit, TmrvOrderSide::Buy, 0.01L, 43000);
  // The limit of 43000 lies well below the market, so the order rests and can still be listed
  // after the other is cancelled.
  ASSERT_EQ(ours.State, TmrvOrderState::Accepted);
  FExchange->CancelOrder(id);
  EXPECT_TRUE(WaitFor(
      [&] {
        // A Done event with another reason, such as a fill, does not end the wait; the check then
        // fails at the timeout.
        for (const TmrvOrderEvent &e : FEvents)
          if (e.OrderId == id && e.Kind == TmrvOrderEventKind::Done)
            return e.Reason == "canceled";
        return false;
      },
      5s));
  const std::optional<std::vector<TmrvOrderAnswer>> after = FExchange->OpenOrders("BTC-USD");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().OrderId, ours.OrderId);
  EXPECT_FALSE(after->front().ClientId.empty());
  // A second cancel of the same order is refused, in the exchange's words.
  EXPECT_THROW(FExchange->CancelOrder(id), TmrvQuickDeskException);
}

// Runs the three tests above once per dialect, six runs in all.
INSTANTIATE_TEST_SUITE_P(BothDialects, AccountSimulator,
                         ::testing::Values(TDialect::Exchange, TDialect::AdvancedTrade),
                         DialectName);

} // namespace
