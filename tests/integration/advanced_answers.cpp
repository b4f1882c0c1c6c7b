// The Advanced Trade client against a local HTTPS server that holds a book of orders and
// answers as the exchange does, or with what a captive portal or a broken proxy sends: an
// order is accepted only when the exchange named it, "Cancel Orders" cancels every order that
// can still fill (OPEN, PENDING, QUEUED), and a cancel or list that is not understood fails.
#include "https_test_server.h"

#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mrvJSON.h"
#include "mrvJWT.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uQuickDeskOrderRules.h"

using namespace std::chrono_literals;

namespace {

// Goes to the signer together with the generated private key. The tests here never log in: SetUp
// hands the client its URL, CA file and signer directly.
const std::string kKeyName = "organizations/0b1c2d3e-org/apiKeys/9f8e7d6c-key";
const std::string kBrokerage = "/api/v3/brokerage";
const std::string kHtml = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";

// One order as the server's book stores it. The arguments are joined in without escaping, so they
// must hold no quote or backslash.
std::string Order(const std::string &aId, const std::string &aStatus,
                  const std::string &aClientId = {}, const std::string &aProduct = "BTC-USD") {
  return R"({"order_id":")" + aId + R"(","product_id":")" + aProduct + R"(","status":")" + aStatus +
         R"(","client_order_id":")" + aClientId + R"(","filled_size":"0"})";
}

// One server and one key pair serve the whole suite, while the client is new for each test. What a
// test changes on the server is the scenario file, and what it reads back are the requests
// recorded after its mark.
class AdvancedAnswers : public ::testing::Test {
protected:
  // The order matters: Scenario() dereferences Dir, and the key tool must have reported its keys
  // before SetUp reads sec1.pem from that directory.
  static void SetUpTestSuite() {
    Dir = new qdtest::TTempDir;
    qdtest::TChildProcess keygen;
    keygen.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/jwt/jwt_tool.py", "keygen",
                  Dir->Path().string()});
    ASSERT_TRUE(keygen.WaitForLine("KEYS", 60s)) << keygen.Output();
    Server = new qdtest::THttpsTestServer("order_list_server.py", {"--scenario", Scenario()});
  }
  static void TearDownTestSuite() {
    // The server goes first because its scenario file lies in the directory that Dir owns.
    delete Server;
    delete Dir;
    Server = nullptr;
    Dir = nullptr;
  }
  static std::string Scenario() { return (Dir->Path() / "scenario.json").string(); }

  void SetUp() override {
    // Empties the book and drops the canned answers a previous test left in the shared file.
    SetBook({});
    TmrvHTTP_API_CoinbaseAdvanced_Rest &rest = FClient.REST_API();
    rest.SetRestURL(Server->URL());
    rest.SetRootCertFile(Server->CAFile());
    rest.SetSigner(
        std::make_shared<TmrvJWTSigner>(kKeyName, qdtest::ReadFile(Dir->Path() / "sec1.pem")));
    // The shared server still holds the requests of earlier tests; those are skipped from here on.
    Seen = Server->Requests().size();
  }

  // The server's orders (newest first), its canned answers ("METHOD target" below the
  // brokerage path) and whether it refuses several statuses in one list.
  static void SetBook(const std::vector<std::string> &aOrders,
                      const std::vector<std::pair<std::string, std::string>> &aAnswers = {},
                      bool aRefuseStatuses = false) {
    std::string orders, answers;
    for (const std::string &o : aOrders)
      orders += (orders.empty() ? "" : ",") + o;
    for (const auto &[request, body] : aAnswers) {
      // The prefix goes in after the blank: "POST /orders" becomes the key "POST
      // /api/v3/brokerage/orders", answered with status 200. The body is escaped into a JSON
      // string, so HTML or cut JSON reaches the client unchanged without breaking the scenario
      // file.
      const size_t blank = request.find(' ');
      answers += std::string(answers.empty() ? "" : ",") + "\"" +
                 JSONEscape(request.substr(0, blank + 1) + kBrokerage + request.substr(blank + 1)) +
                 "\":[200,\"" + JSONEscape(body) + "\"]";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the caller sends its next request. Each call replaces the whole scenario: answers not passed
    // again are gone.
    std::ofstream(Scenario(), std::ios::binary | std::ios::trunc)
        << R"({"orders":[)" << orders << R"(],"answers":{)" << answers << R"(},"refuse_statuses":)"
        << (aRefuseStatuses ? "true" : "false") << "}";
  }
  std::vector<qdtest::TRecordedRequest> Requests() const {
    // Both iterators must come from the same vector, hence the local copy. Seen may not exceed its
    // size, which holds as long as the server only adds to its record.
    auto all = Server->Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(Seen), all.end()};
  }
  // The ids of the batch cancels of this test.
  std::vector<std::string> CancelledIds() const {
    std::vector<std::string> ids;
    for (const auto &request : Requests())
      if (request.Target == kBrokerage + "/orders/batch_cancel") {
        // Each batch is parsed on its own and its ids appended in the order sent. A body without
        // "order_ids" gives an empty list pointer and adds nothing.
        TmrvJSON body;
        body.Read(request.Body);
        const ImrvObjectJSON list = body.Node("order_ids");
        for (int i = 0; list && i < list->Count(); ++i)
          ids.push_back(list->Item(i)->Value());
      }
    return ids;
  }

  static TmrvOrderRequest Limit() {
    TmrvOrderRequest r;
    r.Kind = TmrvOrderKind::Limit;
    r.Symbol = "BTC-USD";
    r.Size = 0.01L;
    r.LimitPrice = 44000;
    // A fresh id per call, so a lookup can match only an order that the test put in the book under
    // this very id.
    r.ClientId = NewClientId();
    return r;
  }

  static inline qdtest::TTempDir *Dir = nullptr;
  static inline qdtest::THttpsTestServer *Server = nullptr;
  // How many recorded requests came before the part under test. A test that checks several cases
  // moves it forward itself.
  size_t Seen = 0;
  TmrvCoinbaseAdvanced FClient;
};

} // namespace

