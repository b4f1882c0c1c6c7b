// The reads of fills against a local HTTPS server that pages them as each dialect does: every
// page back to the moment asked for and no further, a list that never ends reported after its
// bound, an answer that is no list of fills a failure, and on Advanced Trade the whole history of
// each order that filled since, so that a fill's order totals count what filled before too.
#include "https_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mrvJWT.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskPosition.h"

using namespace std::chrono_literals;

namespace {

const std::string kSecret =
    "dGhpcyBpcyBhIHNpeHR5LWZvdXIgYnl0ZSBzZWNyZXQgZm9yIHRoZSBxdWljayBkZXNrIHRlc3RzIC4uLi4uLg==";
// The moment asked for: 2024-01-15T10:30:00Z.
const auto kSince = std::chrono::system_clock::from_time_t(1705314600);

std::string ExchangeFill(int aTradeId, const std::string &aTime, const std::string &aSide = "buy") {
  return R"({"created_at":")" + aTime + R"(","trade_id":)" + std::to_string(aTradeId) +
         R"(,"product_id":"BTC-USD","order_id":"o)" + std::to_string(aTradeId) +
         R"(","liquidity":"T","price":"45000.00","size":"0.00100000","fee":"0.27","side":")" +
         aSide + R"(","settled":true})";
}

std::string AdvancedFill(const std::string &aTrade, const std::string &aOrder,
                         const std::string &aTime, const std::string &aSize,
                         const std::string &aPrice, const std::string &aFee) {
  return R"({"entry_id":"e)" + aTrade + R"(","trade_id":")" + aTrade + R"(","order_id":")" +
         aOrder + R"(","trade_time":")" + aTime + R"(","trade_type":"FILL","price":")" + aPrice +
         R"(","size":")" + aSize + R"(","commission":")" + aFee +
         R"(","product_id":"BTC-USD","liquidity_indicator":"TAKER","size_in_quote":false,)"
         R"("side":"BUY"})";
}

class AccountAnswers : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new qdtest::TTempDir;
    qdtest::TChildProcess keygen;
    keygen.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/jwt/jwt_tool.py", "keygen",
                  Dir->Path().string()});
    ASSERT_TRUE(keygen.WaitForLine("KEYS", 60s)) << keygen.Output();
    Server = new qdtest::THttpsTestServer("fills_server.py", {"--scenario", Scenario()});
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Dir;
    Server = nullptr;
    Dir = nullptr;
  }
  static std::string Scenario() { return (Dir->Path() / "scenario.json").string(); }
  static void SetScenario(const std::string &aJSON) {
    std::ofstream(Scenario(), std::ios::binary | std::ios::trunc) << aJSON;
  }

  void SetUp() override {
    TmrvWSAPI_Coinbase &feed = FExchange.Client();
    feed.RestURL = feed.SandBoxRestURL = Server->URL();
    feed.RootCertFile = Server->CAFile();
    feed.Coinbase().ApiKey = "key";
    feed.Coinbase().ApiSecret = kSecret;
    feed.Coinbase().Passphrase = "pass";
    TmrvHTTP_API_CoinbaseAdvanced_Rest &rest = FAdvanced.REST_API();
    rest.SetRestURL(Server->URL());
    rest.SetRootCertFile(Server->CAFile());
    rest.SetSigner(std::make_shared<TmrvJWTSigner>("organizations/org/apiKeys/key",
                                                   qdtest::ReadFile(Dir->Path() / "sec1.pem")));
    Seen = Server->Requests().size();
  }

  // The targets this test requested.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    const auto all = Server->Requests();
    for (size_t i = Seen; i < all.size(); ++i)
      targets.push_back(all[i].Target);
    return targets;
  }

  static inline qdtest::TTempDir *Dir = nullptr;
  static inline qdtest::THttpsTestServer *Server = nullptr;
  size_t Seen = 0;
  TmrvCoinbase FExchange;
  TmrvCoinbaseAdvanced FAdvanced;
};

std::string QuickDeskMessage(const std::function<void()> &aCall) {
  try {
    aCall();
  } catch (const TmrvQuickDeskException &e) {
    return e.what();
  }
  return "no TmrvQuickDeskException";
}

} // namespace

