/*
 * Builds Coinbase REST requests and returns the transport's answer as text, without parsing it
 * here. A signed call composes a path, with the query already inside it, and for a POST a JSON
 * body; DoPrivateGet, DoPrivatePost and DoPrivateDelete then refuse an address that is not https,
 * sign the request and hand the same path and body to the matching DoHTTP method. Market-data
 * calls skip those steps and go straight to DoHTTPGet without headers. The signature covers the
 * exact text sent, so nothing may change a path or body between signing and sending. Amounts
 * travel as fixed ten-decimal strings, and credentials are read from FCoinbaseOptions at each
 * signing.
 */
#include "mrvHTTP_API_Coinbase.h"

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"

#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

// Ten decimals are always written, so 0.5 becomes "0.5000000000" and no amount appears in exponent
// form. Digits beyond the tenth decimal are rounded half away from zero: 0.00000000004 becomes
// "0.0000000000". NaN and infinities come back as the words FormatFixed gives them, not as an
// error.
std::string FormatAmount(long double aValue) {
  return FormatFixed(aValue, 10);
}

// The result is placed in a JSON body as a quoted string, "true" rather than the bare literal
// true, because JSONObjectText quotes its values.
std::string BoolToText(bool aValue) {
  return aValue ? "true" : "false";
}

// Turns the Base64 secret into the 64-byte key that DoSignHeaders passes to the HMAC.
TmrvBytes CoinbaseSigningKey(std::string_view aApiSecret) {
  TmrvBytes key = DecodeBase64(aApiSecret);
  // 64 bytes is the block size of SHA-256. HMAC itself fills a shorter key with zeros up to that
  // size, so padding a 32-byte key with 32 zeros here leaves the signature unchanged. A longer key
  // is cut to its first 64 bytes, whereas HMAC would hash it first.
  key.resize(64, 0);
  return key;
}

// ---- Enumeration texts ----------------------------------------------------------------------

namespace {

// N is deduced from the table, so the bound follows when a text is added. The parameter is
// unsigned: a negative enumerator turns into a huge number, fails the test and gives an empty text
// instead of reading before the table.
template <size_t N> std::string TextOf(unsigned aValue, const char *const (&aTexts)[N]) {
  return aValue < N ? aTexts[aValue] : "";
}

} // namespace

// In this and the following overloads the enumerator's number is the index into the table, so the
// texts must stay in the order of the enumeration. Inserting an enumerator without its text shifts
// the ones after it and would send a wrong word in an order.
std::string CoinbaseText(TmrvHTTPCoinbaseOrderType aValue) {
  static const char *const texts[] = {"limit", "market"};
  return TextOf(aValue, texts);
}
std::string CoinbaseText(TmrvHTTPCoinbaseOrderSide aValue) {
  static const char *const texts[] = {"buy", "sell"};
  return TextOf(aValue, texts);
}
// ToJSON tests for costNone before it asks for this text, so an order without a stop has no "stop"
// member at all rather than an empty one.
std::string CoinbaseText(TmrvHTTPCoinbaseOrderStop aValue) {
  static const char *const texts[] = {"", "loss", "entry"};
  return TextOf(aValue, texts);
}
std::string CoinbaseText(TmrvHTTPCoinbaseTimeInForce aValue) {
  static const char *const texts[] = {"", "GTC", "GTT", "IOC", "FOK"};
  return TextOf(aValue, texts);
}
std::string CoinbaseText(TmrvHTTPCoinbaseSelfTradePrevention aValue) {
  static const char *const texts[] = {"", "dc", "co", "cn", "cb"};
  return TextOf(aValue, texts);
}
// Unlike the other texts, this one becomes a member name: a market order's amount is written under
// "size" or "funds".
std::string CoinbaseText(TmrvHTTPCoinbaseSizeType aValue) {
  static const char *const texts[] = {"", "size", "funds"};
  return TextOf(aValue, texts);
}

// ---- Request bodies -------------------------------------------------------------------------

