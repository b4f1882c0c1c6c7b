// The Coinbase REST client against a local HTTPS server that records each request and checks
// its signature the way the exchange does.
#include "integration/https_test_server.h"

#include "mrvHTTP_API_Coinbase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace {
using qdtest::ReadFile;

using namespace std::chrono;
using qdtest::THttpsTestServer;
using qdtest::TRecordedRequest;

using Rest = TmrvHTTP_API_Coinbase_Rest;

// A secret of 64 bytes (every value from 0x80 up, so bytes above 127 take part) and one of 48.
std::string Secret(size_t aBytes) {
  TmrvBytes bytes;
  // The cast keeps the low 8 bits: i = 42 gives 254 and i = 43 gives 1. Since 3 and 256 share no
  // factor, no byte repeats within the sizes used here. The result depends on the size alone, so
  // server and client get the same secret from separate calls.
  for (size_t i = 0; i < aBytes; ++i)
    bytes.push_back(static_cast<std::uint8_t>(0x80 + i * 3));
  return EncodeBase64(bytes);
}

constexpr const char *kKey = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
constexpr const char *kPassphrase = "s3cr3t-phrase";

TmrvDateTime At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  // The calendar value carries no zone of its own. What it becomes in a request depends on the
  // process time zone, which RunTable fixes before any row is called.
  return TmrvDateTime(local_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) +
                      minutes(mi) + seconds(s));
}

// A REST client aimed at the test server: production is 127.0.0.1, sandbox is localhost (the
// same server, told apart by the Host line).
std::unique_ptr<Rest> MakeClient(const THttpsTestServer &aServer, const std::string &aSecret) {
  auto rest = std::make_unique<Rest>();
  rest->SetRootCertFile(aServer.CAFile());
  rest->SetRestURL(aServer.URL());
  rest->SetSandBoxRestURL("https://localhost:" + std::to_string(aServer.Port()));
  TmrvHTTPCoinbase_Options options;
  options.ApiKey = kKey;
  // The secret is a parameter because it need not match the server's: passing one of another size
  // is how a test provokes a refused signature.
  options.ApiSecret = aSecret;
  options.Passphrase = kPassphrase;
  rest->SetCoinbaseOptions(options);
  return rest;
}

bool IsPublic(const TRecordedRequest &aRequest) {
  for (const std::string &line : aRequest.Lines) {
    // Twelve characters are enough for both prefixes, "CB-ACCESS-" with 10 and "CONTENT-TYPE" with
    // 12. Upper-casing makes the test independent of case, as header names are in HTTP, so a
    // credential line in any spelling is noticed. The inner cast is needed because toupper is
    // undefined for negative char values.
    std::string upper = line.substr(0, 12);
    for (char &c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("CB-ACCESS-", 0) == 0 || upper.rfind("CONTENT-TYPE", 0) == 0)
      return false;
  }
  return true;
}

// The content type and the four authentication lines, in this order, as the only such lines.
void ExpectSignedLines(const TRecordedRequest &aRequest) {
  // Collecting the names in the order of arrival lets one comparison cover order, spelling and
  // duplicates. The prefixes are matched with exact case here, so a line spelled "Content-Type"
  // would not be collected and the comparison would fail for the missing entry.
  std::vector<std::string> names;
  for (const std::string &line : aRequest.Lines)
    if (line.rfind("CB-ACCESS-", 0) == 0 || line.rfind("content-type", 0) == 0)
      names.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "CB-ACCESS-KEY", "CB-ACCESS-SIGN",
                                             "CB-ACCESS-TIMESTAMP", "CB-ACCESS-PASSPHRASE"}));
  EXPECT_EQ(aRequest.Header("content-type"), "application/json");
  EXPECT_EQ(aRequest.Header("CB-ACCESS-KEY"), kKey);
  EXPECT_EQ(aRequest.Header("CB-ACCESS-PASSPHRASE"), kPassphrase);
  // Sig is the server's own verdict on the signature, so the test does not have to compute one.
  EXPECT_EQ(aRequest.Sig, "ok");
}

// One row of a table: the call to make and the request it must produce. RunTable also builds the
// expected answer from Target, because the server echoes the target back.
struct Case {
  const char *Name;
  // The client is passed in at the call, so the tables can be built before any client or server
  // exists.
  std::function<std::string(Rest &)> Call;
  const char *Method;
  const char *Target;
  const char *Body; ///< exact body; "" for none
  // Selects which check RunTable applies: no credential lines at all, or the full signed set. It
  // stands last so that signed rows can leave it out.
  bool Public = false;
};

