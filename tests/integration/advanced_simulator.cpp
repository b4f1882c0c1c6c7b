// The Advanced Trade REST client against the exchange simulator on loopback: its tokens pass
// the simulator's own verifier, and an order goes through create, list and cancel.
#include <gtest/gtest.h>

#include <string>

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvJSON.h"
#include "qdSimulator.h"

namespace {
using qdtest::ReadFile;

std::string Member(const std::string &aJSON, const char *aName) {
  TmrvJSON doc;
  doc.Read(aJSON);
  auto node = doc.Node(aName);
  return node ? node->Value() : "<absent>";
}

TmrvHTTPCoinbaseAdvancedOrder LimitBuy(long double aPrice, int aPriceDecimals) {
  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id("5b0c9f0e-7c1d-4f4e-9a57-3f1d2c3b4a59");
  order.SetProduct_id("BTC-USD");
  order.SetSide(coisBuy);
  order.SetConfiguration(caocLimitGTC);
  order.SetBase_size(0.001L);
  order.SetLimit_price(aPrice);
  order.SetSizeDecimals(8);
  order.SetPriceDecimals(aPriceDecimals);
  return order;
}

class AdvancedSimulator : public ::testing::Test {
protected:
  void SetUp() override {
    Rest.SetRootCertFile(Sim.CAFile);
    Rest.SetRestURL(Sim.RestURL);
    Rest.SetCoinbaseOptions({Sim.CdpKeyName, ReadFile(Sim.CdpKeyFile), {}});
  }

  qdtest::TSimulator Sim{{"--ticker-rate", "0", "--price", "BTC-USD=40000.00"}};
  TmrvHTTP_API_CoinbaseAdvanced_Rest Rest;
};

TEST_F(AdvancedSimulator, CreateListCancelRoundTrip) {
  EXPECT_LE(std::abs(Rest.SyncClock()), 2);
  EXPECT_NE(Rest.ListAllAccounts().find("\"currency\":\"USD\""), std::string::npos);

  const std::string created = Rest.CreateOrder(LimitBuy(30000.0L, 2));
  ASSERT_EQ(Member(created, "success"), "true") << created;
  const std::string id = Member(created, "order_id");
  EXPECT_NE(created.find(R"("limit_limit_gtc":{"base_size":"0.001","limit_price":"30000")"),
            std::string::npos)
      << created;

  const std::string open = Rest.ListOrders({"BTC-USD"}, {"OPEN"});
  EXPECT_NE(open.find("\"order_id\":\"" + id + "\""), std::string::npos) << open;

  const std::string cancelled = Rest.BatchCancel({id});
  EXPECT_NE(cancelled.find(R"("success":true)"), std::string::npos) << cancelled;
  EXPECT_NE(Rest.GetOrder(id).find(R"("status":"CANCELLED")"), std::string::npos);
  EXPECT_EQ(Rest.ListOrders({"BTC-USD"}, {"OPEN"}).find(id), std::string::npos);
}

TEST_F(AdvancedSimulator, RefusalsReachTheCaller) {
  // A price finer than the product's increment: success false, raised as a refusal.
  EXPECT_THROW(Rest.CreateOrder(LimitBuy(30000.005L, 3)), TmrvHTTPAPIRefusal);
  // A token for another key name: the simulator's 401.
  Rest.SetCoinbaseOptions({"organizations/x/apiKeys/y", ReadFile(Sim.CdpKeyFile), {}});
  EXPECT_THROW(Rest.ListAccounts(), TmrvHTTPException);
}

} // namespace
