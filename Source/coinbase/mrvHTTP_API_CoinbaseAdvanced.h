// The Coinbase Advanced Trade REST client: one fresh JWT per signed request, the brokerage
// endpoints the bar uses, and answers judged by their `success` members.
#pragma once

#include "mrvHTTP_API.h"
#include "mrvHTTP_API_Coinbase.h"
#include "mrvHTTP_API_CoinbaseAdvanced_Order.h"
#include "mrvJWT.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The production REST address and the path every endpoint lives under.
inline constexpr const char *kCoinbaseAdvancedRestURL = "https://api.coinbase.com";
inline constexpr const char *kCoinbaseAdvancedBrokeragePath = "/api/v3/brokerage";

/// A request the exchange answered but refused: an order or preview with `success` false, or
/// a cancel with a result whose `success` is false. The message is the exchange's own words
/// and reason code; Answer() is the whole answer, so a caller can still read which ids of a
/// batch went through.
class TmrvHTTPAPIRefusal : public TmrvHTTPException {
public:
  TmrvHTTPAPIRefusal(const std::string &aMessage, std::string aAnswer)
      : TmrvHTTPException(aMessage), FAnswer(std::move(aAnswer)) {}
  const std::string &Answer() const { return FAnswer; }

private:
  std::string FAnswer;
};

/// CDP key of the account and the request log; copied by value.
struct TmrvHTTPCoinbaseAdvanced_Options {
  std::string ApiKeyName; ///< "organizations/{org_id}/apiKeys/{key_id}", sent as kid and sub
  std::string PrivateKey; ///< EC private key (PEM); only signs, never sent nor logged
  TmrvHTTPCoinbaseLog_Options LogOptions;
};

/// Transport of the Advanced Trade API: public GETs without credentials and signed GET and
/// POST carrying "Authorization: Bearer <jwt>", the token made for exactly this request's
/// method, host and path. Signed requests go over https only.
///
/// Thread use: one request at a time per component (it is driven from the thread that calls
/// it, like its settings); give each worker thread its own component. OnHTTPAPIException runs
/// on the thread that made the request, before the call returns. A signer may be shared
/// between components and threads.
class TmrvHTTP_API_CoinbaseAdvanced : public TmrvHTTPAPI_client {
public:
  TmrvHTTPCoinbaseAdvanced_Options &CoinbaseOptions() { return FCoinbaseOptions; }
  const TmrvHTTPCoinbaseAdvanced_Options &CoinbaseOptions() const { return FCoinbaseOptions; }
  /// Also drops a signer made from the previous options.
  void SetCoinbaseOptions(const TmrvHTTPCoinbaseAdvanced_Options &aValue);

  /// Scheme and host (and port) of the REST interface, no trailing slash.
  const std::string &RestURL() const { return FRestURL; }
  void SetRestURL(const std::string &aValue);

  /// The signer of the next signed request: the one set, else one made now from the options
  /// (raises TmrvJWTException when the key cannot be used).
  std::shared_ptr<TmrvJWTSigner> Signer();
  /// Shares a signer (and with it its clock offset), e.g. with the feed component.
  void SetSigner(std::shared_ptr<TmrvJWTSigner> aSigner);

  /// Seconds the server's clock is ahead of the local one; given to the signer, also to one
  /// made later.
  std::int64_t ClockOffset() const;
  void SetClockOffset(std::int64_t aSeconds);

protected:
  /// How an answer is judged besides its HTTP status.
  enum class TAnswerCheck { None, Success, Results };

  /// One request to RestURL + brokerage path + `aPath` (+ "?" + `aQuery`). `aBody` null
  /// sends a GET. Failures, including refusals found by `aCheck`, are raised or handed to
  /// OnHTTPAPIException; then the result is empty.
  std::string DoRequest(const std::string &aPath, const std::string &aQuery,
                        const std::string *aBody, bool aSigned, TAnswerCheck aCheck);
  /// Appends the Authorization line for this request.
  virtual void DoSignHeaders(const std::string &aMethod, const std::string &aPath,
                             TmrvHeaderLines &aHeaders);
  /// Hands `E` to OnHTTPAPIException and returns empty text, or raises it without a handler.
  std::string DoFailure(const TmrvHTTPException &E);
  /// A signed request was answered 401: true when the token's time was the reason (the
  /// server's clock, read again, is not where the signer had it; the signer now has it right),
  /// so that the request is sent once more. The base reads no clock.
  virtual bool ResyncAfterUnauthorized() { return false; }

private:
  void ApplyLogSettings();
  std::string Send(const std::string &aPath, const std::string &aQuery, const std::string *aBody,
                   bool aSigned, TAnswerCheck aCheck, bool aMayRetry = true);

