// Both exchange clients move their feed to another product on the open connection, against the
// simulator: the messages on the wire, one connection throughout, the new product's tickers
// only, a refusal that leaves the old product live, a reconnection that subscribes the new
// one, a -USDC product whose feed is the -USD product's, and the listing of products.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// Tickers as the bar gets them.
class TTickers {
public:
  void Bind(TmrvClient &aClient) {
    aClient.SetOnTicker([this](TmrvClient *, const std::string &aSymbol, const std::string &) {
      std::lock_guard lock(FLock);
      FSymbols.push_back(aSymbol);
      FChanged.notify_all();
    });
  }
  /// Waits for a ticker of `aSymbol` after the first `aFrom` tickers; its index, or -1.
  long WaitFor(const std::string &aSymbol, size_t aFrom, std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    long at = -1;
    FChanged.wait_for(lock, aTimeout, [&] {
      for (size_t i = aFrom; i < FSymbols.size(); ++i)
        if (FSymbols[i] == aSymbol)
          return (at = long(i)) >= 0;
      return false;
    });
    return at;
  }
  std::vector<std::string> Symbols() {
    std::lock_guard lock(FLock);
    return FSymbols;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FSymbols;
};

// One dialect's client logged in on the simulator.
struct TDialect {
  const char *Name;
  bool Advanced;
};

class SymbolSwitch : public ::testing::TestWithParam<TDialect> {
protected:
  SymbolSwitch()
      : FSim({"--ticker-rate", "20", "--price", "BTC-USD=45000.00", "--price", "ETH-USD=3000.00"}) {
  }

  /// Logs in on `aSymbol`; the client, with its tickers bound.
  void Login(const std::string &aSymbol) {
    if (GetParam().Advanced) {
      auto client = std::make_unique<TmrvCoinbaseAdvanced>();
      TmrvCoinbaseAdvancedEndpoints endpoints;
      endpoints.RestURL = FSim.RestURL;
      endpoints.FeedURL = FSim.AtFeedURL;
      endpoints.RootCertFile = FSim.CAFile;
      FTickers.Bind(*client);
      client->GetWSClient().WatchDog().Interval = 1;
      ASSERT_TRUE(
          client->Initialize(aSymbol, {FSim.CdpKeyName, ReadFile(FSim.CdpKeyFile)}, endpoints));
      FExchange = client.get();
      FClient = client.get();
      FAdvanced = std::move(client);
    } else {
      auto client = std::make_unique<TmrvCoinbase>();
      TmrvWSAPI_Coinbase &feed = client->Client();
      feed.FeedURL = FSim.FeedURL;
      feed.RestURL = FSim.RestURL;
      feed.RootCertFile = FSim.CAFile;
      client->GetWSClient().TLSOptions().RootCertFile = FSim.CAFile;
      client->GetWSClient().WatchDog().Interval = 1;
      FTickers.Bind(*client);
      ASSERT_TRUE(client->Initialize(aSymbol, FSim.Key, FSim.Secret, FSim.Passphrase, false));
      FExchange = client.get();
      FClient = client.get();
      FCoinbase = std::move(client);
    }
  }

