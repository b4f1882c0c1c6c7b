#include "mrvHTTP_API_CoinbaseAdvanced.h"

#include "mrvJSON.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// The exchange's words for a refused order: its message and the most specific reason code.
// Reason fields that hold only the enumeration's default say nothing and are skipped.
std::string RefusalText(const TmrvJSON &aAnswer) {
  const ImrvObjectJSON error = aAnswer.GetNode("error_response");
  std::string reason;
  for (const char *name : {"new_order_failure_reason", "preview_failure_reason", "error"}) {
    reason = JSONMember(error, name);
    if (!reason.empty() && reason.rfind("UNKNOWN_", 0) != 0)
      break;
    reason.clear();
  }
  if (reason.empty()) {
    reason = JSONMember(aAnswer, "failure_reason");
    if (reason.rfind("UNKNOWN_", 0) == 0)
      reason.clear();
  }
  std::string message = JSONUnescape(JSONMember(error, "message"));
  if (message.empty())
    message = JSONUnescape(JSONMember(error, "error_details"));
  if (message.empty())
    return reason.empty() ? "The exchange refused the request." : reason;
  return reason.empty() ? message : message + " (" + reason + ")";
}

// "https://host:port/prefix" -> "host:port" and "/prefix".
std::pair<std::string, std::string> SplitURL(const std::string &aURL) {
  const size_t scheme = aURL.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = aURL.find('/', start);
  if (slash == std::string::npos)
    return {aURL.substr(start), {}};
  return {aURL.substr(start, slash - start), aURL.substr(slash)};
}

// Arrays go out as the key repeated once per value, as the exchange's gateway reads them.
void AddRepeated(std::vector<std::string> &aItems, const char *aKey,
                 const std::vector<std::string> &aValues) {
  for (const std::string &value : aValues)
    aItems.push_back(std::string(aKey) + "=" + PercentEncode(value));
}

void AddPage(std::vector<std::string> &aItems, std::int32_t aLimit, const std::string &aCursor) {
  if (aLimit > 0)
    aItems.push_back("limit=" + std::to_string(aLimit));
  if (!aCursor.empty())
    aItems.push_back("cursor=" + PercentEncode(aCursor));
}

std::string JSONStringArray(const std::vector<std::string> &aValues) {
  std::string text = "[";
  for (const std::string &value : aValues) {
    if (text.size() > 1)
      text += ',';
    text += '"' + JSONEscape(value) + '"';
  }
  return text + "]";
}

std::int64_t MillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

void CheckAdvancedTradeAnswer(const std::string &aAnswer, bool aResults) {
  TmrvJSON answer;
  if (!answer.Read(aAnswer))
    return; // not JSON (a plain "Unauthorized"): the HTTP status tells
  if (!aResults) {
    if (JSONMember(answer, "success") == "false")
      throw TmrvHTTPAPIRefusal(RefusalText(answer), aAnswer);
    return;
  }
  const ImrvObjectJSON results = answer.GetNode("results");
  const int count = results ? results->Count() : 0;
  std::string refused;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const ImrvObjectJSON item = results->GetItem(i);
    if (JSONMember(item, "success") != "false")
      continue;
    ++failures;
    refused += (refused.empty() ? "" : ", ") + JSONMember(item, "order_id") + " (" +
               JSONMember(item, "failure_reason") + ")";
  }
  if (failures > 0)
    throw TmrvHTTPAPIRefusal("The exchange refused to cancel " + std::to_string(failures) + " of " +
                                 std::to_string(count) + " orders: " + refused,
                             aAnswer);
}

// ---- Transport and signing ------------------------------------------------------------------

void TmrvHTTP_API_CoinbaseAdvanced::SetCoinbaseOptions(
    const TmrvHTTPCoinbaseAdvanced_Options &aValue) {
  if (aValue.ApiKeyName != FCoinbaseOptions.ApiKeyName ||
      aValue.PrivateKey != FCoinbaseOptions.PrivateKey)
    FSigner.reset();
  FCoinbaseOptions = aValue;
}

void TmrvHTTP_API_CoinbaseAdvanced::SetRestURL(const std::string &aValue) {
  FRestURL = aValue;
  while (!FRestURL.empty() && FRestURL.back() == '/')
    FRestURL.pop_back();
}

std::shared_ptr<TmrvJWTSigner> TmrvHTTP_API_CoinbaseAdvanced::Signer() {
  if (!FSigner) {
    FSigner =
        std::make_shared<TmrvJWTSigner>(FCoinbaseOptions.ApiKeyName, FCoinbaseOptions.PrivateKey);
    if (FClockOffset != 0) // read from the server: carried on from now
      FSigner->SetClockOffset(FClockOffset);
  }
  return FSigner;
}