  TmrvHTTPCoinbaseAdvanced_Options FCoinbaseOptions;
  std::string FRestURL = kCoinbaseAdvancedRestURL;
  std::shared_ptr<TmrvJWTSigner> FSigner;
  std::int64_t FClockOffset = 0;
};

/// Raises TmrvHTTPAPIRefusal when the answer refuses: `success` false (`aResults` false), or
/// any item of `results` with `success` false (`aResults` true). An answer without those
/// members passes; default reasons such as "UNKNOWN_FAILURE_REASON" beside `success` true
/// are not failures.
void CheckAdvancedTradeAnswer(const std::string &aAnswer, bool aResults);

/// One operation per endpoint; each returns the exchange's answer unchanged, or empty text
/// when the request failed and OnHTTPAPIException took the failure. Ids and products placed
/// in a path or query are percent-encoded; array filters repeat their key
/// ("order_status=OPEN&order_status=PENDING"). Zero limits and empty cursors are not sent.
class TmrvHTTP_API_CoinbaseAdvanced_Rest : public TmrvHTTP_API_CoinbaseAdvanced {
public:
  /// Pages of accounts follow each other by `cursor` while `has_next` is true.
  std::string ListAccounts(std::int32_t aLimit = 0, const std::string &aCursor = {});
  /// Every page, joined into one answer: {"accounts":[...],"has_next":false,"cursor":"",
  /// "size":n}. Stops (and raises) after kMaxAccountPages pages or a cursor that repeats.
  std::string ListAllAccounts(std::int32_t aPageLimit = 250);
  static constexpr int kMaxAccountPages = 100;
  std::string GetAccount(const std::string &aAccountUuid);
  /// The portfolio's breakdown: balances and, per asset, "spot_positions" with the
  /// exchange's cost basis and average entry price.
  std::string GetPortfolioBreakdown(const std::string &aPortfolioUuid);

  /// Increments, status and trading flags of one product.
  std::string GetProduct(const std::string &aProductId, bool aTradabilityStatus = false);
  /// The same from the public market data (no credentials).
  std::string GetPublicProduct(const std::string &aProductId);
  /// Every product the brokerage lists: {"products":[...],"num_products":N}.
  std::string ListProducts();
  /// Best bid and ask of the products (all products when none is given).
  std::string GetBestBidAsk(const std::vector<std::string> &aProductIds);

  /// Places the order; an answer with `success` false raises TmrvHTTPAPIRefusal.
  std::string CreateOrder(const TmrvHTTPCoinbaseAdvancedOrder &aOrder);
  /// Checks the order without placing it (body without client_order_id). The answer's
  /// `errs` are left to the caller; only `success` false raises.
  std::string PreviewOrder(const TmrvHTTPCoinbaseAdvancedOrder &aOrder);
  /// Cancels by order id; any result with `success` false raises TmrvHTTPAPIRefusal. More
  /// than kMaxCancelIds ids go out in several calls, their `results` joined into one answer;
  /// when one of those answers holds no `results` list, the first such is returned as it came
  /// (after the other calls), so that the caller cannot take the rest for the whole result.
  std::string BatchCancel(const std::vector<std::string> &aOrderIds);
  static constexpr size_t kMaxCancelIds = 50;

  std::string ListOrders(const std::vector<std::string> &aProductIds,
                         const std::vector<std::string> &aOrderStatus, std::int32_t aLimit = 0,
                         const std::string &aCursor = {});
  std::string GetOrder(const std::string &aOrderId);
  std::string ListFills(const std::vector<std::string> &aOrderIds,
                        const std::vector<std::string> &aProductIds, std::int32_t aLimit = 0,
                        const std::string &aCursor = {});

  /// Public server time: {"iso":...,"epochSeconds":...,"epochMillis":...}.
  std::string GetServerTime();
  /// Reads the server time and sets ClockOffset (server minus local, whole seconds, half the
  /// round trip allowed for). Returns the offset; a failed request or an answer without a
  /// time is a failure like any other and leaves the offset as it was.
  std::int64_t SyncClock();

protected:
  bool ResyncAfterUnauthorized() override;
};
