// The Advanced Trade REST client against a local HTTPS server that checks every bearer token
// with an independent verifier (python3-cryptography) and records each request.
#include "https_test_server.h"

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvJSON.h"
#include "mrvWebSocket_Helpers.h"

#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
using qdtest::ReadFile;

using namespace std::chrono_literals;
using qdtest::TRecordedRequest;

const std::string kKeyName = "organizations/0b1c2d3e-org/apiKeys/9f8e7d6c-key";
const std::string kBrokerage = "/api/v3/brokerage";

// The claims of a token, decoded without checking it (the server checks).
std::string Claims(const std::string &aToken) {
  const size_t first = aToken.find('.');
  std::string part = aToken.substr(first + 1, aToken.find('.', first + 1) - first - 1);
  for (char &c : part)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4 != 0)
    part += '=';
  const TmrvBytes raw = DecodeBase64(part);
  return std::string(raw.begin(), raw.end());
}

std::string Member(const std::string &aJSON, const char *aName) {
  TmrvJSON doc;
  doc.Read(aJSON);
  auto node = doc.Node(aName);
  return node ? node->Value() : "<absent>";
}

class AdvancedRest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Keys = new qdtest::TTempDir;
    qdtest::TChildProcess keygen;
    keygen.Start(
        {QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/jwt/jwt_tool.py", "keygen", KeyDir()});
    ASSERT_TRUE(keygen.WaitForLine("KEYS", 60s)) << keygen.Output();
    Server = new qdtest::THttpsTestServer(
        "advanced_trade_server.py",
        {"--jwt-key", KeyDir() + "/sec1.pub.pem", "--key-name", kKeyName, "--answers", Answers()});
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Keys;
    Server = nullptr;
    Keys = nullptr;
  }
  static std::string KeyDir() { return Keys->Path().string(); }
  static std::string Answers() { return (Keys->Path() / "answers.json").string(); }

  void SetUp() override {
    SetAnswers("{}");
    Seen = Server->Requests().size();
    Rest.SetRootCertFile(Server->CAFile());
    Rest.SetRestURL(Server->URL());
    Rest.SetCoinbaseOptions({kKeyName, ReadFile(Keys->Path() / "sec1.pem"), {}});
  }

  // Canned answers: "METHOD target-or-path" -> [status, body].
  static void SetAnswers(const std::string &aJSON) {
    std::ofstream(Answers(), std::ios::binary | std::ios::trunc) << aJSON;
  }
  struct TAnswer {
    std::string Request; // "METHOD target" below the brokerage path
    int Status;
    std::string Body;
  };
  static void SetAnswers(const std::vector<TAnswer> &aAnswers) {
    TmrvJSON doc;
    for (const TAnswer &a : aAnswers) {
      const size_t blank = a.Request.find(' ');
      const std::string key =
          a.Request.substr(0, blank + 1) + kBrokerage + a.Request.substr(blank + 1);
      doc.AddArray(JSONEscape(key),
                   "[" + std::to_string(a.Status) + ",\"" + JSONEscape(a.Body) + "\"]");
    }
    SetAnswers(doc.Text());
  }

  // Requests recorded since the test began.
  std::vector<TRecordedRequest> NewRequests() const {
    auto all = Server->Requests();
    return std::vector<TRecordedRequest>(all.begin() + static_cast<long>(Seen), all.end());
  }

  static qdtest::TTempDir *Keys;
  static qdtest::THttpsTestServer *Server;
  size_t Seen = 0;
  TmrvHTTP_API_CoinbaseAdvanced_Rest Rest;
};

qdtest::TTempDir *AdvancedRest::Keys = nullptr;
qdtest::THttpsTestServer *AdvancedRest::Server = nullptr;

TmrvHTTPCoinbaseAdvancedOrder LimitBuy() {
  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id("0a6f0c39-5d3d-4e0b-9c4b-7a1d2f3e4c5b");
  order.SetProduct_id("BTC-USD");
  order.SetSide(coisBuy);
  order.SetConfiguration(caocLimitGTC);
  order.SetBase_size(0.001L);
  order.SetLimit_price(60000.5L);
  order.SetSizeDecimals(8);
  order.SetPriceDecimals(2);
  return order;
}

struct TOperation {
  const char *Name;
  std::function<std::string(TmrvHTTP_API_CoinbaseAdvanced_Rest &)> Call;
  const char *Method;
  std::string Target; // path under the brokerage prefix, with the query
  std::string Body;
  bool Signed = true;
};