void TmrvHTTP_API_CoinbaseAdvanced::SetSigner(std::shared_ptr<TmrvJWTSigner> aSigner) {
  FSigner = std::move(aSigner);
  if (FSigner)
    FClockOffset = FSigner->ClockOffset();
}

std::int64_t TmrvHTTP_API_CoinbaseAdvanced::ClockOffset() const {
  return FSigner ? FSigner->ClockOffset() : FClockOffset;
}

void TmrvHTTP_API_CoinbaseAdvanced::SetClockOffset(std::int64_t aSeconds) {
  FClockOffset = aSeconds;
  if (FSigner)
    FSigner->SetClockOffset(aSeconds);
}

std::string TmrvHTTP_API_CoinbaseAdvanced::DoFailure(const TmrvHTTPException &E) {
  if (!OnHTTPAPIException)
    throw E;
  OnHTTPAPIException(*this, E);
  return {};
}

void TmrvHTTP_API_CoinbaseAdvanced::ApplyLogSettings() {
  // As in the Exchange client: the file name is taken only with a change of Enabled, so a
  // running log does not move to another file in the middle of a session.
  if (FLog != FCoinbaseOptions.LogOptions.Enabled) {
    FLogFileName = FCoinbaseOptions.LogOptions.FileName;
    FLog = FCoinbaseOptions.LogOptions.Enabled;
  }
}

void TmrvHTTP_API_CoinbaseAdvanced::DoSignHeaders(const std::string &aMethod,
                                                  const std::string &aPath,
                                                  TmrvHeaderLines &aHeaders) {
  // A bearer token is as good as the key for two minutes: it never travels in clear text.
  if (!IsHttpsURL(FRestURL))
    throw TmrvHTTPException("Signed requests go over https only; the REST address \"" + FRestURL +
                            "\" is not an https address.");
  // The token names the request: its method, the host it goes to (with the port when the
  // address has one, as the Host line carries it) and its path without the query.
  const std::string host = SplitURL(FRestURL).first;
  aHeaders.push_back("Authorization: Bearer " + Signer()->RestToken(aMethod, host, aPath));
}

std::string TmrvHTTP_API_CoinbaseAdvanced::Send(const std::string &aPath, const std::string &aQuery,
                                                const std::string *aBody, bool aSigned,
                                                TAnswerCheck aCheck, bool aMayRetry) {
  ApplyLogSettings();
  const char *method = aBody != nullptr ? "POST" : "GET";
  const std::string brokeragePath = kCoinbaseAdvancedBrokeragePath + aPath;
  TmrvHeaderLines headers = {"Content-Type: application/json"};
  if (aSigned)
    DoSignHeaders(method, SplitURL(FRestURL).second + brokeragePath, headers);
  std::string url = FRestURL + brokeragePath;
  if (!aQuery.empty())
    url += "?" + aQuery;
  std::string answer;
  try {
    answer = aBody != nullptr ? Post(url, *aBody, &headers) : Get(url, &headers);
  } catch (const TmrvHTTPProtocolException &E) {
    // A token refused for its time was refused before the request was looked at: with the
    // clock read again, the same request goes once more (with a fresh token).
    if (E.ErrorCode() == 401 && aSigned && aMayRetry && ResyncAfterUnauthorized())
      return Send(aPath, aQuery, aBody, aSigned, aCheck, false);
    // A refused order may come with an error status; its body says why in the same shape.
    if (aCheck != TAnswerCheck::None)
      CheckAdvancedTradeAnswer(E.ErrorMessage(), aCheck == TAnswerCheck::Results);
    throw;
  }
  if (aCheck != TAnswerCheck::None)
    CheckAdvancedTradeAnswer(answer, aCheck == TAnswerCheck::Results);
  return answer;
}

std::string TmrvHTTP_API_CoinbaseAdvanced::DoRequest(const std::string &aPath,
                                                     const std::string &aQuery,
                                                     const std::string *aBody, bool aSigned,
                                                     TAnswerCheck aCheck) {
  // The base hands a failed request to OnHTTPAPIException by itself. Here a refusal inside
  // an error answer is first put in the exchange's words, and a failure before sending (an
  // unusable key, an http address) must reach the handler too; so the handler is held back
  // for the span of the request and then given the final exception.
  TmrvHTTPAPIExceptionEvent handler;
  try {
    struct THeldBack {
      TmrvHTTPAPIExceptionEvent &Slot, &Held;
      THeldBack(TmrvHTTPAPIExceptionEvent &aSlot, TmrvHTTPAPIExceptionEvent &aHeld)
          : Slot(aSlot), Held(aHeld) {
        std::swap(Slot, Held);
      }
      ~THeldBack() { std::swap(Slot, Held); }
    } heldBack(OnHTTPAPIException, handler);
    return Send(aPath, aQuery, aBody, aSigned, aCheck);
  } catch (const std::exception &E) {
    if (!OnHTTPAPIException)
      throw;
    OnHTTPAPIException(*this, E);
    return {};
  }
}