TEST_F(AdvancedAnswers, AnOrderAnswerThatDoesNotNameTheOrderIsLookedUpByItsClientId) {
  struct Case {
    const char *Name;
    std::string Body;
  } cases[] = {
      {"an HTML page", kHtml},
      {"success without the order", R"({"success":true})"},
      {"another JSON", R"({"ok":true})"},
      {"a cut answer", R"({"success":true,"success_response":{"order_id":)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const TmrvOrderRequest r = Limit();
    // Only the POST is canned. The lookup that follows is answered from the book, where the order
    // carries the request's client id.
    SetBook({Order("at-the-exchange", "OPEN", r.ClientId)}, {{"POST /orders", c.Body}});
    // Without this the count of two below would include the requests of the earlier cases.
    Seen = Server->Requests().size();
    const TmrvOrderAnswer answer = PlaceOrderAndResolve(FClient, r);
    EXPECT_EQ(answer.State, TmrvOrderState::Accepted) << answer.Message;
    EXPECT_EQ(answer.OrderId, "at-the-exchange");
    const auto requests = Requests();
    // Fatal, because the next lines index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    // rfind with position 0 looks at the start only, so 0 means the target begins with this
    // prefix, whatever query follows.
    EXPECT_EQ(requests[1].Target.rfind(kBrokerage + "/orders/historical/batch?", 0), 0u);
  }
  // The lookup's own answer not understood: unknown, never "not placed".
  const TmrvOrderRequest r = Limit();
  SetBook({}, {{"POST /orders", kHtml}, {"GET /orders/historical/batch", kHtml}});
  EXPECT_EQ(PlaceOrderAndResolve(FClient, r).State, TmrvOrderState::Unknown);
  // The same request, but now the list answer is no longer canned: an empty book that was read
  // properly proves that the order is not there.
  SetBook({}, {{"POST /orders", kHtml}});
  EXPECT_EQ(PlaceOrderAndResolve(FClient, r).State, TmrvOrderState::NotPlaced);
}

TEST_F(AdvancedAnswers, CancelOrdersCancelsEveryOrderThatCanStillFill) {
  // Three orders qualify; the filled one, the cancelled one and the one of another product must be
  // left alone.
  const std::vector<std::string> book = {
      Order("open", "OPEN"),           Order("pending", "PENDING"),
      Order("queued", "QUEUED"),       Order("filled", "FILLED"),
      Order("cancelled", "CANCELLED"), Order("other", "OPEN", "", "ETH-USD"),
  };
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "one status per request" : "the statuses in one request");
    // In the second pass the server refuses a list that names several statuses, and the client
    // must still end up with the same three orders.
    SetBook(book, {}, refuse);
    Seen = Server->Requests().size();
    auto cancelled = FClient.CancelOrders("BTC-USD");
    // The order of the ids is not under test; the expected list is alphabetical.
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, (std::vector<std::string>{"open", "pending", "queued"}));
    // Checks what went over the wire against the same list, so an id cannot be returned as
    // cancelled without having been sent.
    auto sent = CancelledIds();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"open", "pending", "queued"}));
    const auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    // The exact target and the count hold only when one list request can name all the statuses.
    if (!refuse) {
      EXPECT_EQ(requests[0].Target, kBrokerage +
                                        "/orders/historical/batch?product_ids=BTC-USD&order_"
                                        "status=OPEN&order_status=PENDING&order_status=QUEUED&"
                                        "limit=250");
      EXPECT_EQ(requests.size(), 2u); // one list, one cancel
    }
    // The re-read after a lost feed counts the same orders as working.
    const auto open = FClient.OpenOrders("BTC-USD");
    ASSERT_TRUE(open.has_value());
    // Still three after the cancel, since the book in the scenario file is not changed by it.
    EXPECT_EQ(open->size(), 3u);
  }
}

