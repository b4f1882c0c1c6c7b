// The Advanced Trade REST client against the exchange simulator on loopback: its tokens pass
// the simulator's own verifier (and spoilt ones do not), and an order goes through create,
// list and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvHTTP_Client.h"
#include "mrvJSON.h"
#include "mrvJWT.h"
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

TEST_F(AdvancedSimulator, EveryOperationIsTakenByTheSimulatorForExactlyItsRequest) {
  ASSERT_LE(std::abs(Rest.SyncClock()), 2);
  const std::string created = Rest.CreateOrder(LimitBuy(30000.0L, 2));
  const std::string id = Member(created, "order_id");
  ASSERT_NE(id, "<absent>") << created;
  TmrvJSON accounts;
  accounts.Read(Rest.ListAccounts());
  const ImrvObjectJSON list = accounts.Node("accounts");
  ASSERT_TRUE(list && list->Count() > 0);
  const std::string account = JSONMember(list->GetItem(0), "uuid");
  const std::string brokerage = "/api/v3/brokerage";
  struct TCase {
    std::string Name;
    std::function<std::string()> Call;
    std::string Method, Target, Auth;
  };
  const TCase cases[] = {
      {"accounts page", [&] { return Rest.ListAccounts(250); }, "GET", "/accounts?limit=250", "ok"},
      {"account", [&] { return Rest.GetAccount(account); }, "GET", "/accounts/" + account, "ok"},
      {"product", [&] { return Rest.GetProduct("BTC-USD", true); }, "GET",
       "/products/BTC-USD?get_tradability_status=true", "ok"},
      {"public product", [&] { return Rest.GetPublicProduct("BTC-USD"); }, "GET",
       "/market/products/BTC-USD", "public"},
      {"best bid/ask",
       [&] {
         return Rest.GetBestBidAsk({"BTC-USD", "ETH-USD"});
       },
       "GET", "/best_bid_ask?product_ids=BTC-USD&product_ids=ETH-USD", "ok"},
      {"preview order", [&] { return Rest.PreviewOrder(LimitBuy(30000.0L, 2)); }, "POST",
       "/orders/preview", "ok"},
      {"list orders", [&] { return Rest.ListOrders({"BTC-USD"}, {"OPEN"}, 10); }, "GET",
       "/orders/historical/batch?product_ids=BTC-USD&order_status=OPEN&limit=10", "ok"},
      {"get order", [&] { return Rest.GetOrder(id); }, "GET", "/orders/historical/" + id, "ok"},
      {"fills", [&] { return Rest.ListFills({id}, {"BTC-USD"}); }, "GET",
       "/orders/historical/fills?order_ids=" + id + "&product_ids=BTC-USD", "ok"},
      {"batch cancel", [&] { return Rest.BatchCancel({id}); }, "POST", "/orders/batch_cancel",
       "ok"},
      {"server time", [&] { return Rest.GetServerTime(); }, "GET", "/time", "public"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // The simulator's log line of this request: method, path with query, its verdict on the
    // token ("ok": signature, key, issuer, time window and uri all right) and the status.
    const std::vector<std::string> line = {"\"event\":\"rest\"", "\"method\":\"" + c.Method + "\"",
                                           "\"path\":\"" + brokerage + c.Target + "\"",
                                           "\"auth\":\"" + c.Auth + "\"", "\"status\":200"};
    const size_t before = Sim.CountLog(line);
    const std::string answer = c.Call();
    EXPECT_NE(answer.find('{'), std::string::npos) << answer;
    EXPECT_EQ(Sim.CountLog(line), before + 1) << Sim.Output();
  }
}

TEST_F(AdvancedSimulator, TokensOfOurSignerThatAreSpoiltGetThe401) {
  const std::string host = Sim.RestURL.substr(Sim.RestURL.find("://") + 3);
  const std::string path = "/api/v3/brokerage/accounts";
  TmrvJWTSigner signer(Sim.CdpKeyName, ReadFile(Sim.CdpKeyFile));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string good = signer.RestToken("GET", host, path);
  // One character of the claims changed, the signature kept.
  std::string tampered = good;
  const size_t claims = tampered.find('.') + 5;
  tampered[claims] = tampered[claims] == 'A' ? 'B' : 'A';
  struct TCase {
    std::string Name, Token;
    int Status;
  } cases[] = {
      {"good", good, 200},
      {"tampered", tampered, 401},
      {"another uri", signer.RestToken("GET", host, "/api/v3/brokerage/orders"), 401},
      {"another method", signer.RestToken("POST", host, path), 401},
      {"expired", signer.Token(now - 300, TmrvJWTSigner::RestURI("GET", host, path)), 401},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TmrvIdHTTP http;
    http.TLSOptions().RootCertFile = Sim.CAFile;
    http.CustomHeaders().push_back("Authorization: Bearer " + c.Token);
    int status = 200;
    std::string body;
    try {
      body = http.Get(Sim.RestURL + path);
    } catch (const TmrvHTTPProtocolException &E) {
      status = E.ErrorCode();
      body = E.ErrorMessage();
    }
    EXPECT_EQ(status, c.Status) << body;
    if (c.Status == 401) {
      EXPECT_EQ(body, "Unauthorized");
    }
  }
}

} // namespace
