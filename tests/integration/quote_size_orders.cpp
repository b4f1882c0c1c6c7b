// Sizes in the quote currency, on both dialects against the exchange simulator: a market order
// goes out as the amount itself at each dialect's decimals, a limit order as the base size the
// amount buys at its price, and an amount below the product's minimum never leaves the bar.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskOrderDraft.h"
#include "uQuickDeskOrderRules.h"

using namespace std::chrono_literals;

namespace {

enum class TDialect { Exchange, AdvancedTrade };

std::string DialectName(const ::testing::TestParamInfo<TDialect> &aInfo) {
  return aInfo.param == TDialect::Exchange ? "Exchange" : "AdvancedTrade";
}

class QuoteSizeOrders : public ::testing::TestWithParam<TDialect> {
protected:
  qdtest::TSimulator FSim{{"--ticker-rate", "0", "--price", "ETH-USD=2500.25"}};
  std::unique_ptr<TmrvCoinbase> FExchangeClient;
  std::unique_ptr<TmrvCoinbaseAdvanced> FAdvancedClient;
  TmrvExchange *FExchange = nullptr;
  TmrvProductRules FRules;

  void SetUp() override {
    if (GetParam() == TDialect::Exchange) {
      FExchangeClient = std::make_unique<TmrvCoinbase>();
      TmrvWSAPI_Coinbase &feed = FExchangeClient->Client();
      feed.FeedURL = feed.SandBoxFeedURL = FSim.FeedURL;
      feed.RestURL = feed.SandBoxRestURL = FSim.RestURL;
      feed.RootCertFile = FSim.CAFile;
      FExchangeClient->GetWSClient().TLSOptions().RootCertFile = FSim.CAFile;
      FExchange = FExchangeClient.get();
      ASSERT_TRUE(
          FExchangeClient->Initialize("ETH-USD", FSim.Key, FSim.Secret, FSim.Passphrase, false));
    } else {
      FAdvancedClient = std::make_unique<TmrvCoinbaseAdvanced>();
      FExchange = FAdvancedClient.get();
      TmrvCoinbaseAdvancedEndpoints endpoints{FSim.RestURL, FSim.AtFeedURL, FSim.CAFile};
      ASSERT_TRUE(FAdvancedClient->Initialize(
          "ETH-USD", {FSim.CdpKeyName, qdtest::ReadFile(FSim.CdpKeyFile)}, endpoints));
    }
    FRules = FExchange->ProductRules("ETH-USD");
    ASSERT_TRUE(FRules.Known);
  }

  bool Exchange() const { return GetParam() == TDialect::Exchange; }

  TmrvOrderDraft Draft(TmrvQuickDeskOrderType aType, const std::string &aSize,
                       long double aLimit = 0) {
    TmrvQuickDeskOrder o;
    o.SetOrderType(aType);
    o.SetSide(qdosBuy);
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(aLimit);
    return DraftOrder(o, "ETH-USD", aSize, "2500.25", FRules, {});
  }
};

} // namespace

TEST_P(QuoteSizeOrders, AMarketBuyOfDollarsGoesOutAsExactlyTheAmount) {
  const TmrvOrderDraft d = Draft(qdotMarket, "$500");
  ASSERT_TRUE(d.Send) << d.Refusal;
  const TmrvOrderAnswer a = FExchange->PlaceOrder(d.Request);
  ASSERT_EQ(a.State, TmrvOrderState::Accepted) << a.Message;
  // Exchange: ten decimals, as every amount it is sent; Advanced Trade: the quote increment's
  // decimals without trailing zeros.
  const std::string amount = Exchange() ? "\"funds\":\"500.0000000000\"" : "\"quote_size\":\"500\"";
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", amount}, 5s)) << FSim.Output();
  EXPECT_FALSE(
      FSim.WaitForLog({"\"order\":\"accepted\"", Exchange() ? "\"size\"" : "base_size"}, 100ms))
      << "a market order by amount carries no size";
}

TEST_P(QuoteSizeOrders, ALimitBuyOfDollarsBuysTheBaseSizeAtItsPrice) {
  const TmrvOrderDraft d = Draft(qdotLimit, "500 USD", 2500.25L);
  ASSERT_TRUE(d.Send) << d.Refusal;
  EXPECT_EQ(FormatFixed(d.Request.Size, 8), "0.19998000");
  const TmrvOrderAnswer a = FExchange->PlaceOrder(d.Request);
  ASSERT_EQ(a.State, TmrvOrderState::Accepted) << a.Message;
  const std::string size = Exchange() ? "\"size\":\"0.1999800000\"" : "\"base_size\":\"0.19998\"";
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", size}, 5s)) << FSim.Output();
}

TEST_P(QuoteSizeOrders, AnAmountBelowTheMinimumIsRefusedBeforeSending) {
  ASSERT_GT(FRules.MinMarketFunds, 0);
  const TmrvOrderDraft d = Draft(qdotMarket, "$0.5");
  EXPECT_FALSE(d.Send);
  EXPECT_NE(d.Refusal.find("below the minimum of ETH-USD, " + ShowNumber(FRules.MinMarketFunds, 2) +
                           " USD"),
            std::string::npos)
      << d.Refusal;
  // The simulator refuses such an amount itself: the bar's check is no stricter than the
  // exchange's rule.
  TmrvOrderRequest r;
  r.Kind = TmrvOrderKind::Market;
  r.Symbol = "ETH-USD";
  r.QuoteSize = 0.5L;
  r.ClientId = NewClientId();
  EXPECT_EQ(FExchange->PlaceOrder(r).State, TmrvOrderState::Refused);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, QuoteSizeOrders,
                         ::testing::Values(TDialect::Exchange, TDialect::AdvancedTrade),
                         DialectName);