// Price comes before size here, while PlaceLimitOrder takes size first: Limit(coisSell, 50000,
// 0.25) against PlaceLimitOrder(coisSell, "BTC-USD", 0.5, 40000, ...). Swapped arguments would
// still compile. With cbtfNone the body has no time_in_force member.
TmrvHTTPCoinbaseOrder Limit(TmrvHTTPCoinbaseOrderSide aSide, long double aPrice, long double aSize,
                            TmrvHTTPCoinbaseTimeInForce aTimeInForce = cbtfNone) {
  TmrvHTTPCoinbaseOrder order;
  order.SetType(coioLimit);
  order.SetSide(aSide);
  order.SetProduct_id("BTC-USD");
  order.SetPrice(aPrice);
  order.SetSize(aSize);
  order.SetTimeInForce(aTimeInForce);
  return order;
}

std::vector<Case> OrderCases() {
  // These two orders differ only in time in force. The body for GTT carries cancel_after, the one
  // for GTC leaves it out although it was set.
  auto gtt = Limit(coisSell, 50000, 0.25, cbtfGTT);
  gtt.SetCancel_after("hour");
  auto gtcWithCancel = Limit(coisSell, 50000, 0.25, cbtfGTC);
  gtcWithCancel.SetCancel_after("hour");
  auto stp = Limit(coisBuy, 1, 2);
  stp.SetStp(stpCB);
  // A copy of the order above with a client id added, which shows that client_oid is written
  // before stp although it was set after it.
  auto stpAndOid = stp;
  stpAndOid.SetClient_oid("c0ffee00-0000-4000-8000-000000000001");
  auto fok = Limit(coisBuy, 3, 4, cbtfFOK);
  // Set to true on purpose: the expected FOK body has no post_only member at all, not even
  // "false".
  fok.SetPost_only(true);
  // A market order with every limit-only value filled in. Price, time in force and post_only must
  // all be missing from the body. No side is set either, so the "buy" in the expected text is the
  // default of the order type.
  TmrvHTTPCoinbaseOrder marketWithPrice;
  marketWithPrice.SetType(coioMarket);
  marketWithPrice.SetProduct_id("BTC-USD");
  marketWithPrice.SetPrice(123);
  marketWithPrice.SetSize(5);
  // With this size type the amount is written under another name: SetSize(5) becomes
  // "funds":"5.0000000000" and there is no "size" member.
  marketWithPrice.SetSizeType(csztUseFunds);
  marketWithPrice.SetTimeInForce(cbtfGTC);
  marketWithPrice.SetPost_only(true);
  // Fills nearly every optional member to fix their order in the body: client_oid, stp, stop,
  // stop_price, price, size, post_only. That order does not follow the order of the setter calls.
  auto stopLoss = Limit(coisSell, 29000, 1.5);
  stopLoss.SetStop(costLoss);
  stopLoss.SetStop_price(29500);
  stopLoss.SetStp(stpDC);
  stopLoss.SetClient_oid("x1");

  // The inner lambda holds its own copy of the order. The rows are called from RunTable after this
  // function has returned, when a reference to one of the local orders would dangle.
  auto place = [](TmrvHTTPCoinbaseOrder aOrder) {
    return [aOrder](Rest &r) { return r.PlaceNewOrder(aOrder); };
  };
  // Bodies are compared as exact text, so member order counts, amounts are strings with ten
  // decimals and post_only is the string "true" or "false". In PlaceStopOrder the stop price comes
  // before the limit price: 41000 goes to stop_price and 41500 to price.
  return {
      {"market buy by size",
       [](Rest &r) { return r.PlaceMarketOrder(coisBuy, "BTC-USD", 0.01, false); }, "POST",
       "/orders", R"({"type":"market","side":"buy","product_id":"BTC-USD","size":"0.0100000000"})"},
      {"limit sell",
       [](Rest &r) { return r.PlaceLimitOrder(coisSell, "BTC-USD", 0.5, 40000, cbtfNone, false); },
       "POST", "/orders",
       R"({"type":"limit","side":"sell","product_id":"BTC-USD","price":"40000.0000000000","size":"0.5000000000","post_only":"false"})"},
      {"stop entry buy",
       [](Rest &r) { return r.PlaceStopOrder(coisBuy, "BTC-USD", 0.1, 41000, 41500, costEntry); },
       "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","stop":"entry","stop_price":"41000.0000000000","price":"41500.0000000000","size":"0.1000000000","post_only":"false"})"},
      {"IOC has no post_only",
       [](Rest &r) { return r.PlaceLimitOrder(coisBuy, "ETH-USD", 1.5, 2000, cbtfIOC, true); },
       "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"ETH-USD","price":"2000.0000000000","size":"1.5000000000","time_in_force":"IOC"})"},
      {"GTC with post_only",
       [](Rest &r) { return r.PlaceLimitOrder(coisBuy, "BTC-USD", 1, 30000, cbtfGTC, true); },
       "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","price":"30000.0000000000","size":"1.0000000000","time_in_force":"GTC","post_only":"true"})"},
      {"GTT with cancel_after", place(gtt), "POST", "/orders",
       R"({"type":"limit","side":"sell","product_id":"BTC-USD","price":"50000.0000000000","size":"0.2500000000","time_in_force":"GTT","cancel_after":"hour","post_only":"false"})"},
      {"GTC drops cancel_after", place(gtcWithCancel), "POST", "/orders",
       R"({"type":"limit","side":"sell","product_id":"BTC-USD","price":"50000.0000000000","size":"0.2500000000","time_in_force":"GTC","post_only":"false"})"},
      {"stp cb", place(stp), "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","stp":"cb","price":"1.0000000000","size":"2.0000000000","post_only":"false"})"},
      {"stp after client_oid", place(stpAndOid), "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","client_oid":"c0ffee00-0000-4000-8000-000000000001","stp":"cb","price":"1.0000000000","size":"2.0000000000","post_only":"false"})"},
      {"FOK has no post_only", place(fok), "POST", "/orders",
       R"({"type":"limit","side":"buy","product_id":"BTC-USD","price":"3.0000000000","size":"4.0000000000","time_in_force":"FOK"})"},
      {"stop loss with everything", place(stopLoss), "POST", "/orders",
       R"({"type":"limit","side":"sell","product_id":"BTC-USD","client_oid":"x1","stp":"dc","stop":"loss","stop_price":"29500.0000000000","price":"29000.0000000000","size":"1.5000000000","post_only":"false"})"},
      {"market by funds",
       [](Rest &r) { return r.PlaceMarketOrder(coisSell, "BTC-USD", 100, true, "oid-1"); }, "POST",
       "/orders",
       R"({"type":"market","side":"sell","product_id":"BTC-USD","client_oid":"oid-1","funds":"100.0000000000"})"},
      {"market never writes price", place(marketWithPrice), "POST", "/orders",
       R"({"type":"market","side":"buy","product_id":"BTC-USD","funds":"5.0000000000"})"},
      {"CancelOrder", [](Rest &r) { return r.CancelOrder("ord-1"); }, "DELETE", "/orders/ord-1",
       ""},
      {"CancelOrdersClient", [](Rest &r) { return r.CancelOrdersClient("oid-1"); }, "DELETE",
       "/orders/client:oid-1", ""},
      {"CancelAllOrders", [](Rest &r) { return r.CancelAllOrders(); }, "DELETE", "/orders", ""},
      {"CancelProductOrders", [](Rest &r) { return r.CancelProductOrders("ETH-BTC"); }, "DELETE",
       "/orders?product_id=ETH-BTC", ""},
      {"GetOrder", [](Rest &r) { return r.GetOrder("ord-1"); }, "GET", "/orders/ord-1", ""},
      {"GetOrdersClient", [](Rest &r) { return r.GetOrdersClient("oid-1"); }, "GET",
       "/orders/client:oid-1", ""},
      {"ListOrders open+active",
       [](Rest &r) {
         // Each chosen status becomes a parameter of its own, so two statuses give
         // status=open&status=active.
         return r.ListOrders("BTC-USD", {cbosOpen, cboActive});
       },
       "GET", "/orders?product_id=BTC-USD&status=open&status=active", ""},
      {"ListOrders all",
       [](Rest &r) {
         // Choosing all three statuses collapses to the single status=all. An empty set, as in the
         // row after this one, writes no status parameter, and an empty product writes no
         // product_id.
         return r.ListOrders("BTC-USD", {cbosOpen, cbosPending, cboActive});
       },
       "GET", "/orders?product_id=BTC-USD&status=all", ""},
      {"ListOrders nothing", [](Rest &r) { return r.ListOrders("", {}); }, "GET", "/orders", ""},
      {"ListOrders pending", [](Rest &r) { return r.ListOrders("", {cbosPending}); }, "GET",
       "/orders?status=pending", ""},
  };
}

