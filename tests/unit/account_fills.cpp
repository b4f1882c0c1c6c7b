// What the exchange clients read of the account, without a network: fills of both dialects
// (a match's maker side, the Advanced Trade order totals and keys that make a REST fill and its
// feed report count once), balances, exchange times, and the quote that rides on a ticker.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mrvJSON.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskClient.h"
#include "uQuickDeskPosition.h"

namespace {

// Tests compare through this where the value matters and not how the number is written.
TmrvDecimal Dec(const std::string &aText) {
  return TmrvDecimal::FromText(aText);
}

// A text that does not parse fails the test but does not stop it; the caller still gets an object.
// Items taken from the result belong to it, so tests keep it in a variable while they use them.
std::unique_ptr<TmrvJSON> Json(const std::string &aText) {
  auto json = std::make_unique<TmrvJSON>();
  EXPECT_TRUE(json->Read(aText)) << aText;
  return json;
}

// ---- exchange times -------------------------------------------------------------------------

TEST(ExchangeTime, ReadsTheFormsBothDialectsWrite) {
  using namespace std::chrono;
  const auto base = system_clock::from_time_t(1705314600); // 2024-01-15T10:30:00Z
  // `After` is the distance from `base`. Offsets are taken out, so 11:30 at +01:00 and 09:00 at
  // -01:30 both mean 10:30 UTC, and digits beyond microseconds are cut, not rounded: .123456789
  // gives 123456us. Refused are a time without a zone, a point without digits, month 13 and
  // anything after the zone.
  const struct {
    const char *Text;
    std::optional<system_clock::duration> After; // nothing: not a time
  } cases[] = {
      {"2024-01-15T10:30:00Z", 0s},
      {"2024-01-15T10:30:00.5Z", 500ms},
      {"2024-01-15T10:30:00.123456789Z", 123456us},
      {"2024-01-15T11:30:00+01:00", 0s},
      {"2024-01-15T09:00:00-01:30", 0s},
      {"2024-01-15 10:30:00Z", 0s},
      {"2024-01-15T10:30:00", std::nullopt},
      {"2024-01-15T10:30:00.Z", std::nullopt},
      {"2024-13-15T10:30:00Z", std::nullopt},
      {"2024-01-15T10:30:00Zjunk", std::nullopt},
      {"", std::nullopt},
      {"2023-10-23 14:43:52.694777055 +0000 UTC", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto got = ParseExchangeTime(c.Text);
    // This has to stop the test on a mismatch: below, `c.After` is read whenever `got` has a
    // value.
    ASSERT_EQ(got.has_value(), c.After.has_value()) << c.Text;
    if (got) {
      EXPECT_EQ(*got, base + *c.After) << c.Text;
    }
  }
}

// ---- counting fills once ---------------------------------------------------------------------

// A fill of an order of Advanced Trade: its own part and the order's totals after it.
TmrvExchangeFill OrderFill(const std::string &aOrder, char aSide, const std::string &aSize,
                           const std::string &aPrice, const std::string &aFee,
                           const std::string &aFilled, const std::string &aValue,
                           const std::string &aFees) {
  TmrvExchangeFill f;
  f.OrderId = aOrder;
  // Any letter other than 'B' makes a sell.
  f.Side = aSide == 'B' ? TmrvOrderSide::Buy : TmrvOrderSide::Sell;
  f.Size = aSize;
  f.Price = aPrice;
  f.Fee = aFee;
  f.OrderFilled = aFilled;
  f.OrderValue = aValue;
  f.OrderFees = aFees;
  f.Key = aOrder + "@" + Dec(aFilled).Text();
  return f;
}

// `Counted` holds the expected result of AddExchangeFill for each entry of `Fills`, in the same
// order, so both must have the same length. `Net` and `CashFlow` are the position's figures after
// the last one; the cash flow is what sells brought in less what buys cost, less the fees of both.
struct TLedgerCase {
  const char *Name;
  std::vector<TmrvExchangeFill> Fills;
  std::vector<bool> Counted;
  const char *Net, *CashFlow;
};

// Order A buys 0.01 in two trades: 0.004 @ 45000 (fee 0.9) and 0.006 @ 45010 (fee 1.3503).
const TmrvExchangeFill kRestA1 =
    OrderFill("A", 'B', "0.004", "45000", "0.9", "0.004", "180", "0.9");
// The totals include the first trade: 180 + 0.006 * 45010 = 450.06 in value, and 0.9 + 1.3503 =
// 2.2503 in fees. Divided by 0.01, that value gives the feed's average of 45006.
const TmrvExchangeFill kRestA2 =
    OrderFill("A", 'B', "0.006", "45010", "1.3503", "0.01", "450.06", "2.2503");
// The feed batched both trades into one update: 0.01 at the average 45006 with both fees.
const TmrvExchangeFill kFeedA =
    OrderFill("A", 'B', "0.01", "45006", "2.2503", "0.01", "450.06", "2.2503");

// A fill counts for what it adds to its order's known totals. In the third case the first REST
// fill costs 180.9, and the feed update then adds only the remaining 0.006 for 270.06 + 1.3503,
// which again makes -452.3103. In the fourth, 0.01 is reached by a fill of 0.006, so only that
// part counts and the feed has nothing to add. The entries copy the fills defined above, which
// must stay above: objects of one file are initialised in the order of their definition.
const TLedgerCase kLedgerCases[] = {
    {"a batched feed update, then the two REST fills of it",
     {kFeedA, kRestA1, kRestA2},
     {true, false, false},
     "0.01",
     "-452.3103"},
    {"the two REST fills, then the batched feed update",
     {kRestA1, kRestA2, kFeedA},
     {true, true, false},
     "0.01",
     "-452.3103"},
    {"the first REST fill, then the feed update that covers both",
     {kRestA1, kFeedA, kRestA2},
     {true, true, false},
     "0.01",
     "-452.3103"},
    {"a fill of the order before the login stays out: the first seen starts from its totals",
     {kRestA2, kFeedA},
     {true, false},
     "0.006",
     "-271.4103"},
    {"the fact sheet's example, buy then sell part",
     {OrderFill("B", 'B', "0.01", "45000", "2.25", "0.01", "450", "2.25"),
      OrderFill("S", 'S', "0.004", "45500", "0.91", "0.004", "182", "0.91")},
     {true, true},
     "0.006",
     "-271.16"},
};

TEST(SessionPositionExchangeFills, AnOrdersFillCountsOnceWhicheverSourceCutsItHowever) {
  for (const TLedgerCase &c : kLedgerCases) {
    TmrvSessionPosition position;
    for (size_t i = 0; i < c.Fills.size(); ++i)
      EXPECT_EQ(position.AddExchangeFill(c.Fills[i]), c.Counted[i]) << c.Name << ", fill " << i;
    EXPECT_EQ(position.NetPosition(), Dec(c.Net)) << c.Name;
    // Cash flow is compared as text with ten decimals, the net position as an exact value.
    EXPECT_EQ(position.CashFlow().Text(10), Dec(c.CashFlow).Text(10)) << c.Name;
  }
  // The example's figures at 45200, to the cent.
  TmrvSessionPosition example;
  // This picks the buy-then-sell case by its place in the table, so a case added before it changes
  // the figures below. Its cash flow of -271.16 plus 0.006 * 45200 = 271.20 leaves 0.04, and
  // 271.16 / 0.006 gives the break-even price of 45193.33.
  for (const TmrvExchangeFill &f : kLedgerCases[4].Fills)
    example.AddExchangeFill(f);
  EXPECT_EQ(example.PnLAt(Dec("45200")).Text(2), "0.04");
  EXPECT_EQ(example.BreakEven()->Text(2), "45193.33");
}

TEST(SessionPositionExchangeFills, ExchangeFillsCountOnceByKeyAndBadNumbersNotAtAll) {
  TmrvSessionPosition position;
  // No order totals are set here, so the key alone decides whether a fill is a repeat.
  TmrvExchangeFill f;
  f.Key = "7:order-1";
  f.Side = TmrvOrderSide::Sell;
  f.Size = "0.5";
  f.Price = "100";
  EXPECT_TRUE(position.AddExchangeFill(f)) << "an unknown fee counts as none";
  EXPECT_FALSE(position.AddExchangeFill(f));
  // Both sides of one trade must count, which works because the key names the order as well as the
  // trade. The sale brings 50, the purchase costs 50 and a fee of 0.25, so the position is flat
  // and the cash flow -0.25.
  f.Key = "7:order-2"; // the other side of a trade between two orders of the account
  f.Side = TmrvOrderSide::Buy;
  f.Fee = "0.25";
  EXPECT_TRUE(position.AddExchangeFill(f));
  EXPECT_EQ(position.NetPosition(), TmrvDecimal());
  EXPECT_EQ(position.CashFlow(), Dec("-0.25"));
  for (const char *bad : {"", "abc", "-1", "0"}) {
    TmrvExchangeFill b = f;
    // Each bad fill gets a key of its own; with the key of `f` it would be refused as a repeat and
    // the size would go untested.
    b.Key = std::string("bad-") + bad;
    b.Size = bad;
    EXPECT_FALSE(position.AddExchangeFill(b)) << bad;
  }
  // Neither the repeat nor the bad sizes may raise the count.
  EXPECT_EQ(position.FillCount(), 2u);
}

// ---- Coinbase Exchange -------------------------------------------------------------------------

std::string Match(const std::string &aParties) {
  // The trade is fixed: the maker sells 0.01 at 45000, worth 450, and the account is user "me"
  // with profile "pr". `aParties` goes in before the closing brace, so it has to start with a
  // comma unless it is empty.
  return R"({"type":"match","trade_id":42,"maker_order_id":"mk","taker_order_id":"tk",)"
         R"("side":"sell","size":"0.01","price":"45000.00","product_id":"BTC-USD",)"
         R"("time":"2024-01-15T10:30:00.1Z","user_id":"me","profile_id":"pr")" +
         aParties + "}";
}

TEST(CoinbaseMatchFills, TheAccountsSideIsTheMakersOrItsOppositeForATaker) {
  // The side in the message is the maker's, so an account that took the sell has bought. The fee
  // is the rate times the value: 0.006 * 450 = 2.7 and 0.004 * 450 = 1.8. The second case is
  // recognised by the profile instead of the user. In the third no taker rate is given, so the fee
  // stays empty, and its expected text ends in a space.
  const struct {
    const char *Name;
    std::string Parties;
    std::vector<std::string> Want; // "<order> <side> <liquidity> <fee>"
  } cases[] = {
      {"the account took",
       R"(,"taker_user_id":"me","taker_fee_rate":"0.006")",
       {"tk buy taker 2.7"}},
      {"the account's order rested",
       R"(,"maker_profile_id":"pr","maker_fee_rate":"0.004")",
       {"mk sell maker 1.8"}},
      {"a trade between two orders of the account",
       R"(,"maker_user_id":"me","taker_user_id":"me","maker_fee_rate":"0.004")",
       {"mk sell maker 1.8", "tk buy taker "}},
      {"someone else's trade", R"(,"taker_user_id":"other")", {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> got;
    for (const TmrvExchangeFill &f : CoinbaseMatchFills(*Json(Match(c.Parties)))) {
      got.push_back(f.OrderId + (f.Side == TmrvOrderSide::Buy ? " buy " : " sell ") + f.Liquidity +
                    " " + f.Fee);
      // The trade number alone would not do as a key: a trade between two orders of the account
      // gives two fills with the same number.
      EXPECT_EQ(f.Key, "42:" + f.OrderId);
      EXPECT_EQ(f.TradeId, "42");
      EXPECT_TRUE(f.FromFeed);
      EXPECT_EQ(f.Size, "0.01");
    }
    // The whole list is compared, so the maker's fill has to come before the taker's, and a
    // stranger's trade has to give an empty list.
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(CoinbaseRestFills, AFillIsReadWithItsKeyAndABrokenOneNotAtAll) {
  // The first entry is sound; the second has a side that is neither buy nor sell, the third a
  // price that is not a number.
  const auto list = Json(
      R"([{"created_at":"2019-11-21T01:38:23.878Z","trade_id":78098253,"product_id":"BTC-USD",)"
      R"("order_id":"41473628","liquidity":"T","price":"8087.38000000","size":"0.00601800",)"
      R"("fee":"0.2433492642000000","side":"sell","settled":true},)"
      R"({"trade_id":1,"order_id":"x","price":"1","size":"1","side":"sideways"},)"
      R"({"trade_id":2,"order_id":"x","price":"a","size":"1","side":"buy"}])");
  const std::optional<TmrvExchangeFill> f = CoinbaseFillOf(list->Item(0));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Key, "78098253:41473628");
  EXPECT_EQ(f->Side, TmrvOrderSide::Sell);
  EXPECT_EQ(f->Liquidity, "taker");
  // The fee keeps the exchange's spelling, trailing zeros included, as it is compared here as
  // text.
  EXPECT_EQ(f->Fee, "0.2433492642000000");
  EXPECT_EQ(f->Time, "2019-11-21T01:38:23.878Z");
  EXPECT_FALSE(CoinbaseFillOf(list->Item(1)));
  EXPECT_FALSE(CoinbaseFillOf(list->Item(2)));
}

TEST(CoinbaseBalances, TheSymbolsTwoCurrenciesAvailableAndOnHold) {
  // The quote currency is listed before the base currency and a third one before both, so picking
  // accounts by place instead of by currency would fail.
  const TmrvBalances b = CoinbaseBalancesOf(
      "BTC-USD",
      *Json(R"([{"id":"1","currency":"ETH","balance":"1","available":"1","hold":"0"},)"
            R"({"id":"2","currency":"USD","balance":"100.5","available":"80.5","hold":"20"},)"
            R"({"id":"3","currency":"BTC","balance":"0.03","available":"0.02","hold":"0.01"}])"));
  EXPECT_TRUE(b.Base.Known && b.Quote.Known);
  EXPECT_EQ(b.Base.Currency + " " + b.Base.Available + " " + b.Base.Hold, "BTC 0.02 0.01");
  EXPECT_EQ(b.Quote.Currency + " " + b.Quote.Available + " " + b.Quote.Hold, "USD 80.5 20");
  EXPECT_TRUE(b.ExchangeCostBasis.empty());
  // Without accounts the currencies are still named, taken from the symbol, while `Known` stays
  // false: "no figure" is not the same as a balance of zero.
  const TmrvBalances none = CoinbaseBalancesOf("SOL-EUR", *Json("[]"));
  EXPECT_FALSE(none.Base.Known || none.Quote.Known);
  EXPECT_EQ(none.Quote.Currency, "EUR");
}

// ---- Advanced Trade ----------------------------------------------------------------------------

std::string AtFill(const std::string &aTrade, const std::string &aOrder, const std::string &aTime,
                   const std::string &aSize, const std::string &aPrice,
                   const std::string &aCommission, bool aInQuote = false) {
  // The side is BUY and the liquidity MAKER in each of these entries. `aInQuote` says that `aSize`
  // is an amount of the quote currency.
  return R"({"entry_id":"e)" + aTrade + R"(","trade_id":")" + aTrade + R"(","order_id":")" +
         aOrder + R"(","trade_time":")" + aTime + R"(","trade_type":"FILL","price":")" + aPrice +
         R"(","size":")" + aSize + R"(","commission":")" + aCommission +
         R"(","product_id":"BTC-USD","liquidity_indicator":"MAKER","size_in_quote":)" +
         (aInQuote ? "true" : "false") + R"(,"side":"BUY"})";
}

TEST(AdvancedFills, OrderTotalsGiveEachFillTheKeyTheFeedWouldGiveIt) {
  // Newest first, as listed: two fills of order A and one of B between them.
  const auto list =
      Json("[" + AtFill("3", "A", "2024-01-15T10:30:02Z", "0.006", "45010", "1.3503") + "," +
           AtFill("2", "B", "2024-01-15T10:30:01Z", "0.001", "45005", "0.27") + "," +
           AtFill("1", "A", "2024-01-15T10:30:00Z", "0.004", "45000", "0.9") + "]");
  std::vector<TmrvExchangeFill> listed;
  for (int i = 0; i < list->Count(); ++i)
    listed.push_back(*AdvancedFillOf(list->Item(i)));
  // The totals are built up from the oldest fill on, separately for each order, and the result is
  // in that order too, the reverse of the list. Order A goes from 0.004 to 0.01 and is not
  // disturbed by the fill of B between the two.
  const std::vector<TmrvExchangeFill> fills = AdvancedOrderTotals(listed);
  // The checks below index three entries, so a wrong count has to stop the test here.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].Key, "A@0.004");
  EXPECT_EQ(fills[1].Key, "B@0.001");
  EXPECT_EQ(fills[2].Key, "A@0.01");
  // 0.004 * 45000 + 0.006 * 45010 = 180 + 270.06.
  EXPECT_EQ(fills[2].OrderValue, "450.06");
  EXPECT_EQ(fills[2].OrderFees, "2.2503");
  EXPECT_EQ(fills[0].Liquidity, "maker");
  EXPECT_EQ(fills[0].TradeId, "1");

  // The feed's reports of order A, one per trade, give the same keys and totals.
  TmrvWSCoinbaseAdvancedUserOrder report;
  report.OrderId = "A";
  report.ProductId = "BTC-USD";
  report.OrderSide = "BUY";
  report.CumulativeQuantity = "0.004";
  report.AvgPrice = "45000";
  report.TotalFees = "0.9";
  // The last three arguments are the order's filled size, average price and fees before the
  // report. Left empty, they mean that nothing was known, so the whole report is one fill.
  const std::optional<TmrvExchangeFill> first = AdvancedFeedFill(report, "", "", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Key, fills[0].Key);
  EXPECT_EQ(Dec(first->Price), Dec("45000"));
  report.CumulativeQuantity = "0.01";
  report.AvgPrice = "45006";
  report.TotalFees = "2.2503";
  // The report holds only running figures, so the fill is the difference from the previous ones.
  // The size is 0.01 - 0.004 = 0.006, the value 450.06 - 180 = 270.06, the price 270.06 / 0.006 =
  // 45010 and the fee 2.2503 - 0.9 = 1.3503. Using the average of 45006 as the price would be
  // wrong for this part.
  const std::optional<TmrvExchangeFill> second = AdvancedFeedFill(report, "0.004", "45000", "0.9");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Key, fills[2].Key);
  EXPECT_EQ(Dec(second->Size), Dec("0.006"));
  EXPECT_EQ(Dec(second->Price), Dec("45010"));
  EXPECT_EQ(Dec(second->Fee), Dec("1.3503"));
  EXPECT_EQ(Dec(second->OrderValue), Dec(fills[2].OrderValue));
  EXPECT_EQ(second->Side, TmrvOrderSide::Buy);
  // No growth, no fill.
  EXPECT_FALSE(AdvancedFeedFill(report, "0.01", "45006", "2.2503"));
}

TEST(AdvancedFills, ASizeInTheQuoteCurrencyIsTurnedIntoTheBaseSize) {
  const auto list =
      Json("[" + AtFill("1", "A", "2024-01-15T10:30:00Z", "450", "45000", "0.9", true) + "," +
           R"({"order_id":"A","price":"1","size":"1","side":"LONG"}])");
  const std::optional<TmrvExchangeFill> f = AdvancedFillOf(list->Item(0));
  ASSERT_TRUE(f);
  // 450 of the quote currency at 45000 is 0.01 of the base currency.
  EXPECT_EQ(f->Size, "0.01");
  // A side other than BUY or SELL makes no fill, even when price and size are good.
  EXPECT_FALSE(AdvancedFillOf(list->Item(1)));
}

TEST(AdvancedBalances, AccountsAndTheExchangesOwnFiguresOfTheBaseCurrency) {
  std::string portfolio;
  TmrvBalances b = AdvancedBalancesOf(
      "BTC-USD",
      *Json(
          R"({"accounts":[{"uuid":"u1","currency":"USD","available_balance":{"value":"900.5",)"
          R"("currency":"USD"},"hold":{"value":"99.5","currency":"USD"},"retail_portfolio_id":"p1"},)"
          R"({"uuid":"u2","currency":"BTC","available_balance":{"value":"0.02","currency":"BTC"},)"
          R"("hold":{"value":"0.01","currency":"BTC"},"retail_portfolio_id":"p1"}],)"
          R"("has_next":false,"cursor":"","size":2})"),
      &portfolio);
  // The portfolio's id comes out through the pointer, read from the accounts themselves.
  EXPECT_EQ(portfolio, "p1");
  EXPECT_EQ(b.Base.Available + " " + b.Base.Hold, "0.02 0.01");
  EXPECT_EQ(b.Quote.Available + " " + b.Quote.Hold, "900.5 99.5");
  // This call adds to the balances already in `b`. USD stands first in the breakdown, with a cost
  // basis of 1000, so the checks also show that the entry of the base currency is chosen.
  AdvancedExchangeFiguresOf(
      *Json(R"({"breakdown":{"spot_positions":[{"asset":"USD","cost_basis":{"value":"1000",)"
            R"("currency":"USD"}},{"asset":"BTC","cost_basis":{"value":"1350.3","currency":"USD"},)"
            R"("average_entry_price":{"value":"45010","currency":"USD"}}]}})"),
      b);
  EXPECT_EQ(b.ExchangeCostBasis, "1350.3");
  EXPECT_EQ(b.ExchangeAverageEntry, "45010");
  EXPECT_EQ(b.ExchangeFiguresCurrency, "USD");
  // Nothing held: the exchange leaves the average out, and so do we.
  TmrvBalances flat = b;
  // The copy brings 45010 along from `b`, so the average is cleared first. The cost basis is left
  // at 1350.3 and has to be replaced by the "0" of the answer.
  flat.ExchangeAverageEntry.clear();
  AdvancedExchangeFiguresOf(
      *Json(R"({"breakdown":{"spot_positions":[{"asset":"BTC","cost_basis":{"value":"0",)"
            R"("currency":"USD"}}]}})"),
      flat);
  EXPECT_TRUE(flat.ExchangeAverageEntry.empty());
  EXPECT_EQ(flat.ExchangeCostBasis, "0");
}

// ---- the quote beside the ticker ---------------------------------------------------------------

class TQuoteClient : public TmrvClient {
public:
  using TmrvClient::DoQuote;
  using TmrvClient::DoTicker;
  // Together with the two using-declarations this lets a test play the feed's part and raise
  // quotes and tickers by hand.
  void Start(const std::string &aSymbol) { FeedStart(aSymbol); }
};

// The quote comes first, so that whoever shows the price finds its own bid and ask in place.
TEST(Quote, RaisedBeforeEachTickerOnTickerTakesAndForNoneItRefuses) {
  TQuoteClient client;
  client.Start("BTC-USD");
  // Both handlers write into one list, so the order of quote and ticker is checked and not just
  // their content.
  std::vector<std::string> seen;
  client.SetOnTicker([&](TmrvClient *, const std::string &, const std::string &aLast) {
    seen.push_back("T " + aLast);
  });
  client.SetOnQuote([&](TmrvClient *, const TmrvQuote &q) {
    seen.push_back("Q " + q.Last + " " + q.Bid + "/" + q.Ask + " " + q.BidSize + "/" + q.AskSize);
  });
  // The fields are symbol, last price, bid, bid size, ask and ask size; the handler prints them in
  // another order, both prices first and then both sizes.
  client.DoQuote({"BTC-USD", "45000.00", "44999.98", "0.5", "45000.02", "0.7"});
  client.DoQuote({"ETH-USD", "3000.00", "2999", "1", "3001", "1"}); // another symbol
  client.DoQuote({"BTC-USD", "abc", "1", "1", "2", "1"});           // not a price
  client.DoTicker("BTC-USD", "45001.00");                           // no book with it
  // The two refused quotes leave no trace here. The plain ticker still raises a quote, with an
  // empty book: the bid and ask of the quote before it are not carried over to a new price.
  EXPECT_EQ(seen, (std::vector<std::string>{"Q 45000.00 44999.98/45000.02 0.5/0.7", "T 45000.00",
                                            "Q 45001.00 / /", "T 45001.00"}));
  // The other symbol and the price that is no number count as ignored, one each.
  EXPECT_EQ(client.CurrentFeedStatus().Ignored, 2u);
  // Bound later, a handler gets the last quote at once.
  TmrvQuote late;
  // No quote is raised after this line, so `late` can only have been filled by the binding itself.
  client.SetOnQuote([&](TmrvClient *, const TmrvQuote &q) { late = q; });
  EXPECT_EQ(late.Last, "45001.00");
}

} // namespace