TEST_F(AdvancedRest, EveryOperationSendsItsRequestWithATokenForExactlyThatRequest) {
  const std::string order =
      R"({"client_order_id":"0a6f0c39-5d3d-4e0b-9c4b-7a1d2f3e4c5b","product_id":"BTC-USD",)"
      R"("side":"BUY","order_configuration":{"limit_limit_gtc":{"base_size":"0.001",)"
      R"("limit_price":"60000.5","post_only":false}}})";
  const std::string preview =
      R"({"product_id":"BTC-USD","side":"BUY","order_configuration":{"limit_limit_gtc":)"
      R"({"base_size":"0.001","limit_price":"60000.5","post_only":false}}})";
  const TOperation operations[] = {
      {"accounts", [](auto &r) { return r.ListAccounts(); }, "GET", "/accounts", ""},
      {"accounts page", [](auto &r) { return r.ListAccounts(250, "c+1"); }, "GET",
       "/accounts?limit=250&cursor=c%2B1", ""},
      {"account", [](auto &r) { return r.GetAccount("8bfc20d7-f7c6"); }, "GET",
       "/accounts/8bfc20d7-f7c6", ""},
      {"product", [](auto &r) { return r.GetProduct("BTC-USD"); }, "GET", "/products/BTC-USD", ""},
      {"product tradability", [](auto &r) { return r.GetProduct("BTC-USD", true); }, "GET",
       "/products/BTC-USD?get_tradability_status=true", ""},
      {"public product", [](auto &r) { return r.GetPublicProduct("BTC-USD"); }, "GET",
       "/market/products/BTC-USD", "", false},
      {"best bid/ask",
       [](auto &r) {
         return r.GetBestBidAsk({"BTC-USD", "ETH-USD"});
       },
       "GET", "/best_bid_ask?product_ids=BTC-USD&product_ids=ETH-USD", ""},
      {"create order", [](auto &r) { return r.CreateOrder(LimitBuy()); }, "POST", "/orders", order},
      {"preview order", [](auto &r) { return r.PreviewOrder(LimitBuy()); }, "POST",
       "/orders/preview", preview},
      {"batch cancel",
       [](auto &r) {
         return r.BatchCancel({"id-1", "id-2"});
       },
       "POST", "/orders/batch_cancel", R"({"order_ids":["id-1","id-2"]})"},
      {"list orders",
       [](auto &r) {
         return r.ListOrders({"BTC-USD"}, {"OPEN", "PENDING"}, 50, "c2");
       },
       "GET",
       "/orders/historical/batch?product_ids=BTC-USD&order_status=OPEN&order_status=PENDING"
       "&limit=50&cursor=c2",
       ""},
      {"get order", [](auto &r) { return r.GetOrder("ff6e8dad-22c4"); }, "GET",
       "/orders/historical/ff6e8dad-22c4", ""},
      {"odd order id", [](auto &r) { return r.GetOrder("a/b?c"); }, "GET",
       "/orders/historical/a%2Fb%3Fc", ""},
      {"fills", [](auto &r) { return r.ListFills({"o-1"}, {"BTC-USD"}); }, "GET",
       "/orders/historical/fills?order_ids=o-1&product_ids=BTC-USD", ""},
      {"server time", [](auto &r) { return r.GetServerTime(); }, "GET", "/time", "", false},
  };
  for (const TOperation &op : operations) {
    SCOPED_TRACE(op.Name);
    const size_t before = Server->Requests().size();
    const std::string answer = op.Call(Rest);
    // The default answer echoes the target: the answer comes back unchanged.
    EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
    const auto all = Server->Requests();
    ASSERT_EQ(all.size(), before + 1);
    const TRecordedRequest &r = all.back();
    EXPECT_EQ(r.Method, op.Method);
    EXPECT_EQ(r.Target, kBrokerage + op.Target);
    EXPECT_EQ(r.Body, op.Body);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
    // "ok": the server verified signature, kid/sub, iss, the nbf/exp window and a uri equal to
    // this request's method, Host and path.
    EXPECT_EQ(r.Sig, op.Signed ? "ok" : "none");
  }
}