std::vector<Case> CatalogueCases() {
  // Rows ending in true are public and must go out unsigned. Empty arguments are not treated
  // alike: GetAccount("") still asks for "/accounts/" and an empty crypto address stays as
  // "crypto_address=", but an empty profile id drops its parameter. For transfers a limit of 100
  // is left out, while 25, 0 and even -1 are passed on unchanged. Transfer dates are epoch
  // seconds, liquidation dates the compact form 20210525T140000Z, and an unset date is omitted.
  return {
      {"ListAccounts", [](Rest &r) { return r.ListAccounts(); }, "GET", "/accounts", ""},
      {"GetCurrentExchangeLimits", [](Rest &r) { return r.GetCurrentExchangeLimits(); }, "GET",
       "/users/self/exchange-limits", ""},
      {"ListPaymentMethods", [](Rest &r) { return r.ListPaymentMethods(); }, "GET",
       "/payment-methods", ""},
      {"CoinbaseListAccounts", [](Rest &r) { return r.CoinbaseListAccounts(); }, "GET",
       "/coinbase-accounts", ""},
      {"GetFees", [](Rest &r) { return r.GetFees(); }, "GET", "/fees", ""},
      {"GetMarginAllWithdrawalPowers", [](Rest &r) { return r.GetMarginAllWithdrawalPowers(); },
       "GET", "/margin/withdrawal_power_all", ""},
      {"GetMarginExitPlan", [](Rest &r) { return r.GetMarginExitPlan(); }, "GET",
       "/margin/exit_plan", ""},
      {"GetMarginPositionRefreshAmounts",
       [](Rest &r) { return r.GetMarginPositionRefreshAmounts(); }, "GET",
       "/margin/position_refresh_amounts", ""},
      {"GetMarginStatus", [](Rest &r) { return r.GetMarginStatus(); }, "GET", "/margin/status", ""},
      {"GetOracle", [](Rest &r) { return r.GetOracle(); }, "GET", "/oracle", ""},
      {"GetAccount", [](Rest &r) { return r.GetAccount("acc-1"); }, "GET", "/accounts/acc-1", ""},
      {"GetAccount empty id", [](Rest &r) { return r.GetAccount(""); }, "GET", "/accounts/", ""},
      {"GetAccountHistory", [](Rest &r) { return r.GetAccountHistory("acc-1"); }, "GET",
       "/accounts/acc-1/ledger", ""},
      {"GetHolds", [](Rest &r) { return r.GetHolds("acc-1"); }, "GET", "/accounts/acc-1/holds", ""},
      {"GetDeposit", [](Rest &r) { return r.GetDeposit("tr-1"); }, "GET", "/transfers/tr-1", ""},
      {"GetWithdrawal", [](Rest &r) { return r.GetWithdrawal("tr-2"); }, "GET", "/transfers/tr-2",
       ""},
      {"GetReportStatus", [](Rest &r) { return r.GetReportStatus("rep-1"); }, "GET",
       "/reports/rep-1", ""},
      {"GetProfile", [](Rest &r) { return r.GetProfile("prof-1"); }, "GET", "/profiles/prof-1", ""},
      {"GetFillsByOrderId", [](Rest &r) { return r.GetFillsByOrderId("ord-1"); }, "GET",
       "/fills?order_id=ord-1", ""},
      {"GetFillsByProductId", [](Rest &r) { return r.GetFillsByProductId("BTC-USD"); }, "GET",
       "/fills?product_id=BTC-USD", ""},
      {"GetMarginProfileInformation",
       [](Rest &r) { return r.GetMarginProfileInformation("BTC-USD"); }, "GET",
       "/margin/profile_information?product_id=BTC-USD", ""},
      {"GetMarginBuyingPower", [](Rest &r) { return r.GetMarginBuyingPower("BTC-USD"); }, "GET",
       "/margin/buying_power?product_id=BTC-USD", ""},
      {"GetMarginWithdrawalPower", [](Rest &r) { return r.GetMarginWithdrawalPower("USD"); }, "GET",
       "/margin/withdrawal_power?currency=USD", ""},
      {"ListProfiles active", [](Rest &r) { return r.ListProfiles(true); }, "GET",
       "/profiles?active=true", ""},
      {"ListProfiles all", [](Rest &r) { return r.ListProfiles(false); }, "GET", "/profiles", ""},
      {"GetWithdrawalFeeEstimate",
       [](Rest &r) { return r.GetWithdrawalFeeEstimate("ETH", "0xAbC123"); }, "GET",
       "/withdrawals/fee-estimate?currency=ETH&crypto_address=0xAbC123", ""},
      {"GetWithdrawalFeeEstimate no address",
       [](Rest &r) { return r.GetWithdrawalFeeEstimate("BTC", ""); }, "GET",
       "/withdrawals/fee-estimate?currency=BTC&crypto_address=", ""},
      {"ListDeposits limit 100", [](Rest &r) { return r.ListDeposits("", {}, {}, 100); }, "GET",
       "/transfers?type=deposit", ""},
      {"ListDeposits limit 25", [](Rest &r) { return r.ListDeposits("", {}, {}, 25); }, "GET",
       "/transfers?type=deposit&limit=25", ""},
      {"ListDeposits limit 0", [](Rest &r) { return r.ListDeposits("", {}, {}, 0); }, "GET",
       "/transfers?type=deposit&limit=0", ""},
      {"ListDeposits limit -1", [](Rest &r) { return r.ListDeposits("", {}, {}, -1); }, "GET",
       "/transfers?type=deposit&limit=-1", ""},
      {"ListWithdrawals before",
       [](Rest &r) { return r.ListWithdrawals("prof-1", At(2021, 5, 25, 12), {}, 100); }, "GET",
       "/transfers?type=withdraw&profile_id=prof-1&before=1621944000", ""},
      {"ListWithdrawals everything",
       [](Rest &r) { return r.ListWithdrawals("prof-1", At(2021, 5, 25, 12), At(2021, 5, 1), 10); },
       "GET",
       "/transfers?type=withdraw&profile_id=prof-1&before=1621944000&after=1619827200&limit=10",
       ""},
      {"GetMarginListLiquidationHistory none",
       [](Rest &r) { return r.GetMarginListLiquidationHistory({}); }, "GET",
       "/margin/liquidation_history", ""},
      {"GetMarginListLiquidationHistory after",
       [](Rest &r) { return r.GetMarginListLiquidationHistory(At(2021, 5, 25, 14)); }, "GET",
       "/margin/liquidation_history?after=20210525T140000Z", ""},
      {"GetProducts", [](Rest &r) { return r.GetProducts(); }, "GET", "/products", "", true},
      {"GetSingleProduct", [](Rest &r) { return r.GetSingleProduct("BTC-USD"); }, "GET",
       "/products/BTC-USD", "", true},
      {"GetProductOrderBook", [](Rest &r) { return r.GetProductOrderBook("BTC-USD"); }, "GET",
       "/products/BTC-USD/book", "", true},
      {"GetProductTicker", [](Rest &r) { return r.GetProductTicker("BTC-USD"); }, "GET",
       "/products/BTC-USD/ticker", "", true},
      {"GetTrades", [](Rest &r) { return r.GetTrades("BTC-USD"); }, "GET",
       "/products/BTC-USD/trades", "", true},
      {"GetHistoricRates", [](Rest &r) { return r.GetHistoricRates("BTC-USD"); }, "GET",
       "/products/BTC-USD/candles", "", true},
      {"Get24hrStats", [](Rest &r) { return r.Get24hrStats("BTC-USD"); }, "GET",
       "/products/BTC-USD/stats", "", true},
      {"GetCurrencies", [](Rest &r) { return r.GetCurrencies(); }, "GET", "/currencies", "", true},
      {"GetCurrency", [](Rest &r) { return r.GetCurrency("BTC"); }, "GET", "/currencies/BTC", "",
       true},
      {"GetTime", [](Rest &r) { return r.GetTime(); }, "GET", "/time", "", true},
      {"DepositPaymentMethod", [](Rest &r) { return r.DepositPaymentMethod(10.5, "USD", "pm-1"); },
       "POST", "/deposits/payment-method",
       R"({"amount":"10.5000000000","currency":"USD","payment_method_id":"pm-1"})"},
      {"DepositCoinbase", [](Rest &r) { return r.DepositCoinbase(1, "BTC", "cb-1"); }, "POST",
       "/deposits/coinbase-account",
       R"({"amount":"1.0000000000","currency":"BTC","coinbase_account_id":"cb-1"})"},
      {"DepositGenerateAddress", [](Rest &r) { return r.DepositGenerateAddress("cb-1"); }, "POST",
       "/coinbase-accounts/cb-1/addresses", ""},
      {"WithdrawalPaymentMethod",
       [](Rest &r) { return r.WithdrawalPaymentMethod(20, "USD", "pm-2"); }, "POST",
       "/withdrawals/payment-method",
       R"({"amount":"20.0000000000","currency":"USD","payment_method_id":"pm-2"})"},
      {"WithdrawalCoinbase", [](Rest &r) { return r.WithdrawalCoinbase(0.5, "ETH", "cb-2"); },
       "POST", "/withdrawals/coinbase-account",
       R"({"amount":"0.5000000000","currency":"ETH","coinbase_account_id":"cb-2"})"},
      {"WithdrawalCrypto", [](Rest &r) { return r.WithdrawalCrypto(0.25, "BTC", "bc1qxyz"); },
       "POST", "/withdrawals/crypto",
       R"({"amount":"0.2500000000","currency":"BTC","crypto_address":"bc1qxyz"})"},
      {"CreateConversion", [](Rest &r) { return r.CreateConversion("USD", "USDC", 100); }, "POST",
       "/conversions", R"({"from":"USD","to":"USDC","amount":"100.0000000000"})"},
      {"CreateProfileTransfer",
       [](Rest &r) { return r.CreateProfileTransfer("p1", "p2", "USD", 5); }, "POST",
       "/profiles/transfer", R"({"from":"p1","to":"p2","currency":"USD","amount":"5.0000000000"})"},
      {"CreateReportFills",
       [](Rest &r) {
         // Reports use the compact date form as well, so At(2021, 5, 25, 12) reads
         // 20210525T120000Z. A fills report names a product_id where an account report names an
         // account_id.
         return r.CreateReportFills(At(2021, 5, 1), At(2021, 5, 25, 12), "BTC-USD", "pdf",
                                    "me@example.com");
       },
       "POST", "/reports",
       R"({"type":"fills","start_date":"20210501T000000Z","end_date":"20210525T120000Z","product_id":"BTC-USD","format":"pdf","email":"me@example.com"})"},
      {"CreateReportAccount without email",
       [](Rest &r) {
         // The empty email at the end removes the member from the body instead of sending an empty
         // string.
         return r.CreateReportAccount(At(2021, 5, 1), At(2021, 5, 25, 12), "acc-1", "csv", "");
       },
       "POST", "/reports",
       R"({"type":"account","start_date":"20210501T000000Z","end_date":"20210525T120000Z","account_id":"acc-1","format":"csv"})"},
  };
}