TEST_F(AdvancedAnswers, ACancelOrListThatIsNotUnderstoodIsAnError) {
  // Three ways to be unreadable: not JSON, JSON without the results, and JSON cut off in the
  // middle.
  for (const std::string &body :
       {kHtml, std::string(R"({"ok":true})"), std::string(R"({"results":)")}) {
    SCOPED_TRACE(body);
    SetBook({Order("open", "OPEN")}, {{"POST /orders/batch_cancel", body}});
    try {
      FClient.CancelOrders("BTC-USD");
      // Reached only if CancelOrders returned instead of throwing.
      ADD_FAILURE() << "taken as cancelled";
    } catch (const TmrvQuickDeskException &E) {
      EXPECT_STREQ(E.what(), "Cancel Orders: the exchange's answer was not understood; orders "
                             "may still be open");
    }
  }
  // More than one batch: one part not understood taints the whole.
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i)
    many.push_back(Order("o-" + std::to_string(i), "OPEN"));
  // The canned answer is bound to method and target, so every batch gets it.
  SetBook(many, {{"POST /orders/batch_cancel", kHtml}});
  EXPECT_THROW(FClient.CancelOrders("BTC-USD"), TmrvQuickDeskException);

  // A list that is not a list of orders, or longer than 20 pages of 250, is not read.
  SetBook({Order("open", "OPEN")}, {{"GET /orders/historical/batch", kHtml}});
  // Both calls depend on the list: without it there is no telling which orders are open or which
  // to cancel.
  EXPECT_THROW(FClient.OpenOrders("BTC-USD"), TmrvQuickDeskException);
  EXPECT_THROW(FClient.CancelOrders("BTC-USD"), TmrvQuickDeskException);
  many.clear();
  // 20 pages of 250 hold 5000 orders, so 5001 is the smallest book that does not fit.
  for (int i = 0; i < 5001; ++i)
    many.push_back(Order("o-" + std::to_string(i), "OPEN"));
  SetBook(many);
  try {
    FClient.OpenOrders("BTC-USD");
    ADD_FAILURE() << "a cut list was taken as complete";
  } catch (const TmrvQuickDeskException &E) {
    // Other failures throw the same type; the text shows that the page limit was the reason.
    EXPECT_NE(std::string(E.what()).find("after 20 pages"), std::string::npos) << E.what();
  }
}