TEST_F(AdvancedRest, EveryOrderConfigurationGoesOutWithExactlyItsMembers) {
  using namespace std::chrono;
  const sys_seconds end = sys_days(year(2026) / 12 / 31) + hours(23) + minutes(59);
  struct TCase {
    TmrvCoinbaseAdvancedOrderConfiguration Configuration;
    TmrvHTTPCoinbaseOrderSide Side;
    bool UseQuote;
    const char *Expected;
  } cases[] = {
      {caocMarketIOC, coisSell, false, R"({"market_market_ioc":{"base_size":"0.5"}})"},
      {caocMarketIOC, coisBuy, true, R"({"market_market_ioc":{"quote_size":"25.1"}})"},
      {caocLimitGTC, coisBuy, false,
       R"({"limit_limit_gtc":{"base_size":"0.5","limit_price":"60000.25","post_only":true}})"},
      {caocLimitGTD, coisBuy, false,
       R"({"limit_limit_gtd":{"base_size":"0.5","limit_price":"60000.25",)"
       R"("end_time":"2026-12-31T23:59:00Z","post_only":true}})"},
      {caocLimitFOK, coisSell, false,
       R"({"limit_limit_fok":{"base_size":"0.5","limit_price":"60000.25"}})"},
      {caocSorLimitIOC, coisSell, false,
       R"({"sor_limit_ioc":{"base_size":"0.5","limit_price":"60000.25"}})"},
      {caocStopLimitGTC, coisSell, false,
       R"({"stop_limit_stop_limit_gtc":{"base_size":"0.5","limit_price":"60000.25",)"
       R"("stop_price":"61000","stop_direction":"STOP_DIRECTION_STOP_DOWN"}})"},
      {caocStopLimitGTD, coisBuy, false,
       R"({"stop_limit_stop_limit_gtd":{"base_size":"0.5","limit_price":"60000.25",)"
       R"("stop_price":"61000","end_time":"2026-12-31T23:59:00Z",)"
       R"("stop_direction":"STOP_DIRECTION_STOP_DOWN"}})"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(AdvancedTradeText(c.Configuration));
    TmrvHTTPCoinbaseAdvancedOrder order;
    order.SetClient_order_id("c-1");
    order.SetProduct_id("BTC-USD");
    order.SetSide(c.Side);
    order.SetConfiguration(c.Configuration);
    order.SetBase_size(0.5L);
    order.SetQuote_size(25.1L);
    order.SetUseQuoteSize(c.UseQuote);
    order.SetQuoteDecimals(2);
    order.SetLimit_price(60000.254L); // rounded to the two decimals of the price increment
    order.SetPriceDecimals(2);
    order.SetStop_price(61000);
    order.SetStop_direction(casdStopDown);
    order.SetEnd_time(end);
    order.SetPost_only(true);
    Rest.CreateOrder(order);
    const TRecordedRequest r = Server->Requests().back();
    EXPECT_EQ(r.Sig, "ok");
    EXPECT_EQ(r.Body, std::string(R"({"client_order_id":"c-1","product_id":"BTC-USD","side":")") +
                          (c.Side == coisBuy ? "BUY" : "SELL") + R"(","order_configuration":)" +
                          c.Expected + "}");
  }
}

TEST_F(AdvancedRest, AnswersAreJudgedBySuccessNotByDefaultFailureReasons) {
  const std::string accepted =
      R"({"success":true,"failure_reason":"UNKNOWN_FAILURE_REASON","order_id":"o-1",)"
      R"("success_response":{"order_id":"o-1","product_id":"BTC-USD","side":"BUY",)"
      R"("client_order_id":"c-1"}})";
  const std::string refused =
      R"({"success":false,"failure_reason":"UNKNOWN_FAILURE_REASON","order_id":"",)"
      R"("error_response":{"error":"INSUFFICIENT_FUND","message":"Insufficient balance in )"
      R"(source account","error_details":"","preview_failure_reason":"PREVIEW_INSUFFICIENT_FUND",)"
      R"("new_order_failure_reason":"INSUFFICIENT_FUND"}})";
  const std::string cancelled =
      R"({"results":[{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON",)"
      R"("order_id":"id-1"},{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON",)"
      R"("order_id":"id-2"}]})";
  const std::string partly =
      R"({"results":[{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON",)"
      R"("order_id":"id-1"},{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER",)"
      R"("order_id":"id-2"}]})";
  const std::string preview = R"({"success":false,"error_response":{"message":"",)"
                              R"("preview_failure_reason":"PREVIEW_INVALID_PRICE_PRECISION"}})";
  struct TCase {
    const char *Name;
    int Status;
    const char *Path;
    std::string Answer;
    std::function<std::string(TmrvHTTP_API_CoinbaseAdvanced_Rest &)> Call;
    std::string Refusal; // empty: accepted
  } cases[] = {
      {"order accepted", 200, "/orders", accepted,
       [](auto &r) { return r.CreateOrder(LimitBuy()); }, ""},
      {"order refused", 200, "/orders", refused, [](auto &r) { return r.CreateOrder(LimitBuy()); },
       "Insufficient balance in source account (INSUFFICIENT_FUND)"},
      {"order refused with 400", 400, "/orders", refused,
       [](auto &r) { return r.CreateOrder(LimitBuy()); },
       "Insufficient balance in source account (INSUFFICIENT_FUND)"},
      {"preview refused", 200, "/orders/preview", preview,
       [](auto &r) { return r.PreviewOrder(LimitBuy()); }, "PREVIEW_INVALID_PRICE_PRECISION"},
      {"all cancelled", 200, "/orders/batch_cancel", cancelled,
       [](auto &r) {
         return r.BatchCancel({"id-1", "id-2"});
       },
       ""},
      {"one not cancelled", 200, "/orders/batch_cancel", partly,
       [](auto &r) {
         return r.BatchCancel({"id-1", "id-2"});
       },
       "The exchange refused to cancel 1 of 2 orders: id-2 (UNKNOWN_CANCEL_ORDER)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    SetAnswers({{std::string("POST ") + c.Path, c.Status, c.Answer}});
    if (c.Refusal.empty()) {
      EXPECT_EQ(c.Call(Rest), c.Answer);
      continue;
    }
    try {
      c.Call(Rest);
      ADD_FAILURE() << "not raised";
    } catch (const TmrvHTTPAPIRefusal &E) {
      EXPECT_EQ(std::string(E.what()), c.Refusal);
      EXPECT_EQ(E.Answer(), c.Answer);
    }
    // With a handler the refusal goes there and the call returns empty text.
    std::string handled;
    Rest.OnHTTPAPIException = [&](TmrvHTTPAPI_client &, const std::exception &E) {
      handled = E.what();
    };
    EXPECT_EQ(c.Call(Rest), "");
    EXPECT_EQ(handled, c.Refusal);
    Rest.OnHTTPAPIException = nullptr;
  }
}