void RunTable(const std::vector<Case> &aCases) {
  // Fixes the zone for as long as the rows run, since their dates are expected in UTC. At(2021, 5,
  // 25, 12) then gives before=1621944000; in a zone one hour ahead of UTC the same wall time would
  // be 3600 lower.
  qdtest::TScopedTimeZone zone("UTC0");
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  // The server keeps its whole history, so this index marks the first request not yet checked.
  size_t seen = 0;
  for (const Case &c : aCases) {
    // Adds the row's name to any failure below; without it the report would not tell which row of
    // the table failed.
    SCOPED_TRACE(c.Name);
    const std::string answer = c.Call(*rest);
    auto requests = server.Requests();
    // One call must cause exactly one request, so a retry or an extra lookup fails here. It has to
    // be an ASSERT: the next line indexes the vector, and a missing request would put that index
    // out of range. A failure ends the whole table, as the later rows would be counted wrongly.
    ASSERT_EQ(requests.size(), seen + 1);
    const TRecordedRequest &request = requests[seen++];
    EXPECT_EQ(request.Method, c.Method);
    EXPECT_EQ(request.Target, c.Target);
    EXPECT_EQ(request.Body, c.Body);
    // The answer comes back exactly as the server sent it.
    EXPECT_EQ(answer, std::string(R"({"ok":true,"target":")") + c.Target + "\"}");
    // The client holds full credentials for public rows too, so this proves that it leaves them
    // out by endpoint and not because it has none.
    if (c.Public) {
      EXPECT_TRUE(IsPublic(request));
      EXPECT_EQ(request.Sig, "none");
    } else {
      ExpectSignedLines(request);
    }
  }
}