TEST_F(AccountAnswers, ExchangeFillsArePagedBackToTheMomentAndNoFurther) {
  // Newest first, two a page; the fourth is older than the moment, so the third page is not
  // asked for.
  SetScenario(R"({"page":2,"fills":[)" + ExchangeFill(5, "2024-01-15T10:31:00.5Z", "sell") + "," +
              ExchangeFill(4, "2024-01-15T10:30:30Z") + "," +
              ExchangeFill(3, "2024-01-15T10:30:00.9Z") + "," +
              ExchangeFill(2, "2024-01-15T10:29:59.999Z") + "," +
              ExchangeFill(1, "2024-01-15T10:00:00Z") + "]}");
  const auto fills = FExchange.Fills("BTC-USD", kSince);
  ASSERT_TRUE(fills);
  std::vector<std::string> keys;
  for (const TmrvExchangeFill &f : *fills)
    keys.push_back(f.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"3:o3", "4:o4", "5:o5"})) << "oldest first";
  EXPECT_EQ(fills->back().Side, TmrvOrderSide::Sell);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/fills?product_id=BTC-USD",
                                                 "/fills?product_id=BTC-USD&after=4"}));
}

TEST_F(AccountAnswers, AFillListThatNeverEndsOrIsNoListFailsAndIsNeverCut) {
  SetScenario(R"({"page":1,"endless":true,"fills":[)" + ExchangeFill(9, "2024-01-15T11:00:00Z") +
              "]}");
  EXPECT_EQ(QuickDeskMessage([&] { FExchange.Fills("BTC-USD", kSince); }),
            "The fills of BTC-USD were not read to their end: reading stopped after 20 pages");
  EXPECT_EQ(Targets().size(), static_cast<size_t>(kMaxFillPages));

  SetScenario(R"({"page":1,"endless":true,"at_fills":[)" +
              AdvancedFill("1", "A", "2024-01-15T11:00:00Z", "0.001", "45000", "0.27") + "]}");
  EXPECT_EQ(QuickDeskMessage([&] { FAdvanced.Fills("BTC-USD", kSince); }),
            "The fills of BTC-USD were not read to their end: reading stopped after 20 pages");

  SetScenario(R"({"html":true})");
  EXPECT_EQ(QuickDeskMessage([&] { FExchange.Fills("BTC-USD", kSince); }),
            "The fills of BTC-USD were not read: the exchange's answer was not the list of fills");
  EXPECT_EQ(QuickDeskMessage([&] { FAdvanced.Fills("BTC-USD", kSince); }),
            "The fills of BTC-USD were not read: the exchange's answer was not the list of fills");
}

TEST_F(AccountAnswers, AdvancedFillsCarryTheirOrdersTotalsCountingWhatFilledBeforeTheMoment) {
  // Order A filled 0.004 before the moment and 0.006 after it; order B once after it. One
  // fill a page, newest first.
  SetScenario(R"({"page":1,"at_fills":[)" +
              AdvancedFill("4", "B", "2024-01-15T10:31:00Z", "0.002", "45020", "0.5") + "," +
              AdvancedFill("3", "A", "2024-01-15T10:30:10Z", "0.006", "45010", "1.3503") + "," +
              AdvancedFill("2", "C", "2024-01-15T10:29:00Z", "0.1", "44000", "1") + "," +
              AdvancedFill("1", "A", "2024-01-15T10:20:00Z", "0.004", "45000", "0.9") + "]}");
  const auto fills = FAdvanced.Fills("BTC-USD", kSince);
  ASSERT_TRUE(fills);
  ASSERT_EQ(fills->size(), 2u);
  const TmrvExchangeFill &a = (*fills)[0], &b = (*fills)[1];
  EXPECT_EQ(a.Key, "A@0.01");
  EXPECT_EQ(a.Size, "0.006");
  EXPECT_EQ(a.OrderFilled, "0.01");
  EXPECT_EQ(a.OrderValue, "450.06");
  EXPECT_EQ(a.OrderFees, "2.2503");
  EXPECT_EQ(a.TradeId, "3");
  EXPECT_EQ(b.Key, "B@0.002");
  // Counted, only what filled since the moment counts.
  TmrvSessionPosition position;
  for (const TmrvExchangeFill &f : *fills)
    EXPECT_TRUE(position.AddExchangeFill(f));
  EXPECT_EQ(position.NetPosition().Text(), "0.008");
  EXPECT_EQ(position.CashFlow().Text(), "-361.9503");
  // The product's pages back to the moment (the third is older), then both orders' histories.
  const std::vector<std::string> targets = Targets();
  ASSERT_GE(targets.size(), 4u);
  const std::string path = "/api/v3/brokerage/orders/historical/fills?";
  EXPECT_EQ(targets[0], path + "product_ids=BTC-USD&limit=100");
  EXPECT_EQ(targets[1], path + "product_ids=BTC-USD&limit=100&cursor=1");
  EXPECT_EQ(targets[2], path + "product_ids=BTC-USD&limit=100&cursor=2");
  EXPECT_EQ(targets[3], path + "order_ids=B&order_ids=A&product_ids=BTC-USD&limit=100");
}