TEST_F(AdvancedRest, AccountPagesAreFollowedByCursorAndJoined) {
  SetAnswers({{"GET /accounts?limit=2", 200,
               R"({"accounts":[{"uuid":"a1"},{"uuid":"a2"}],"has_next":true,"cursor":"p2",)"
               R"("size":2})"},
              {"GET /accounts?limit=2&cursor=p2", 200,
               R"({"accounts":[{"uuid":"a3"}],"has_next":false,"cursor":"","size":1})"}});
  EXPECT_EQ(Rest.ListAllAccounts(2),
            R"({"accounts":[{"uuid":"a1"},{"uuid":"a2"},{"uuid":"a3"}],"has_next":false,)"
            R"("cursor":"","size":3})");
  const auto requests = NewRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto &r : requests)
    EXPECT_EQ(r.Sig, "ok");

  // A server whose cursor never moves on does not hold the caller.
  const std::string stuck = R"({"accounts":[],"has_next":true,"cursor":"p2"})";
  SetAnswers(
      {{"GET /accounts?limit=2", 200, stuck}, {"GET /accounts?limit=2&cursor=p2", 200, stuck}});
  EXPECT_THROW(Rest.ListAllAccounts(2), TmrvHTTPException);
}

TEST_F(AdvancedRest, ManyCancelsGoOutInBatchesWithOneAnswer) {
  SetAnswers(
      {{"POST /orders/batch_cancel", 200, R"({"results":[{"success":true,"order_id":"x"}]})"}});
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i)
    ids.push_back("id-" + std::to_string(i));
  EXPECT_EQ(Rest.BatchCancel(ids),
            R"({"results":[{"success":true,"order_id":"x"},{"success":true,"order_id":"x"},)"
            R"({"success":true,"order_id":"x"}]})");
  const auto requests = NewRequests();
  ASSERT_EQ(requests.size(), 3u);
  size_t at = 0;
  for (const size_t count : {50u, 50u, 20u}) {
    const std::vector<std::string> part(ids.begin() + static_cast<long>(at),
                                        ids.begin() + static_cast<long>(at + count));
    std::string expected = R"({"order_ids":[)";
    for (const std::string &id : part)
      expected += (expected.back() == '[' ? "\"" : ",\"") + id + "\"";
    EXPECT_EQ(requests[at / 50].Body, expected + "]}");
    EXPECT_EQ(requests[at / 50].Sig, "ok");
    at += count;
  }

  // A refusal anywhere in the batches is raised with the joined answer.
  SetAnswers({{"POST /orders/batch_cancel", 200,
               R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER",)"
               R"("order_id":"y"}]})"}});
  EXPECT_THROW(Rest.BatchCancel(ids), TmrvHTTPAPIRefusal);
}