TEST(CoinbaseRest, OrderOperationsSendTheExpectedRequests) {
  // Amounts go out with "." and ten decimals even on a desktop whose numbers use ",".
  qdtest::TScopedLocale comma("de_DE.UTF-8");
  // The table is both built and sent under the comma locale. Formatting that follows the locale
  // would write 0,0100000000 where the rows expect 0.0100000000.
  RunTable(OrderCases());
}

TEST(CoinbaseRest, CatalogueOperationsSendTheExpectedRequests) {
  RunTable(CatalogueCases());
}

TEST(CoinbaseRest, TimestampHeaderIsThePrehashStart) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  // Both bounds are cut to whole seconds, the same unit as the header. They are inclusive because
  // a quick request starts and ends within one second, which makes before, stamp and after equal.
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  rest->ListAccounts();
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const auto request = server.Only();
  // The server checked the signature over the header's timestamp + "GET" + "/accounts".
  EXPECT_EQ(request.Sig, "ok");
  // A missing header becomes 0, which fails the lower bound with a readable message instead of
  // making stoll throw on empty text.
  const long long stamp = std::stoll(request.Header("CB-ACCESS-TIMESTAMP").value_or("0"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(CoinbaseRest, SignsWithA48ByteSecret) {
  // The key is padded to 64 zero-filled bytes, which HMAC does to a short key anyway: the
  // signature equals HMAC-SHA256 with the 48 bytes themselves, as the server computes it.
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(48));
  auto rest = MakeClient(server, Secret(48));
  rest->GetFees();
  EXPECT_EQ(server.Only().Sig, "ok");
  // 48 secret bytes plus 16 zero bytes make 64, the block size of SHA-256. A secret of 64 bytes
  // needs no padding, so its key is just the decoded secret.
  EXPECT_EQ(CoinbaseSigningKey(Secret(48)).size(), 64u);
  EXPECT_EQ(CoinbaseSigningKey(Secret(64)), DecodeBase64(Secret(64)));
}

TEST(CoinbaseRest, SandBoxIsChosenAtEveryRequest) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  const std::string port = std::to_string(server.Port());
  // The flag is changed through the reference returned by CoinbaseOptions, with no other call in
  // between, so the second request shows that the address is worked out anew each time and not
  // kept from the first.
  rest->CoinbaseOptions().SandBox = true;
  rest->ListAccounts();
  rest->CoinbaseOptions().SandBox = false;
  rest->ListAccounts();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both addresses end at the same server, so the Host line is the only sign of which one was
  // used.
  EXPECT_EQ(requests[0].Header("Host"), "localhost:" + port);
  EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1:" + port);
  EXPECT_EQ(requests[0].Sig, "ok");
  EXPECT_EQ(requests[1].Sig, "ok");
}

