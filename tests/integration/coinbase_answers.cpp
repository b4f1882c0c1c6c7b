// The Coinbase Exchange client against a local HTTPS server that holds a book of orders and
// answers as the exchange does, or with what a captive portal or a broken proxy sends: an
// order is accepted only when the exchange named it, a cancel counts only when its answer is
// the list of ids, and the re-read of the working orders reads every page or fails.
#include "https_test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mrvJSON.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskOrderRules.h"

namespace {

const std::string kSecret =
    "dGhpcyBpcyBhIHNpeHR5LWZvdXIgYnl0ZSBzZWNyZXQgZm9yIHRoZSBxdWljayBkZXNrIHRlc3RzIC4uLi4uLg==";
const std::string kHtml = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";

// One Exchange order of the server's book.
std::string Order(const std::string &aId, const std::string &aStatus,
                  const std::string &aClientId = {}, const std::string &aProduct = "BTC-USD") {
  std::string text = R"({"id":")" + aId + R"(","product_id":")" + aProduct + R"(","status":")" +
                     aStatus + R"(","filled_size":"0.00000000")";
  if (!aClientId.empty())
    text += R"(,"client_oid":")" + aClientId + R"(")";
  return text + "}";
}

class CoinbaseAnswers : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new qdtest::TTempDir;
    Server = new qdtest::THttpsTestServer("order_list_server.py", {"--scenario", Scenario()});
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Dir;
    Server = nullptr;
    Dir = nullptr;
  }
  static std::string Scenario() { return (Dir->Path() / "scenario.json").string(); }

  void SetUp() override {
    SetBook({}, "{}");
    Seen = Server->Requests().size();
    TmrvWSAPI_Coinbase &feed = FClient.Client();
    feed.RestURL = feed.SandBoxRestURL = Server->URL();
    feed.RootCertFile = Server->CAFile();
    feed.Coinbase().ApiKey = "key";
    feed.Coinbase().ApiSecret = kSecret;
    feed.Coinbase().Passphrase = "pass";
  }

  // The server's orders (newest first) and its canned answers.
  static void SetBook(const std::vector<std::string> &aOrders, const std::string &aAnswers) {
    std::string orders;
    for (const std::string &o : aOrders)
      orders += (orders.empty() ? "" : ",") + o;
    std::ofstream(Scenario(), std::ios::binary | std::ios::trunc)
        << R"({"orders":[)" << orders << R"(],"answers":)" << aAnswers << "}";
  }
  // The requests of this test.
  std::vector<qdtest::TRecordedRequest> Requests() const {
    auto all = Server->Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(Seen), all.end()};
  }
  static TmrvOrderRequest Limit() {
    TmrvOrderRequest r;
    r.Kind = TmrvOrderKind::Limit;
    r.Symbol = "BTC-USD";
    r.Size = 0.01L;
    r.LimitPrice = 44000;
    r.ClientId = NewClientId();
    return r;
  }

  static inline qdtest::TTempDir *Dir = nullptr;
  static inline qdtest::THttpsTestServer *Server = nullptr;
  size_t Seen = 0;
  TmrvCoinbase FClient;
};

std::string Answer(const std::string &aKey, int aStatus, const std::string &aBody) {
  return R"({")" + aKey + R"(":[)" + std::to_string(aStatus) + ",\"" + JSONEscape(aBody) + "\"]}";
}

} // namespace

TEST_F(CoinbaseAnswers, AnOrderAnswerThatDoesNotNameTheOrderIsLookedUpByItsClientId) {
  struct Case {
    const char *Name;
    std::string Body;
  } cases[] = {
      {"an HTML page", kHtml},
      {"JSON without the order's id", R"({"message":"ok","status":"pending"})"},
      {"a JSON array", "[]"},
      {"a cut answer", R"({"id":"abc","status":)"},
      {"nothing", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const TmrvOrderRequest r = Limit();
    SetBook({Order("at-the-exchange", "open", r.ClientId)}, Answer("POST /orders", 200, c.Body));
    Seen = Server->Requests().size();
    EXPECT_EQ(FClient.PlaceOrder(r).State, TmrvOrderState::Unknown);
    const TmrvOrderAnswer answer = PlaceOrderAndResolve(FClient, r);
    EXPECT_EQ(answer.State, TmrvOrderState::Accepted) << answer.Message;
    EXPECT_EQ(answer.OrderId, "at-the-exchange");
    EXPECT_EQ(answer.Status, "open");
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Method, "POST");
    EXPECT_EQ(requests[2].Target, "/orders/client:" + r.ClientId);
  }
  // Not at the exchange: provably not placed; the lookup itself not understood: unknown.
  const TmrvOrderRequest r = Limit();
  SetBook({}, Answer("POST /orders", 200, kHtml));
  EXPECT_EQ(PlaceOrderAndResolve(FClient, r).State, TmrvOrderState::NotPlaced);
  SetBook({}, R"({"POST /orders":[200,"<html></html>"],"GET /orders/client:)" + r.ClientId +
                  R"(":[200,"<html></html>"]})");
  EXPECT_EQ(PlaceOrderAndResolve(FClient, r).State, TmrvOrderState::Unknown);
}