TEST_F(AdvancedRest, NothingSignedGoesOutOverPlainHttpOrWithAnUnusableKey) {
  struct TCase {
    const char *Name;
    std::string URL, Key, Message;
  } cases[] = {
      {"http address", "http://127.0.0.1:" + std::to_string(Server->Port()),
       ReadFile(Keys->Path() / "sec1.pem"), "Signed requests go over https only"},
      {"damaged key", Server->URL(), "-----BEGIN EC PRIVATE KEY----- MHcCAQEE -----END",
       "line breaks lost"},
      {"exchange secret", Server->URL(),
       "Rg3bXmZ4q6kFJ1o9G7cQ2VxYw8Lr5NtHpEuKaDsCjOfMlIvTnWyZb0B3P4S6R7T8U9V0WxYz1A2B3C4D5E6F7g==",
       "Coinbase Exchange API secret"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TmrvHTTP_API_CoinbaseAdvanced_Rest rest;
    rest.SetRootCertFile(Server->CAFile());
    rest.SetRestURL(c.URL);
    rest.SetCoinbaseOptions({kKeyName, c.Key, {}});
    std::string handled;
    rest.OnHTTPAPIException = [&](TmrvHTTPAPI_client &, const std::exception &E) {
      handled = E.what();
    };
    EXPECT_EQ(rest.ListAccounts(), "");
    EXPECT_NE(handled.find(c.Message), std::string::npos) << handled;
    rest.OnHTTPAPIException = nullptr;
    EXPECT_THROW(rest.CreateOrder(LimitBuy()), std::exception);
  }
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(AdvancedRest, AServerThatRejectsTheTokenAnswers401AndTheClientRaisesIt) {
  // Signed with another key than the one the server knows.
  Rest.SetCoinbaseOptions({kKeyName, ReadFile(Keys->Path() / "pkcs8.pem"), {}});
  try {
    Rest.ListAccounts();
    ADD_FAILURE() << "not raised";
  } catch (const TmrvHTTPProtocolException &E) {
    EXPECT_EQ(E.ErrorCode(), 401);
    EXPECT_EQ(E.ErrorMessage(), "Unauthorized");
  }
  // The refusal is followed by one read of the server's clock (was the token's time the
  // reason?), which finds none here: the request is not sent again.
  const auto requests = NewRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Sig.rfind("bad:", 0), 0u) << requests[0].Sig;
  EXPECT_EQ(requests[1].Target, "/api/v3/brokerage/time");
  EXPECT_EQ(requests[1].Sig, "none");
}

TEST_F(AdvancedRest, ServerTimeSetsTheClockOffsetOfLaterTokens) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string server = std::to_string(now - 3600);
  SetAnswers(
      {{"GET /time", 200,
        R"({"iso":"x","epochSeconds":")" + server + R"(","epochMillis":")" + server + R"(000"})"}});
  const std::int64_t offset = Rest.SyncClock();
  EXPECT_GE(offset, -3602);
  EXPECT_LE(offset, -3598);
  EXPECT_EQ(Rest.Signer()->ClockOffset(), offset);
  // The server refuses it: by its own clock the token expired long ago.
  EXPECT_THROW(Rest.ListAccounts(), TmrvHTTPProtocolException);
  // After the refusal the clock is read once more; it says the same, so nothing is sent again.
  const auto requests = NewRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Sig, "none");
  EXPECT_EQ(requests[2].Target, "/api/v3/brokerage/time");
  const std::string auth = requests[1].Header("Authorization").value_or("");
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u);
  const long long nbf = std::stoll(Member(Claims(auth.substr(7)), "nbf"));
  EXPECT_GE(nbf, now - 3600 - 2);
  EXPECT_LE(nbf, now - 3600 + 30);
  EXPECT_NE(requests[1].Sig.find("outside nbf/exp"), std::string::npos) << requests[1].Sig;
}

TEST_F(AdvancedRest, TheRequestLogMasksTheBearerToken) {
  const std::string log = (Keys->Path() / "rest.log").string();
  auto options = Rest.CoinbaseOptions();
  options.LogOptions = {true, log};
  Rest.SetCoinbaseOptions(options);
  Rest.CreateOrder(LimitBuy());
  const std::string text = ReadFile(log);
  const std::string auth = Server->Requests().back().Header("Authorization").value_or("");
  ASSERT_FALSE(auth.empty());
  EXPECT_NE(text.find("Authorization: ********"), std::string::npos) << text;
  EXPECT_EQ(text.find(auth.substr(7, 40)), std::string::npos);
  EXPECT_NE(text.find("limit_limit_gtc"), std::string::npos); // the body is logged
}

} // namespace