  TSimulator FSim;
  TTickers FTickers;
  std::unique_ptr<TmrvCoinbase> FCoinbase;
  std::unique_ptr<TmrvCoinbaseAdvanced> FAdvanced;
  TmrvExchange *FExchange = nullptr;
  TmrvClient *FClient = nullptr;
};

TEST_P(SymbolSwitch, MovesTheFeedOnItsConnectionAndTakesOnlyTheNewProductsTickers) {
  ASSERT_NO_FATAL_FAILURE(Login("BTC-USD"));
  ASSERT_GE(FTickers.WaitFor("BTC-USD", 0, 5s), 0) << FSim.Output();
  FExchange->SwitchFeedSymbol("ETH-USD");
  EXPECT_EQ(FClient->FeedSymbol(), "ETH-USD");
  EXPECT_TRUE(FSim.WaitForLog({"feed_message", "\"type\":\"unsubscribe\"", "BTC-USD"}, 2s))
      << FSim.Output();
  EXPECT_TRUE(FSim.WaitForLog({"feed_message", "\"type\":\"subscribe\"", "ETH-USD"}, 2s));
  const size_t before = FTickers.Symbols().size();
  const long first = FTickers.WaitFor("ETH-USD", 0, 2s);
  ASSERT_GE(first, 0) << "no ETH-USD ticker within 2 s";
  // Trades of the old product go on; none of them reaches the bar after the new one's first.
  for (const char *price : {"45100.00", "45200.00"})
    ASSERT_TRUE(FSim.Control(std::string("price BTC-USD ") + price));
  ASSERT_TRUE(FSim.Control("price ETH-USD 3010.00"));
  ASSERT_GE(FTickers.WaitFor("ETH-USD", before + 1, 2s), 0);
  const std::vector<std::string> symbols = FTickers.Symbols();
  for (size_t i = size_t(first); i < symbols.size(); ++i)
    EXPECT_EQ(symbols[i], "ETH-USD") << "ticker " << i;
  EXPECT_EQ(FSim.CountLog({"\"event\":\"feed_open\""}), 1u) << "one connection throughout";
  EXPECT_EQ(FClient->CurrentFeedStatus().State, TmrvFeedState::Live);
  EXPECT_EQ(FClient->CurrentFeedStatus().Ignored, 0u) << "late tickers are no bad data";
  if (GetParam().Advanced) { // every message of the switch carried a token the exchange took
    EXPECT_EQ(FSim.CountLog({"feed_message", "\"type\":\"unsubscribe\"", "\"auth\":\"ok\""}), 1u);
  }

  // A new connection subscribes the product of now.
  ASSERT_TRUE(FSim.Control("drop-feed"));
  ASSERT_TRUE(FSim.WaitForLogCount({"\"event\":\"feed_open\""}, 2, 10s));
  EXPECT_TRUE(FSim.WaitForLogCount({"feed_message", "\"type\":\"subscribe\"", "ETH-USD"}, 2, 5s));
  const size_t after = FTickers.Symbols().size();
  ASSERT_GE(FTickers.WaitFor("ETH-USD", after, 5s), 0);
  EXPECT_EQ(FSim.CountLog({"feed_message", "\"type\":\"subscribe\"", "BTC-USD"}), 1u)
      << "only the login subscribed BTC-USD";
}

TEST_P(SymbolSwitch, AProductTheFeedRefusesLeavesTheOldOneLive) {
  ASSERT_NO_FATAL_FAILURE(Login("BTC-USD"));
  ASSERT_GE(FTickers.WaitFor("BTC-USD", 0, 5s), 0);
  ASSERT_TRUE(FSim.Control("refuse-product ETH-USD"));
  std::string refusal;
  try {
    FExchange->SwitchFeedSymbol("ETH-USD");
  } catch (const TmrvQuickDeskException &E) {
    refusal = E.what();
  }
  EXPECT_NE(refusal.find("ETH-USD: the feed refused it: "), std::string::npos) << refusal;
  EXPECT_EQ(FClient->FeedSymbol(), "BTC-USD");
  EXPECT_EQ(FClient->CurrentFeedStatus().State, TmrvFeedState::Live);
  const size_t before = FTickers.Symbols().size();
  ASSERT_TRUE(FSim.Control("price BTC-USD 45300.00"));
  EXPECT_GE(FTickers.WaitFor("BTC-USD", before, 3s), 0) << "BTC-USD stays live";
  EXPECT_EQ(FSim.CountLog({"\"event\":\"feed_open\""}), 1u);
}

TEST_P(SymbolSwitch, AUsdcProductGetsThePricesTheFeedCarriesUnderTheUsdProduct) {
  ASSERT_NO_FATAL_FAILURE(Login("BTC-USDC"));
  ASSERT_GE(FTickers.WaitFor("BTC-USDC", 0, 3s), 0) << FSim.Output();
  EXPECT_EQ(FClient->CurrentFeedStatus().State, TmrvFeedState::Live);
  EXPECT_EQ(FClient->CurrentFeedStatus().FeedAlias, "BTC-USD");
  EXPECT_EQ(FClient->CurrentFeedStatus().Ignored, 0u);
  // Switched to from another product as well, and back.
  FExchange->SwitchFeedSymbol("ETH-USD");
  const size_t before = FTickers.Symbols().size();
  ASSERT_GE(FTickers.WaitFor("ETH-USD", before, 3s), 0);
  EXPECT_EQ(FClient->CurrentFeedStatus().FeedAlias, "");
  FExchange->SwitchFeedSymbol("BTC-USDC");
  ASSERT_GE(FTickers.WaitFor("BTC-USDC", FTickers.Symbols().size(), 3s), 0);
  EXPECT_EQ(FClient->CurrentFeedStatus().FeedAlias, "BTC-USD");
}

TEST_P(SymbolSwitch, TheListingNamesOnlineAndOfflineProducts) {
  ASSERT_NO_FATAL_FAILURE(Login("BTC-USD"));
  const auto products = FExchange->ListProducts();
  ASSERT_TRUE(products);
  auto online = [&](const std::string &aId) -> std::optional<bool> {
    for (const TmrvListedProduct &p : *products)
      if (p.Id == aId)
        return p.Online;
    return std::nullopt;
  };
  EXPECT_EQ(online("BTC-USD"), true);
  EXPECT_EQ(online("BTC-USDC"), true);
  EXPECT_EQ(online("LTC-BTC"), false);
  // The product check of a switch tells the offline one and the unknown one apart.
  EXPECT_EQ(FExchange->ProductRules("LTC-BTC").Status, "offline");
  EXPECT_TRUE(FExchange->ProductRules("LTC-BTC").TradingDisabled);
  EXPECT_THROW(FExchange->ProductRules("NOPE-USD"), TmrvQuickDeskException);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SymbolSwitch,
                         ::testing::Values(TDialect{"Exchange", false},
                                           TDialect{"AdvancedTrade", true}),
                         [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
