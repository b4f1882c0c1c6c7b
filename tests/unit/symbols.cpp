// The symbols a trader moves between: typed ids, the recent list, the drop-down's choices, the
// products that may become the bar's, and the id the feed carries a product under.
#include <gtest/gtest.h>

#include "uQuickDeskSymbols.h"

namespace {

using Ids = std::vector<std::string>;

// Blanks around the id are cut off and small letters raised, so " eth-usd\t" gives "ETH-USD". A
// blank inside, a slash, a quote or a non-ASCII byte spoils the whole text: the result is empty,
// not a repaired id.
TEST(NormalSymbol, TypedTextBecomesTheExchangesIdOrNothing) {
  const struct {
    const char *Typed, *Id;
  } cases[] = {
      {"ETH-USD", "ETH-USD"},
      {" eth-usd\t", "ETH-USD"},
      {"btc-usdc", "BTC-USDC"},
      {"", ""},
      {"   ", ""},
      {"ETH USD", ""},
      {"ETH/USD", ""},
      {"ETH-USD\"", ""},
      {"E\xc3\xa9-USD", ""},
      {"1INCH-USD", "1INCH-USD"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(NormalSymbol(c.Typed), c.Id) << '"' << c.Typed << '"';
  // Forty characters is the longest id. One more gives nothing rather than the first forty, which
  // would be a different id.
  EXPECT_EQ(NormalSymbol(std::string(41, 'A')), "");
  EXPECT_EQ(NormalSymbol(std::string(40, 'A')), std::string(40, 'A'));
}

TEST(RecentSymbols, NewestFirstEachOnceAtMostEight) {
  TmrvRecentSymbols recent;
  // "btc-usd" counts as BTC-USD and moves it back to the front: ETH, BTC becomes BTC, ETH, and
  // SOL-USD then goes before both.
  for (const char *id : {"BTC-USD", "ETH-USD", "btc-usd", "SOL-USD"})
    recent.Use(id);
  EXPECT_EQ(recent.List(), (Ids{"SOL-USD", "BTC-USD", "ETH-USD"}));
  recent.Use("  ");
  recent.Use("not a product");
  EXPECT_EQ(recent.List().size(), 3u) << "what cannot be a product id is not kept";
  // Ten new ids meet the three already held. Eight stay, P9 down to P2, so the three older ids and
  // also P0 and P1 are pushed out.
  for (int i = 0; i < 10; ++i)
    recent.Use("P" + std::to_string(i) + "-USD");
  // The size is asserted first because front() and back() of an empty list are undefined.
  ASSERT_EQ(recent.List().size(), TmrvRecentSymbols::kMax);
  EXPECT_EQ(recent.List().front(), "P9-USD");
  EXPECT_EQ(recent.List().back(), "P2-USD") << "the oldest go first";
}

TEST(RecentSymbols, StoredLineReadsAsTheListItMeans) {
  const struct {
    const char *Stored;
    Ids List;
    const char *Text;
  } cases[] = {
      {"", {}, ""},
      {"ETH-USD,BTC-USD", {"ETH-USD", "BTC-USD"}, "ETH-USD,BTC-USD"},
      {" eth-usd , BTC-USD,,", {"ETH-USD", "BTC-USD"}, "ETH-USD,BTC-USD"},
      {"ETH-USD,btc-usd,ETH-USD", {"ETH-USD", "BTC-USD"}, "ETH-USD,BTC-USD"},
      {"A-USD,B-USD,C-USD,D-USD,E-USD,F-USD,G-USD,H-USD,I-USD",
       {"A-USD", "B-USD", "C-USD", "D-USD", "E-USD", "F-USD", "G-USD", "H-USD"},
       "A-USD,B-USD,C-USD,D-USD,E-USD,F-USD,G-USD,H-USD"},
      {"ETH USD,SOL-USD", {"SOL-USD"}, "SOL-USD"},
  };
  for (const auto &c : cases) {
    const TmrvRecentSymbols recent(c.Stored);
    EXPECT_EQ(recent.List(), c.List) << c.Stored;
    EXPECT_EQ(recent.Text(), c.Text) << c.Stored;
    // Text() must read back as the same list, or the list would change with each save and load.
    EXPECT_EQ(TmrvRecentSymbols(recent.Text()).List(), c.List) << "read back: " << c.Stored;
  }
}

TEST(SymbolChoices, RecentFirstThenOnlineListingFilteredAsTyped) {
  const Ids recent = {"SOL-USD", "ETH-USD", "OLD-USD"};
  const std::vector<TmrvListedProduct> listed = {
      {"BTC-USD", true},   {"ETH-USD", true}, {"ETH-BTC", true}, {"OLD-USD", false},
      {"DOWN-EUR", false}, {"SOL-USD", true}, {"BTC-USDC", true}};
  const struct {
    const char *Typed;
    Ids Choices;
  } cases[] = {
      {"", {"SOL-USD", "ETH-USD", "BTC-USD", "ETH-BTC", "BTC-USDC"}},
      {"eth", {"ETH-USD", "ETH-BTC"}},
      {"btc", {"BTC-USD", "BTC-USDC", "ETH-BTC"}}, // beginning with it before holding it
      {"-USD", {"SOL-USD", "ETH-USD", "BTC-USD", "BTC-USDC"}},
      {" usdc ", {"BTC-USDC"}},
      {"old", {}}, // listed as not online: not offered, recent or not
      {"XRP", {}},
  };
  // With nothing typed, the recent ids keep their order and the listing follows in its own,
  // without repeating SOL-USD and ETH-USD. For "btc", ETH-BTC comes last although the listing has
  // it before BTC-USDC.
  for (const auto &c : cases)
    EXPECT_EQ(SymbolChoices(recent, listed, c.Typed), c.Choices) << '"' << c.Typed << '"';
  // An empty listing marks nothing as offline, so OLD-USD stays among the choices here.
  EXPECT_EQ(SymbolChoices(recent, {}, ""), recent) << "before the listing came: the recent ones";
  // The limit counts recent and listed ids together: two recent ones fill it and no listed id
  // follows.
  EXPECT_EQ(SymbolChoices(recent, listed, "", 2), (Ids{"SOL-USD", "ETH-USD"}));
}

TEST(SymbolRefusal, OnlyAProductThatDoesNotTradeIsRefused) {
  const auto rules = [](const char *aStatus, bool aDisabled, bool aCancelOnly = false) {
    TmrvProductRules r;
    r.Known = true;
    r.Symbol = "ETH-USD";
    r.Status = aStatus;
    r.TradingDisabled = aDisabled;
    r.CancelOnly = aCancelOnly;
    return r;
  };
  EXPECT_EQ(SymbolRefusal(rules("online", false)), "");
  EXPECT_EQ(SymbolRefusal(rules("", false)), "") << "a listing without a status trades";
  EXPECT_EQ(SymbolRefusal(rules("online", false, true)), "") << "cancel-only: orders say why";
  EXPECT_EQ(SymbolRefusal(rules("offline", false)), "ETH-USD is offline, not trading");
  EXPECT_EQ(SymbolRefusal(rules("delisted", false)), "ETH-USD is delisted, not trading");
  EXPECT_EQ(SymbolRefusal(rules("online", true)), "ETH-USD: trading is disabled");
}

TEST(FeedAliases, UsdcProductsAndTheNamedAlias) {
  // A quote currency of USDC is exchanged for USD. In "USDC-EUR" it is the base, so there is no
  // alias.
  EXPECT_EQ(FeedAliases("BTC-USDC"), (Ids{"BTC-USD"}));
  EXPECT_EQ(FeedAliases("btc-usdc"), (Ids{"BTC-USD"}));
  EXPECT_EQ(FeedAliases("BTC-USD"), Ids{});
  EXPECT_EQ(FeedAliases("USDC-EUR"), Ids{});
  EXPECT_EQ(FeedAliases("BTC-USDC", "BTC-USD"), (Ids{"BTC-USD"})) << "named once";
  EXPECT_EQ(FeedAliases("ETH-USDT", "ETH-USD"), (Ids{"ETH-USD"}));
  EXPECT_EQ(FeedAliases("ETH-USD", "ETH-USD"), Ids{}) << "a product is no alias of itself";
}

// A feed's news in every order of arrival: which tickers are the product's.
TEST(FeedId, TheAnswerOrTheFirstTickerSettlesTheId) {
  struct TStep {
    char Kind; // 'a' an answer listing Id (comma-separated), 't' a ticker of Id
    const char *Id;
    bool Result;
  };
  const struct {
    const char *Name;
    std::vector<TStep> Steps;
    const char *Alias;
  } cases[] = {
      {"own id answered, own tickers",
       {{'a', "BTC-USDC", true}, {'t', "BTC-USDC", true}, {'t', "BTC-USD", false}},
       ""},
      {"alias answered",
       {{'a', "BTC-USD", true}, {'t', "BTC-USDC", false}, {'t', "BTC-USD", true}},
       "BTC-USD"},
      {"own id answered, tickers under the alias",
       {{'a', "BTC-USDC", true},
        {'t', "BTC-USD", true},
        {'t', "BTC-USD", true},
        {'t', "BTC-USDC", false}},
       "BTC-USD"},
      {"ticker before the answer",
       {{'t', "BTC-USD", true}, {'a', "BTC-USD", true}, {'t', "BTC-USD", true}},
       "BTC-USD"},
      {"answer of other channels only",
       {{'a', "ETH-USD", false}, {'t', "ETH-USD", false}, {'t', "BTC-USDC", true}},
       ""},
  };
  // An answer that lists the own id does not yet rule out the alias: in the third case the first
  // ticker comes under BTC-USD, settles the id, and BTC-USDC is refused from then on. An answer
  // that lists the alias alone settles it at once.
  for (const auto &c : cases) {
    TmrvFeedId feed;
    feed.Start("BTC-USDC", FeedAliases("BTC-USDC"));
    // The steps share one TmrvFeedId, so each result depends on the steps before it.
    for (const TStep &s : c.Steps) {
      if (s.Kind == 'a')
        EXPECT_EQ(feed.Answered({s.Id}), s.Result) << c.Name << ": answer " << s.Id;
      else
        EXPECT_EQ(feed.Takes(s.Id), s.Result) << c.Name << ": ticker " << s.Id;
    }
    EXPECT_EQ(feed.Alias(), c.Alias) << c.Name;
  }
}

TEST(FeedId, AProductWithoutAliasTakesOnlyItsOwnAndANewStartForgets) {
  TmrvFeedId feed;
  feed.Start("BTC-USD", FeedAliases("BTC-USD"));
  EXPECT_FALSE(feed.Takes("BTC-USDC"));
  EXPECT_TRUE(feed.Covers("BTC-USD"));
  EXPECT_TRUE(feed.Takes("BTC-USD"));
  EXPECT_EQ(feed.Alias(), "");
  feed.Start("BTC-USDC", FeedAliases("BTC-USDC"));
  // Covers asks without settling anything: both ids are still covered after two calls. The Takes
  // below makes the choice, and the other id is then no longer covered.
  EXPECT_TRUE(feed.Covers("BTC-USD")) << "not settled yet: both may come";
  EXPECT_TRUE(feed.Covers("BTC-USDC"));
  EXPECT_TRUE(feed.Takes("BTC-USD"));
  EXPECT_FALSE(feed.Covers("BTC-USDC"));
  feed.Start("ETH-USD", {});
  EXPECT_FALSE(feed.Takes("BTC-USD")) << "the old product's id is forgotten";
  EXPECT_TRUE(feed.Takes("ETH-USD"));
}

} // namespace