TEST(CoinbaseRest, DefaultEndpointsAreTheExchanges) {
  // No request is sent here; only the address text is compared, so the test needs no network.
  Rest rest;
  EXPECT_EQ(rest.BaseURL(), "https://api.exchange.coinbase.com");
  rest.CoinbaseOptions().SandBox = true;
  EXPECT_EQ(rest.BaseURL(), "https://api-public.sandbox.exchange.coinbase.com");
}

TEST(CoinbaseRest, ArgumentsCannotReachAnotherEndpoint) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  // These arguments contain the characters that give a URL its structure. Each one must arrive
  // percent-encoded inside the single segment or value it was passed for: "/" as %2F, "?" as %3F,
  // "=" as %3D, "#" as %23 and "&" as %26. Dots stay as they are, but without a plain slash next
  // to them they form no parent step.
  rest->GetOrder("x/../../accounts?all=1#frag");
  rest->CancelOrder("../orders");
  rest->ListOrders("BTC-USD&status=all", {cbosOpen});
  rest->GetSingleProduct("BTC-USD/../../accounts");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Target, "/orders/x%2F..%2F..%2Faccounts%3Fall%3D1%23frag");
  EXPECT_EQ(requests[1].Target, "/orders/..%2Forders");
  EXPECT_EQ(requests[1].Method, "DELETE");
  // The "&status=all" remains part of the product id, and the status that was really asked for
  // follows as a separate parameter.
  EXPECT_EQ(requests[2].Target, "/orders?product_id=BTC-USD%26status%3Dall&status=open");
  EXPECT_EQ(requests[3].Target, "/products/BTC-USD%2F..%2F..%2Faccounts");
  // What is signed is what is sent.
  EXPECT_EQ(requests[0].Sig, "ok");
  EXPECT_EQ(requests[1].Sig, "ok");
  // The fourth request is a product lookup, which is public and carries no signature, so only the
  // first three are checked.
  EXPECT_EQ(requests[2].Sig, "ok");
}