// ---- Endpoints ------------------------------------------------------------------------------

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::ListAccounts(std::int32_t aLimit,
                                                             const std::string &aCursor) {
  std::vector<std::string> items;
  AddPage(items, aLimit, aCursor);
  return DoRequest("/accounts", JoinQuery(items), nullptr, true, TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::ListAllAccounts(std::int32_t aPageLimit) {
  std::string accounts, cursor;
  int size = 0;
  for (int page = 0;; ++page) {
    const std::string answer = ListAccounts(aPageLimit, cursor);
    if (answer.empty())
      return {}; // the handler took the failure
    TmrvJSON document;
    document.Read(answer);
    const ImrvObjectJSON list = document.GetNode("accounts");
    if (list && list->JSONType() == mrvJSONList && list->Count() > 0) {
      const std::string items = list->Value(); // "[...]"
      accounts += (accounts.empty() ? "" : ",") + items.substr(1, items.size() - 2);
      size += list->Count();
    }
    const std::string next = JSONMember(document, "cursor");
    if (JSONMember(document, "has_next") != "true" || next.empty())
      break;
    // A server that keeps saying "more" must not hold the caller for ever.
    if (next == cursor || page + 1 >= kMaxAccountPages)
      return DoFailure(TmrvHTTPException("The account list does not end: page " +
                                         std::to_string(page + 1) + " points on to \"" + next +
                                         "\"."));
    cursor = next;
  }
  return "{\"accounts\":[" + accounts +
         "],\"has_next\":false,\"cursor\":\"\",\"size\":" + std::to_string(size) + "}";
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::GetAccount(const std::string &aAccountUuid) {
  return DoRequest("/accounts/" + PercentEncode(aAccountUuid), {}, nullptr, true,
                   TAnswerCheck::None);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::GetPortfolioBreakdown(const std::string &aPortfolioUuid) {
  return DoRequest("/portfolios/" + PercentEncode(aPortfolioUuid), {}, nullptr, true,
                   TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::GetProduct(const std::string &aProductId,
                                                           bool aTradabilityStatus) {
  return DoRequest("/products/" + PercentEncode(aProductId),
                   aTradabilityStatus ? "get_tradability_status=true" : "", nullptr, true,
                   TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::ListProducts() {
  return DoRequest("/products", {}, nullptr, true, TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::GetPublicProduct(const std::string &aProductId) {
  return DoRequest("/market/products/" + PercentEncode(aProductId), {}, nullptr, false,
                   TAnswerCheck::None);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::GetBestBidAsk(const std::vector<std::string> &aProductIds) {
  std::vector<std::string> items;
  AddRepeated(items, "product_ids", aProductIds);
  return DoRequest("/best_bid_ask", JoinQuery(items), nullptr, true, TAnswerCheck::None);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::CreateOrder(const TmrvHTTPCoinbaseAdvancedOrder &aOrder) {
  const std::string body = aOrder.ToJSON();
  return DoRequest("/orders", {}, &body, true, TAnswerCheck::Success);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::PreviewOrder(const TmrvHTTPCoinbaseAdvancedOrder &aOrder) {
  const std::string body = aOrder.PreviewJSON();
  return DoRequest("/orders/preview", {}, &body, true, TAnswerCheck::Success);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::BatchCancel(const std::vector<std::string> &aOrderIds) {
  if (aOrderIds.size() <= kMaxCancelIds) {
    const std::string body = "{\"order_ids\":" + JSONStringArray(aOrderIds) + "}";
    return DoRequest("/orders/batch_cancel", {}, &body, true, TAnswerCheck::Results);
  }
  // No limit on the ids of one call is documented, and one is known to be enforced by a
  // client; batches of that size work whichever is true. The answers are joined into one.
  std::string results;
  std::optional<std::string> unreadable;
  for (size_t first = 0; first < aOrderIds.size(); first += kMaxCancelIds) {
    const auto begin = aOrderIds.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = aOrderIds.begin() +
                     static_cast<std::ptrdiff_t>(std::min(aOrderIds.size(), first + kMaxCancelIds));
    const std::string body =
        "{\"order_ids\":" + JSONStringArray(std::vector<std::string>(begin, end)) + "}";
    const std::string answer =
        DoRequest("/orders/batch_cancel", {}, &body, true, TAnswerCheck::None);
    if (answer.empty())
      return {}; // the handler took the failure
    TmrvJSON document;
    const ImrvObjectJSON list = document.Read(answer) ? document.GetNode("results") : nullptr;
    if (!list || list->JSONType() != mrvJSONList) {
      // Not understood: the other batches still go out, and the caller gets this answer as
      // it came, so that it cannot take the rest for the whole result.
      if (!unreadable)
        unreadable = answer;
      continue;
    }
    if (list->Count() > 0) {
      const std::string items = list->Value(); // "[...]"
      results += (results.empty() ? "" : ",") + items.substr(1, items.size() - 2);
    }
  }
  if (unreadable)
    return *unreadable;
  const std::string joined = "{\"results\":[" + results + "]}";
  try {
    CheckAdvancedTradeAnswer(joined, true);
  } catch (const TmrvHTTPAPIRefusal &E) {
    if (!OnHTTPAPIException)
      throw;
    OnHTTPAPIException(*this, E);
    return {};
  }
  return joined;
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::ListOrders(const std::vector<std::string> &aProductIds,
                                               const std::vector<std::string> &aOrderStatus,
                                               std::int32_t aLimit, const std::string &aCursor) {
  std::vector<std::string> items;
  AddRepeated(items, "product_ids", aProductIds);
  AddRepeated(items, "order_status", aOrderStatus);
  AddPage(items, aLimit, aCursor);
  return DoRequest("/orders/historical/batch", JoinQuery(items), nullptr, true, TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::GetOrder(const std::string &aOrderId) {
  return DoRequest("/orders/historical/" + PercentEncode(aOrderId), {}, nullptr, true,
                   TAnswerCheck::None);
}

std::string
TmrvHTTP_API_CoinbaseAdvanced_Rest::ListFills(const std::vector<std::string> &aOrderIds,
                                              const std::vector<std::string> &aProductIds,
                                              std::int32_t aLimit, const std::string &aCursor) {
  std::vector<std::string> items;
  AddRepeated(items, "order_ids", aOrderIds);
  AddRepeated(items, "product_ids", aProductIds);
  AddPage(items, aLimit, aCursor);
  return DoRequest("/orders/historical/fills", JoinQuery(items), nullptr, true, TAnswerCheck::None);
}

std::string TmrvHTTP_API_CoinbaseAdvanced_Rest::GetServerTime() {
  return DoRequest("/time", {}, nullptr, false, TAnswerCheck::None);
}

bool TmrvHTTP_API_CoinbaseAdvanced_Rest::ResyncAfterUnauthorized() {
  // Off by more than this, the token's time is the likely reason; a few seconds of difference
  // are no reason for a refusal (the server allows for them), so nothing is sent again.
  constexpr std::int64_t kTokenTimeOff = 5;
  try {
    std::shared_ptr<TmrvJWTSigner> signer = Signer();
    const std::int64_t believed = signer->ServerNow();
    SyncClock();
    const std::int64_t now = signer->ServerNow();
    return now - believed >= kTokenTimeOff || believed - now >= kTokenTimeOff;
  } catch (const std::exception &) {
    return false; // the clock cannot be read: the refusal stands as it came
  }
}

std::int64_t TmrvHTTP_API_CoinbaseAdvanced_Rest::SyncClock() {
  const std::int64_t sent = MillisecondsNow();
  const std::string answer = GetServerTime();
  const std::int64_t received = MillisecondsNow();
  if (answer.empty())
    return ClockOffset(); // the handler took the failure; the offset stays
  TmrvJSON document;
  document.Read(answer);
  // The numbers come as strings in the SDKs' types and may come bare; both are read.
  std::int64_t serverMillis = -1;
  try {
    const std::string millis = JSONMember(document, "epochMillis");
    const std::string seconds = JSONMember(document, "epochSeconds");
    if (!millis.empty())
      serverMillis = std::stoll(millis);
    else if (!seconds.empty())
      serverMillis = std::stoll(seconds) * 1000 + 500;
  } catch (const std::exception &) {
    serverMillis = -1;
  }
  if (serverMillis < 0) {
    DoFailure(TmrvHTTPException("The server time answer holds no time: " + answer));
    return ClockOffset();
  }
  // The server read its clock about half-way through the round trip.
  const double offsetMillis = double(serverMillis) - double(sent + received) / 2.0;
  const auto offset = static_cast<std::int64_t>(std::llround(offsetMillis / 1000.0));
  SetClockOffset(offset);
  return offset;
}