TEST_F(CoinbaseAnswers, ACancelAnswerThatIsNotTheListOfIdsIsAnError) {
  struct Case {
    const char *Name;
    std::string Body;
  } cases[] = {
      {"an HTML page", kHtml},
      {"a JSON object", R"({"message":"ok"})"},
      {"a list of something else", R"(["a",5])"},
      {"a cut list", R"(["a","b")"},
      {"nothing", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    SetBook({Order("a", "open")}, Answer("DELETE /orders", 200, c.Body));
    try {
      FClient.CancelOrders("BTC-USD");
      ADD_FAILURE() << "taken as cancelled";
    } catch (const TmrvQuickDeskException &E) {
      EXPECT_STREQ(E.what(), "Cancel Orders: the exchange's answer was not understood; orders "
                             "may still be open");
    }
  }
  SetBook({Order("a", "open"), Order("b", "pending"), Order("c", "done")}, "{}");
  EXPECT_EQ(FClient.CancelOrders("BTC-USD"), (std::vector<std::string>{"a", "b"}));
  SetBook({}, "{}");
  EXPECT_TRUE(FClient.CancelOrders("").empty());
}

TEST_F(CoinbaseAnswers, ARestingOrderSurvivesAReReadWithManyNewerOrders) {
  struct Case {
    const char *Name;
    int Newer;
    const char *Status;
    size_t Requests; ///< pages of 100, plus the empty page that ends the list
  } cases[] = {
      {"1000 newer filled orders", 1000, "done", 2},
      {"1100 newer open orders", 1100, "open", 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> book;
    for (int i = 0; i < c.Newer; ++i)
      book.push_back(Order("newer-" + std::to_string(i), c.Status));
    book.push_back(Order("resting", "open"));
    SetBook(book, "{}");
    Seen = Server->Requests().size();
    const auto open = FClient.OpenOrders("BTC-USD");
    ASSERT_TRUE(open.has_value());
    const size_t expected = std::string(c.Status) == "open" ? size_t(c.Newer) + 1 : 1;
    ASSERT_EQ(open->size(), expected);
    EXPECT_EQ(open->back().OrderId, "resting");
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), c.Requests);
    // Only working orders are asked for (no status: the exchange's default), page by page.
    EXPECT_EQ(requests[0].Target, "/orders?product_id=BTC-USD");
    if (c.Requests > 2) {
      EXPECT_EQ(requests[1].Target, "/orders?product_id=BTC-USD&after=newer-99");
    }
    for (const auto &request : requests)
      EXPECT_EQ(request.Target.find("status="), std::string::npos) << request.Target;
  }
}

TEST_F(CoinbaseAnswers, AReReadThatCannotReachItsEndFailsAndForgetsNothing) {
  // More pages than the bound: said so, never a shorter list.
  std::vector<std::string> book;
  for (int i = 0; i < 2100; ++i)
    book.push_back(Order("o-" + std::to_string(i), "open"));
  SetBook(book, "{}");
  Seen = Server->Requests().size();
  try {
    FClient.OpenOrders("BTC-USD");
    ADD_FAILURE() << "a cut list was taken as complete";
  } catch (const TmrvQuickDeskException &E) {
    EXPECT_NE(std::string(E.what()).find("after 20 pages"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Requests().size(), 20u);
  // A page that is not a list of orders.
  SetBook({Order("a", "open")}, Answer("GET /orders", 200, kHtml));
  EXPECT_THROW(FClient.OpenOrders("BTC-USD"), TmrvQuickDeskException);
}