TEST(CoinbaseRest, ValuesCannotAddMembersToABody) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  // The client id tries to close its string and start a "funds" member. Its quotes must come out
  // as \" so that a JSON parser still reads one string, and the size stays the only amount in the
  // body.
  rest->PlaceMarketOrder(coisBuy, "{\"x\":1}", 1, false, "a\",\"funds\":\"9");
  EXPECT_EQ(
      server.Only().Body,
      R"({"type":"market","side":"buy","product_id":"{\"x\":1}","client_oid":"a\",\"funds\":\"9","size":"1.0000000000"})");
  EXPECT_EQ(server.Only().Sig, "ok");
}

TEST(CoinbaseRest, FailuresRaiseOrReachTheHandler) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  // A wrong secret: the server refuses the signature with 401 and a JSON reason.
  auto rest = MakeClient(server, Secret(48));
  // The message joins the status line and the reason taken from the JSON answer, with ". " between
  // them.
  const std::string expected = "HTTP/1.1 401 Unauthorized. invalid signature";
  // No handler is set yet, so the failure has to reach the caller as an exception. FAIL covers the
  // case where the call returns normally, which would otherwise skip both checks unnoticed.
  try {
    rest->CancelAllOrders();
    FAIL() << "no exception";
  } catch (const TmrvHTTPProtocolException &E) {
    EXPECT_EQ(E.what(), expected);
    EXPECT_EQ(E.ErrorCode(), 401);
  }
  std::vector<std::string> messages;
  // Once a handler is set, the same failure goes to it and the call returns an empty string
  // instead of throwing. The caller then learns the reason only through the handler.
  rest->OnHTTPAPIException = [&](TmrvHTTPAPI_client &, const std::exception &E) {
    messages.push_back(E.what());
  };
  EXPECT_EQ(rest->PlaceLimitOrder(coisBuy, "BTC-USD", 1, 2), "");
  EXPECT_EQ(rest->ListAccounts(), "");
  // One entry for each failed call, from a POST and a GET alike.
  EXPECT_EQ(messages, (std::vector<std::string>{expected, expected}));
}