namespace {

using TMembers = std::vector<std::pair<std::string, std::string>>;

// A compact JSON object of string members in the given order. Values are escaped and always
// quoted, so a value holding a quote, a brace or a bracket stays one string and cannot add
// members to an order.
std::string JSONObjectText(const TMembers &aMembers) {
  // The members are written in the order of the vector, and that text is both signed and sent. The
  // pair {"currency", "USD"} gives {"currency":"USD"}.
  TmrvJSON document;
  document.SetEscapeStrings(true);
  for (const auto &[name, value] : aMembers)
    document.AddPair(name, value)->SetQuoted(true);
  return document.Text();
}

} // namespace

// Members that do not apply are left out rather than sent empty. A limit buy of 0.5 BTC-USD at 100
// with no client id, stop or time in force, and post_only off, gives type "limit", side "buy",
// product_id "BTC-USD", price "100.0000000000", size "0.5000000000" and post_only "false", in that
// order.
std::string TmrvHTTPCoinbaseOrder::ToJSON() const {
  TMembers members;
  members.emplace_back("type", CoinbaseText(F_Type));
  members.emplace_back("side", CoinbaseText(FSide));
  members.emplace_back("product_id", FProduct_id);
  if (!FClient_oid.empty())
    members.emplace_back("client_oid", FClient_oid);
  if (FStp != stpNone)
    members.emplace_back("stp", CoinbaseText(FStp));
  // The stop and its price go together or not at all, so a stop price set while FStop is costNone
  // is not sent. This test stands before the split by order type and therefore applies to market
  // orders too.
  if (FStop != costNone) {
    members.emplace_back("stop", CoinbaseText(FStop));
    members.emplace_back("stop_price", FormatAmount(FStop_price));
  }
  // A limit order always names its amount "size"; FSizeType has no effect on it. Price, time in
  // force, cancel_after and post_only belong to this branch alone and are ignored for a market
  // order.
  if (F_Type == coioLimit) {
    members.emplace_back("price", FormatAmount(FPrice));
    members.emplace_back("size", FormatAmount(FSize));
    if (FTimeInForce != cbtfNone)
      members.emplace_back("time_in_force", CoinbaseText(FTimeInForce));
    // cancel_after is sent only with good-till-time; a value set together with another time in
    // force is silently left out.
    if (FTimeInForce == cbtfGTT && !FCancel_after.empty())
      members.emplace_back("cancel_after", FCancel_after);
    // Immediate-or-cancel and fill-or-kill orders never rest on the book, so the exchange
    // refuses post_only with them.
    if (FTimeInForce != cbtfIOC && FTimeInForce != cbtfFOK)
      members.emplace_back("post_only", BoolToText(FPost_only));
  } else if (F_Type == coioMarket) {
    // csztNone gives an empty member name; nothing in the system sends such an order.
    members.emplace_back(CoinbaseText(FSizeType), FormatAmount(FSize));
  }
  return JSONObjectText(members);
}

// ---- Signing and transport ------------------------------------------------------------------

void TmrvHTTP_API_Coinbase::ApplyLogSettings() {
  // The file name is taken only together with a change of Enabled, so a log that is running
  // does not move to another file in the middle of a session.
  if (FLog != FCoinbaseOptions.LogOptions.Enabled) {
    // The comparison is made only when a request is sent. With the log running, a new name is
    // taken up after Enabled is switched off, a request is made, and Enabled is switched on again
    // before the next one; switching off and on with no request in between leaves FLog equal to
    // Enabled and keeps the old name.
    FLogFileName = FCoinbaseOptions.LogOptions.FileName;
    FLog = FCoinbaseOptions.LogOptions.Enabled;
  }
}

