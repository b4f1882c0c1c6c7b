// The bar's Advanced Trade client against the exchange simulator: an order found again by its
// client id, cancel of every product, and what a refused login is said to mean.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"

using namespace qdtest;

namespace {

class AdvancedClient : public ::testing::Test {
protected:
  TSimulator FSim{
      {"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--price", "ETH-USD=3000.00"}};
  TmrvCoinbaseAdvanced FClient;

  void SetUp() override {
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = FSim.RestURL;
    endpoints.FeedURL = FSim.AtFeedURL;
    endpoints.RootCertFile = FSim.CAFile;
    ASSERT_TRUE(
        FClient.Initialize("BTC-USD", {FSim.CdpKeyName, ReadFile(FSim.CdpKeyFile)}, endpoints));
  }

  TmrvOrderRequest Limit(const std::string &aSymbol, long double aPrice) {
    TmrvOrderRequest r;
    r.Kind = TmrvOrderKind::Limit;
    r.Symbol = aSymbol;
    r.Size = 0.01L;
    r.LimitPrice = aPrice;
    r.ClientId = NewClientOrderId();
    return r;
  }
};

} // namespace

TEST_F(AdvancedClient, AnOrderIsFoundAgainByItsClientId) {
  const TmrvOrderRequest request = Limit("BTC-USD", 44000);
  const TmrvOrderAnswer placed = FClient.PlaceOrder(request);
  ASSERT_EQ(placed.State, TmrvOrderState::Accepted) << placed.Message;
  ASSERT_FALSE(placed.OrderId.empty());

  const TmrvOrderAnswer found = FClient.LookupOrder(request.ClientId);
  EXPECT_EQ(found.State, TmrvOrderState::Accepted) << found.Message;
  EXPECT_EQ(found.OrderId, placed.OrderId);
  EXPECT_EQ(found.Status, "open");
  // A client id the exchange never saw: provably not placed.
  EXPECT_EQ(FClient.LookupOrder(NewClientOrderId()).State, TmrvOrderState::NotPlaced);
}

TEST_F(AdvancedClient, CancelOfEveryProductCancelsEachOpenOrder) {
  ASSERT_EQ(FClient.PlaceOrder(Limit("BTC-USD", 44000)).State, TmrvOrderState::Accepted);
  ASSERT_EQ(FClient.PlaceOrder(Limit("ETH-USD", 2900)).State, TmrvOrderState::Accepted);
  EXPECT_EQ(FClient.CancelOrders("ETH-USD").size(), 1u);
  ASSERT_EQ(FClient.PlaceOrder(Limit("ETH-USD", 2900)).State, TmrvOrderState::Accepted);
  EXPECT_EQ(FClient.CancelOrders("").size(), 2u);
  EXPECT_EQ(FClient.CancelOrders("").size(), 0u); // nothing left: no batch is sent
}

TEST(AdvancedLoginRefusal, SaysWhatTheKeyMostLikelyIs) {
  const std::string cdp = "organizations/o-1/apiKeys/k-1";
  struct TCase {
    std::string KeyName;
    int Status;
    std::string Part;
  } cases[] = {
      {"5f3d0c6a9b2e4f7183a6d9c0b1e2f3a4", 401, "Coinbase Exchange"},
      {"my-key", 401, "organizations/{org_id}/apiKeys/{key_id}"},
      {cdp, 401, "same CDP API key"},
      {cdp, 403, "View and"},
  };
  for (const TCase &c : cases) {
    const std::string text = AdvancedLoginRefusal(c.KeyName, c.Status, "Unauthorized");
    EXPECT_NE(text.find("Unauthorized"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Part), std::string::npos) << c.KeyName << ": " << text;
  }
}