TEST(CoinbaseRest, LogFollowsEnabledAndHidesCredentials) {
  THttpsTestServer server(qdtest::TServerCert::Trusted, Secret(64));
  auto rest = MakeClient(server, Secret(64));
  const auto first = server.Dir() / "first.log";
  const auto second = server.Dir() / "second.log";
  // The two values are the enabled flag and the file name. The four requests that follow each fall
  // into a different logging state, and the checks at the end tell from their targets which file
  // received them.
  rest->CoinbaseOptions().LogOptions = {true, first.string()};
  rest->ListAccounts();
  // A new name alone does not move a running log.
  rest->CoinbaseOptions().LogOptions.FileName = second.string();
  rest->PlaceMarketOrder(coisBuy, "BTC-USD", 0.01);
  EXPECT_FALSE(std::filesystem::exists(second));
  // Switching off and on again takes the new name.
  rest->CoinbaseOptions().LogOptions.Enabled = false;
  // Sent while logging is off, so "/time" must not turn up in the first log.
  rest->GetTime();
  rest->CoinbaseOptions().LogOptions.Enabled = true;
  rest->GetFees();

  const std::string log = ReadFile(first);
  EXPECT_NE(log.find("GET /accounts HTTP/1.1"), std::string::npos);
  EXPECT_NE(log.find("POST /orders HTTP/1.1"), std::string::npos);
  EXPECT_NE(log.find(R"("size":"0.0100000000")"), std::string::npos);
  EXPECT_EQ(log.find("/time"), std::string::npos);
  // The key, the passphrase and the secret must not appear anywhere in the text. The search for
  // "CB-ACCESS-SIGN: " below proves that header lines are logged at all; without it these checks
  // would also pass on a log that had no headers.
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find(kPassphrase), std::string::npos);
  EXPECT_EQ(log.find(Secret(64)), std::string::npos);
  EXPECT_NE(log.find("CB-ACCESS-SIGN: "), std::string::npos);
  // The client is still alive with logging on, so the entry must be on disk by the time GetFees
  // returns, not only when the client is destroyed.
  const std::string later = ReadFile(second);
  EXPECT_NE(later.find("GET /fees HTTP/1.1"), std::string::npos);
  EXPECT_EQ(later.find(kKey), std::string::npos);
}

} // namespace