// aQuery must already be encoded and carry no leading "?". Signed calls leave it empty because
// their query is part of aPath, and the public calls pass nullptr for the headers.
std::string TmrvHTTP_API_Coinbase::DoHTTPGet(const std::string &aPath, const std::string &aQuery,
                                             const TmrvHeaderLines *aHeaders) {
  ApplyLogSettings();
  std::string url = BaseURL() + aPath;
  if (!aQuery.empty())
    url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TmrvHTTP_API_Coinbase::DoHTTPPost(const std::string &aPath, const std::string &aBody,
                                              const TmrvHeaderLines *aHeaders) {
  // Log settings are applied before the request starts, so a change made since the previous
  // request already holds for this one.
  ApplyLogSettings();
  return Post(BaseURL() + aPath, aBody, aHeaders);
}

std::string TmrvHTTP_API_Coinbase::DoHTTPDelete(const std::string &aPath, const std::string &aQuery,
                                                const TmrvHeaderLines *aHeaders) {
  ApplyLogSettings();
  // As in DoHTTPGet, an empty query adds no "?", so the address ends exactly as the signed path
  // does.
  std::string url = BaseURL() + aPath;
  if (!aQuery.empty())
    url += "?" + aQuery;
  return Delete(url, aHeaders, {});
}

// Appends the four authentication headers to aHeaders and keeps what is already there. aPath must
// be the path as it will be sent, including "?" and the query but without the base address;
// aMethod must be the upper-case verb, and aBody is empty for GET and DELETE.
void TmrvHTTP_API_Coinbase::DoSignHeaders(const std::string &aMethod, const std::string &aPath,
                                          const std::string &aBody, TmrvHeaderLines &aHeaders) {
  // Straight from the system clock in UTC: the exchange accepts a signature only within a
  // short window around its own time.
  const std::string timestamp = GetUnixTimestampNow();
  // The key is derived anew for each request, so a secret changed in the options counts from the
  // next signed call.
  const TmrvBytes key = CoinbaseSigningKey(FCoinbaseOptions.ApiSecret);
  // The signed text is the four parts joined without separators: a GET of /orders at second
  // 1700000000 signs "1700000000GET/orders". For a POST the body follows directly after the path.
  const std::string signature = GetHMACSHA256(timestamp + aMethod + aPath + aBody, key, true);
  aHeaders.push_back("CB-ACCESS-KEY: " + FCoinbaseOptions.ApiKey);
  aHeaders.push_back("CB-ACCESS-SIGN: " + signature);
  // This must be the very timestamp that was signed. Reading the clock a second time could cross a
  // second boundary and make the header disagree with the signature.
  aHeaders.push_back("CB-ACCESS-TIMESTAMP: " + timestamp);
  aHeaders.push_back("CB-ACCESS-PASSPHRASE: " + FCoinbaseOptions.Passphrase);
}

// An empty result means the request may go ahead; otherwise it is the message to report. The
// private methods ask before DoSignHeaders, so with a refused address no credential header is even
// built. The public calls carry no credentials and do not ask.
std::string TmrvHTTP_API_Coinbase::PlainTextRefusal() const {
  if (IsHttpsURL(BaseURL()))
    return {};
  // Named as the settings file names it, so the user knows what to correct.
  return std::string("Credentials go over TLS only: the REST address (") +
         (FCoinbaseOptions.SandBox ? "SandboxRestURL" : "RestURL") + ") must start with https://";
}

// aPath carries its own query, if any. On a refusal nothing is sent, and what ReportFailure
// returns becomes the result of the call.
std::string TmrvHTTP_API_Coinbase::DoPrivateGet(const std::string &aPath) {
  if (std::string refusal = PlainTextRefusal(); !refusal.empty())
    return ReportFailure(TmrvHTTPException(refusal));
  TmrvHeaderLines headers = {"content-type: application/json"};
  DoSignHeaders("GET", aPath, {}, headers);
  // The query argument stays empty on purpose: a query passed there would be sent without being
  // covered by the signature.
  return DoHTTPGet(aPath, {}, &headers);
}

std::string TmrvHTTP_API_Coinbase::DoPrivatePost(const std::string &aPath,
                                                 const std::string &aBody) {
  if (std::string refusal = PlainTextRefusal(); !refusal.empty())
    return ReportFailure(TmrvHTTPException(refusal));
  TmrvHeaderLines headers = {"content-type: application/json"};
  // The same aBody is signed here and posted below. Formatting or building it again in between
  // could change a byte and invalidate the signature.
  DoSignHeaders("POST", aPath, aBody, headers);
  return DoHTTPPost(aPath, aBody, &headers);
}

std::string TmrvHTTP_API_Coinbase::DoPrivateDelete(const std::string &aPath) {
  if (std::string refusal = PlainTextRefusal(); !refusal.empty())
    return ReportFailure(TmrvHTTPException(refusal));
  TmrvHeaderLines headers = {"content-type: application/json"};
  // The empty third argument stands for the body: a DELETE signs only timestamp, method and path,
  // and what to cancel is told by the path and its query.
  DoSignHeaders("DELETE", aPath, {}, headers);
  return DoHTTPDelete(aPath, {}, &headers);
}

// ---- Orders ---------------------------------------------------------------------------------

namespace {

// One argument as a path segment or query value: percent-encoded, so an id holding "/", "?",
// "&" or "#" cannot reach another endpoint or add query items. Real ids, products and
// currencies are made of unreserved characters and pass unchanged.
std::string Arg(const std::string &aValue) {
  // Apply this once to each single value, never to a finished path, whose own "/" and "?" must
  // stay as they are. A value "a&b" becomes "a%26b".
  return PercentEncode(aValue);
}

// The zero value marks a date as not given. Dates before 1970 have a negative count and are
// treated the same way, so they are left out of a query instead of being sent.
bool Given(TmrvDateTime aValue) {
  return aValue.time_since_epoch().count() > 0;
}

} // namespace

// Every order-placing method of the class ends here, so this is the one place where an order
// becomes a request.
std::string TmrvHTTP_API_Coinbase_Rest::DoPlaceOrder(const TmrvHTTPCoinbaseOrder &aOrder) {
  return DoPrivatePost("/orders", aOrder.ToJSON());
}

std::string TmrvHTTP_API_Coinbase_Rest::PlaceNewOrder(const TmrvHTTPCoinbaseOrder &aOrder) {
  return DoPlaceOrder(aOrder);
}

std::string TmrvHTTP_API_Coinbase_Rest::PlaceMarketOrder(TmrvHTTPCoinbaseOrderSide aSide,
                                                         const std::string &aProductId,
                                                         long double aAmount, bool aUseFunds,
                                                         const std::string &aClient_oid) {
  // No price or time in force is set, since ToJSON writes neither for a market order.
  TmrvHTTPCoinbaseOrder order;
  order.SetType(coioMarket);
  order.SetSide(aSide);
  order.SetProduct_id(aProductId);
  order.SetSize(aAmount);
  // Decides what aAmount means: with aUseFunds an amount of 50 is sent as "funds":"50.0000000000",
  // without it as "size":"50.0000000000". This has to be set explicitly, because the size type
  // supplies the member's name.
  order.SetSizeType(aUseFunds ? csztUseFunds : csztUseSize);
  order.SetClient_oid(aClient_oid);
  return DoPlaceOrder(order);
}

std::string TmrvHTTP_API_Coinbase_Rest::PlaceLimitOrder(TmrvHTTPCoinbaseOrderSide aSide,
                                                        const std::string &aProductId,
                                                        long double aSize, long double aLimitPrice,
                                                        TmrvHTTPCoinbaseTimeInForce aTimeInForce,
                                                        bool aPostOnly,
                                                        const std::string &aClient_oid) {
  // aPostOnly reaches the exchange only if the time in force allows it; with immediate-or-cancel
  // or fill-or-kill, ToJSON drops it. An order that needs a cancel_after has no argument for it
  // here and is built by the caller for PlaceNewOrder.
  TmrvHTTPCoinbaseOrder order;
  order.SetType(coioLimit);
  order.SetSide(aSide);
  order.SetProduct_id(aProductId);
  order.SetSize(aSize);
  order.SetPrice(aLimitPrice);
  order.SetTimeInForce(aTimeInForce);
  order.SetPost_only(aPostOnly);
  order.SetClient_oid(aClient_oid);
  return DoPlaceOrder(order);
}

std::string TmrvHTTP_API_Coinbase_Rest::PlaceStopOrder(TmrvHTTPCoinbaseOrderSide aSide,
                                                       const std::string &aProductId,
                                                       long double aSize, long double aStopPrice,
                                                       long double aLimitPrice,
                                                       TmrvHTTPCoinbaseOrderStop aStop,
                                                       const std::string &aClient_oid) {
  // A stop order goes out as a limit order with a stop.
  TmrvHTTPCoinbaseOrder order;
  // Two prices are sent: with a stop of "loss", aStopPrice 90 and aLimitPrice 89, the body holds
  // stop_price "90.0000000000" and price "89.0000000000". If aStop is costNone, ToJSON leaves out
  // both stop and stop_price, and a plain limit order at aLimitPrice remains.
  order.SetType(coioLimit);
  order.SetSide(aSide);
  order.SetProduct_id(aProductId);
  order.SetSize(aSize);
  order.SetStop_price(aStopPrice);
  order.SetStop(aStop);
  order.SetPrice(aLimitPrice);
  order.SetClient_oid(aClient_oid);
  return DoPlaceOrder(order);
}

std::string TmrvHTTP_API_Coinbase_Rest::CancelOrder(const std::string &aOrderId) {
  return DoPrivateDelete("/orders/" + Arg(aOrderId));
}
std::string TmrvHTTP_API_Coinbase_Rest::CancelOrdersClient(const std::string &aClient_oid) {
  // The "client:" prefix tells the exchange that a client id follows instead of its own order id.
  // It stays outside Arg so that its colon is not encoded.
  return DoPrivateDelete("/orders/client:" + Arg(aClient_oid));
}
std::string TmrvHTTP_API_Coinbase_Rest::CancelAllOrders() {
  // Without a query there is no product filter, in contrast to CancelProductOrders.
  return DoPrivateDelete("/orders");
}
std::string TmrvHTTP_API_Coinbase_Rest::CancelProductOrders(const std::string &aProductId) {
  // The filter is written into the path so that DoSignHeaders signs it along with the rest.
  return DoPrivateDelete("/orders?product_id=" + Arg(aProductId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetOrder(const std::string &aOrderId) {
  return DoPrivateGet("/orders/" + Arg(aOrderId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetOrdersClient(const std::string &aClient_oid) {
  return DoPrivateGet("/orders/client:" + Arg(aClient_oid));
}

std::string TmrvHTTP_API_Coinbase_Rest::ListOrders(const std::string &aProductId,
                                                   TmrvHTTPCoinbaseOrderStatusSet aStatus) {
  std::vector<std::string> items;
  if (!aProductId.empty())
    items.push_back("product_id=" + Arg(aProductId));
  // All three states together are asked for with the single item "all". With none of them set, no
  // status item is added and the choice is left to the exchange. Open and pending alone give two
  // separate items, status=open and status=pending.
  if (aStatus.Contains(cbosOpen) && aStatus.Contains(cbosPending) && aStatus.Contains(cboActive)) {
    items.push_back("status=all");
  } else {
    if (aStatus.Contains(cbosOpen))
      items.push_back("status=open");
    if (aStatus.Contains(cbosPending))
      items.push_back("status=pending");
    if (aStatus.Contains(cboActive))
      items.push_back("status=active");
  }
  std::string path = "/orders";
  // Without any item the path stays "/orders", with no dangling "?" in the signed text.
  if (!items.empty())
    path += "?" + JoinQuery(items);
  return DoPrivateGet(path);
}

// Uses the same endpoint as ListOrders but never sends a status, so the exchange's default
// selection applies. aAfter is passed on as a paging position, and an empty one starts at the
// first page.
std::string TmrvHTTP_API_Coinbase_Rest::ListWorkingOrders(const std::string &aProductId,
                                                          const std::string &aAfter) {
  std::vector<std::string> items;
  if (!aProductId.empty())
    items.push_back("product_id=" + Arg(aProductId));
  if (!aAfter.empty())
    items.push_back("after=" + Arg(aAfter));
  std::string path = "/orders";
  if (!items.empty())
    path += "?" + JoinQuery(items);
  return DoPrivateGet(path);
}

std::string TmrvHTTP_API_Coinbase_Rest::ListFills(const std::string &aProductId,
                                                  const std::string &aAfter) {
  // product_id is always written, even when empty, so the optional item can be joined with "&"
  // without checking whether a query has begun.
  std::string path = "/fills?product_id=" + Arg(aProductId);
  if (!aAfter.empty())
    path += "&after=" + Arg(aAfter);
  return DoPrivateGet(path);
}

// ---- Signed GET -----------------------------------------------------------------------------

std::string TmrvHTTP_API_Coinbase_Rest::ListAccounts() {
  // The calls in this group differ only in their fixed path. Having no arguments, they need no
  // encoding.
  return DoPrivateGet("/accounts");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetCurrentExchangeLimits() {
  return DoPrivateGet("/users/self/exchange-limits");
}
std::string TmrvHTTP_API_Coinbase_Rest::ListPaymentMethods() {
  return DoPrivateGet("/payment-methods");
}
std::string TmrvHTTP_API_Coinbase_Rest::CoinbaseListAccounts() {
  return DoPrivateGet("/coinbase-accounts");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetFees() {
  return DoPrivateGet("/fees");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginAllWithdrawalPowers() {
  return DoPrivateGet("/margin/withdrawal_power_all");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginExitPlan() {
  return DoPrivateGet("/margin/exit_plan");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginPositionRefreshAmounts() {
  return DoPrivateGet("/margin/position_refresh_amounts");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginStatus() {
  return DoPrivateGet("/margin/status");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetOracle() {
  return DoPrivateGet("/oracle");
}

std::string TmrvHTTP_API_Coinbase_Rest::GetAccount(const std::string &aAccountId) {
  return DoPrivateGet("/accounts/" + Arg(aAccountId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetAccountHistory(const std::string &aAccountId) {
  return DoPrivateGet("/accounts/" + Arg(aAccountId) + "/ledger");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetHolds(const std::string &aAccountId) {
  return DoPrivateGet("/accounts/" + Arg(aAccountId) + "/holds");
}
std::string TmrvHTTP_API_Coinbase_Rest::GetDeposit(const std::string &aTransferId) {
  // Deposits and withdrawals share the /transfers endpoint, so this sends the same request as
  // GetWithdrawal for the same id; the kind of transfer is not checked here.
  return DoPrivateGet("/transfers/" + Arg(aTransferId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetWithdrawal(const std::string &aTransferId) {
  return DoPrivateGet("/transfers/" + Arg(aTransferId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetReportStatus(const std::string &aReportId) {
  return DoPrivateGet("/reports/" + Arg(aReportId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetProfile(const std::string &aProfileId) {
  return DoPrivateGet("/profiles/" + Arg(aProfileId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetFillsByOrderId(const std::string &aOrderId) {
  // GetFillsByOrderId and GetFillsByProductId query the same endpoint and differ only in the
  // filter's name.
  return DoPrivateGet("/fills?order_id=" + Arg(aOrderId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetFillsByProductId(const std::string &aProductId) {
  return DoPrivateGet("/fills?product_id=" + Arg(aProductId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginProfileInformation(const std::string &aProductId) {
  return DoPrivateGet("/margin/profile_information?product_id=" + Arg(aProductId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginBuyingPower(const std::string &aProductId) {
  return DoPrivateGet("/margin/buying_power?product_id=" + Arg(aProductId));
}
std::string TmrvHTTP_API_Coinbase_Rest::GetMarginWithdrawalPower(const std::string &aCurrency) {
  return DoPrivateGet("/margin/withdrawal_power?currency=" + Arg(aCurrency));
}

std::string TmrvHTTP_API_Coinbase_Rest::ListProfiles(bool aOnlyActive) {
  // False removes the filter and asks for all profiles; it does not ask for the inactive ones.
  return DoPrivateGet(aOnlyActive ? "/profiles?active=true" : "/profiles");
}

std::string
TmrvHTTP_API_Coinbase_Rest::GetWithdrawalFeeEstimate(const std::string &aCurrency,
                                                     const std::string &aCryptoAddress) {
  // Each value is encoded by itself, so the "&" between the two items remains a separator while
  // one inside an address would not.
  return DoPrivateGet("/withdrawals/fee-estimate?currency=" + Arg(aCurrency) +
                      "&crypto_address=" + Arg(aCryptoAddress));
}

// Shared by ListDeposits and ListWithdrawals. aType goes into the query unencoded and must not be
// null; the two callers pass fixed words.
std::string TmrvHTTP_API_Coinbase_Rest::ListTransfers(const char *aType,
                                                      const std::string &aProfileId,
                                                      TmrvDateTime aBefore, TmrvDateTime aAfter,
                                                      std::int32_t aLimit) {
  std::vector<std::string> items = {std::string("type=") + aType};
  if (!aProfileId.empty())
    items.push_back("profile_id=" + Arg(aProfileId));
  // The bounds are local times and are converted to Unix seconds with the zone rules of their own
  // date. A date the system cannot convert raises TmrvConvertError before anything is sent.
  if (Given(aBefore))
    items.push_back("before=" + GetUnixTimestamp(aBefore));
  if (Given(aAfter))
    items.push_back("after=" + GetUnixTimestamp(aAfter));
  // The exchange's own page size is 100; only smaller pages are asked for.
  if (aLimit < 100)
    items.push_back("limit=" + std::to_string(aLimit));
  // The type item is always present, so the "?" is never left without a query. A limit of 99 is
  // sent as limit=99, while 100 or 500 adds no item and yields the exchange's own page size.
  return DoPrivateGet("/transfers?" + JoinQuery(items));
}

std::string TmrvHTTP_API_Coinbase_Rest::ListDeposits(const std::string &aProfileId,
                                                     TmrvDateTime aBefore, TmrvDateTime aAfter,
                                                     std::int32_t aLimit) {
  return ListTransfers("deposit", aProfileId, aBefore, aAfter, aLimit);
}

std::string TmrvHTTP_API_Coinbase_Rest::ListWithdrawals(const std::string &aProfileId,
                                                        TmrvDateTime aBefore, TmrvDateTime aAfter,
                                                        std::int32_t aLimit) {
  return ListTransfers("withdraw", aProfileId, aBefore, aAfter, aLimit);
}

std::string TmrvHTTP_API_Coinbase_Rest::GetMarginListLiquidationHistory(TmrvDateTime aAfterDate) {
  std::string path = "/margin/liquidation_history";
  // The test is needed because FormatUTCDateTime reads the zero value as the current time: without
  // it, a date not given would ask for liquidations after now instead of the whole history.
  if (Given(aAfterDate))
    path += "?after=" + Arg(FormatUTCDateTime(aAfterDate));
  return DoPrivateGet(path);
}

// ---- Public GET -----------------------------------------------------------------------------

std::string TmrvHTTP_API_Coinbase_Rest::GetProducts() {
  // The null headers in this group mean an unsigned request. No API key is needed, and the https
  // check made for private calls does not apply.
  return DoHTTPGet("/products", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetSingleProduct(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId), {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetProductOrderBook(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId) + "/book", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetProductTicker(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId) + "/ticker", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetTrades(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId) + "/trades", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetHistoricRates(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId) + "/candles", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::Get24hrStats(const std::string &aProductId) {
  return DoHTTPGet("/products/" + Arg(aProductId) + "/stats", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetCurrencies() {
  return DoHTTPGet("/currencies", {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetCurrency(const std::string &aProductId) {
  // Despite the argument's name, the value goes into the /currencies path, so it has to be a
  // currency id such as BTC, not a product like BTC-USD.
  return DoHTTPGet("/currencies/" + Arg(aProductId), {}, nullptr);
}
std::string TmrvHTTP_API_Coinbase_Rest::GetTime() {
  return DoHTTPGet("/time", {}, nullptr);
}

// ---- Signed POST ----------------------------------------------------------------------------

std::string TmrvHTTP_API_Coinbase_Rest::DepositPaymentMethod(double aAmount,
                                                             const std::string &aCurrency,
                                                             const std::string &aPaymentMethodId) {
  // The amount is widened from double to long double without changing its value, and rounding to
  // ten decimals hides the binary remainder of small amounts: 0.1 goes out as "0.1000000000".
  return DoPrivatePost("/deposits/payment-method",
                       JSONObjectText({{"amount", FormatAmount(aAmount)},
                                       {"currency", aCurrency},
                                       {"payment_method_id", aPaymentMethodId}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::DepositCoinbase(double aAmount,
                                                        const std::string &aCurrency,
                                                        const std::string &aCoinbaseAccountId) {
  return DoPrivatePost("/deposits/coinbase-account",
                       JSONObjectText({{"amount", FormatAmount(aAmount)},
                                       {"currency", aCurrency},
                                       {"coinbase_account_id", aCoinbaseAccountId}}));
}

std::string
TmrvHTTP_API_Coinbase_Rest::DepositGenerateAddress(const std::string &aCoinbaseAccountId) {
  // The account is named in the path and the body is empty, so the signature covers only
  // timestamp, method and path.
  return DoPrivatePost("/coinbase-accounts/" + Arg(aCoinbaseAccountId) + "/addresses", {});
}

std::string
TmrvHTTP_API_Coinbase_Rest::WithdrawalPaymentMethod(double aAmount, const std::string &aCurrency,
                                                    const std::string &aPaymentMethodId) {
  return DoPrivatePost("/withdrawals/payment-method",
                       JSONObjectText({{"amount", FormatAmount(aAmount)},
                                       {"currency", aCurrency},
                                       {"payment_method_id", aPaymentMethodId}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::WithdrawalCoinbase(double aAmount,
                                                           const std::string &aCurrency,
                                                           const std::string &aCoinbaseAccountId) {
  return DoPrivatePost("/withdrawals/coinbase-account",
                       JSONObjectText({{"amount", FormatAmount(aAmount)},
                                       {"currency", aCurrency},
                                       {"coinbase_account_id", aCoinbaseAccountId}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::WithdrawalCrypto(double aAmount,
                                                         const std::string &aCurrency,
                                                         const std::string &aCryptoAddress) {
  // The address goes into the JSON body and is therefore escaped by JSONObjectText, not
  // percent-encoded as in GetWithdrawalFeeEstimate, where it is part of a query.
  return DoPrivatePost("/withdrawals/crypto", JSONObjectText({{"amount", FormatAmount(aAmount)},
                                                              {"currency", aCurrency},
                                                              {"crypto_address", aCryptoAddress}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::CreateConversion(const std::string &aFromCurrencyId,
                                                         const std::string &aToCurrencyId,
                                                         double aAmount) {
  // from and to are currencies here; in CreateProfileTransfer the same two member names hold
  // profile ids.
  return DoPrivatePost("/conversions", JSONObjectText({{"from", aFromCurrencyId},
                                                       {"to", aToCurrencyId},
                                                       {"amount", FormatAmount(aAmount)}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::CreateProfileTransfer(const std::string &aFromProfileId,
                                                              const std::string &aToProfileId,
                                                              const std::string &aCurrency,
                                                              double aAmount) {
  return DoPrivatePost("/profiles/transfer", JSONObjectText({{"from", aFromProfileId},
                                                             {"to", aToProfileId},
                                                             {"currency", aCurrency},
                                                             {"amount", FormatAmount(aAmount)}}));
}

std::string TmrvHTTP_API_Coinbase_Rest::CreateReportFills(TmrvDateTime aStartDate,
                                                          TmrvDateTime aEndDate,
                                                          const std::string &aProductId,
                                                          const std::string &aFormat,
                                                          const std::string &aEmail) {
  // Both dates are always sent. A zero value becomes the current time in FormatUTCDateTime, so an
  // end date left at zero means up to now, but a start date left at zero also means now and not
  // the beginning.
  TMembers members = {{"type", "fills"},
                      {"start_date", FormatUTCDateTime(aStartDate)},
                      {"end_date", FormatUTCDateTime(aEndDate)},
                      {"product_id", aProductId},
                      {"format", aFormat}};
  // The e-mail address is the only optional member; an empty product or format is still sent as an
  // empty string.
  if (!aEmail.empty())
    members.emplace_back("email", aEmail);
  return DoPrivatePost("/reports", JSONObjectText(members));
}

std::string TmrvHTTP_API_Coinbase_Rest::CreateReportAccount(TmrvDateTime aStartDate,
                                                            TmrvDateTime aEndDate,
                                                            const std::string &aAccountId,
                                                            const std::string &aFormat,
                                                            const std::string &aEmail) {
  // Same layout as CreateReportFills, except that the type is "account" and account_id takes the
  // place of product_id. The dates follow the same rule for the zero value.
  TMembers members = {{"type", "account"},
                      {"start_date", FormatUTCDateTime(aStartDate)},
                      {"end_date", FormatUTCDateTime(aEndDate)},
                      {"account_id", aAccountId},
                      {"format", aFormat}};
  if (!aEmail.empty())
    members.emplace_back("email", aEmail);
  return DoPrivatePost("/reports", JSONObjectText(members));
}
