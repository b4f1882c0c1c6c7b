// The Coinbase Exchange REST client: request signing and transport, orders and the endpoint
// catalogue, and the formatters of request-body values.
#pragma once

#include "mrvBase_Helpers.h"
#include "mrvHTTP_API.h"
#include "mrvWebSocket_Helpers.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

/// An amount, size or price as a request body writes it: fixed notation, "." whatever the
/// locale, exactly ten decimals, halves rounded away from zero ("0.0100000000").
std::string FormatAmount(long double aValue);

/// "true" or "false".
std::string BoolToText(bool aValue);

/// The exchange's REST endpoints (defaults of the settings of TmrvHTTP_API_Coinbase).
inline constexpr const char *kCoinbaseRestURL = "https://api.exchange.coinbase.com";
inline constexpr const char *kCoinbaseSandBoxRestURL =
    "https://api-public.sandbox.exchange.coinbase.com";

/// The HMAC key of a request signature: the Base64-decoded API secret, cut or padded with
/// zero bytes to exactly 64 bytes.
TmrvBytes CoinbaseSigningKey(std::string_view aApiSecret);

// ---- Orders -------------------------------------------------------------------------------

enum TmrvHTTPCoinbaseOrderType : std::uint8_t { coioLimit, coioMarket };
enum TmrvHTTPCoinbaseOrderSide : std::uint8_t { coisBuy, coisSell };
enum TmrvHTTPCoinbaseOrderStop : std::uint8_t { costNone, costLoss, costEntry };
enum TmrvHTTPCoinbaseTimeInForce : std::uint8_t { cbtfNone, cbtfGTC, cbtfGTT, cbtfIOC, cbtfFOK };
enum TmrvHTTPCoinbaseSelfTradePrevention : std::uint8_t { stpNone, stpDC, stpCO, stpCN, stpCB };
enum TmrvHTTPCoinbaseSizeType : std::uint8_t { csztNone, csztUseSize, csztUseFunds };
enum TmrvHTTPCoinbaseOrderStatus : std::uint8_t { cbosOpen, cbosPending, cboActive };

/// The texts the exchange uses for these values; empty for a value that is not written
/// (costNone, cbtfNone, stpNone, csztNone) and for any value outside the enumeration.
std::string CoinbaseText(TmrvHTTPCoinbaseOrderType aValue);
std::string CoinbaseText(TmrvHTTPCoinbaseOrderSide aValue);
std::string CoinbaseText(TmrvHTTPCoinbaseOrderStop aValue);
std::string CoinbaseText(TmrvHTTPCoinbaseTimeInForce aValue);
std::string CoinbaseText(TmrvHTTPCoinbaseSelfTradePrevention aValue);
std::string CoinbaseText(TmrvHTTPCoinbaseSizeType aValue);

/// A set of order statuses.
class TmrvHTTPCoinbaseOrderStatusSet {
public:
  constexpr TmrvHTTPCoinbaseOrderStatusSet() = default;
  constexpr TmrvHTTPCoinbaseOrderStatusSet(
      std::initializer_list<TmrvHTTPCoinbaseOrderStatus> aItems) {
    for (auto item : aItems)
      Include(item);
  }
  constexpr void Include(TmrvHTTPCoinbaseOrderStatus aItem) { FBits |= Bit(aItem); }
  constexpr void Exclude(TmrvHTTPCoinbaseOrderStatus aItem) { FBits &= ~Bit(aItem); }
  constexpr bool Contains(TmrvHTTPCoinbaseOrderStatus aItem) const {
    return (FBits & Bit(aItem)) != 0;
  }
  constexpr bool Empty() const { return FBits == 0; }

private:
  static constexpr std::uint8_t Bit(TmrvHTTPCoinbaseOrderStatus aItem) {
    return static_cast<std::uint8_t>(1u << aItem);
  }
  std::uint8_t FBits = 0;
};

/// One order as the exchange takes it. Every field starts zero, empty or false: a limit buy
/// without stop, time in force, self-trade prevention or size type.
class TmrvHTTPCoinbaseOrder {
public:
  virtual ~TmrvHTTPCoinbaseOrder() = default;

  /// The order's JSON object, compact, members in the exchange's order, every value a string.
  virtual std::string ToJSON() const;

  const std::string &Cancel_after() const { return FCancel_after; }
  void SetCancel_after(const std::string &aValue) { FCancel_after = aValue; }
  const std::string &Client_oid() const { return FClient_oid; }
  void SetClient_oid(const std::string &aValue) { FClient_oid = aValue; }
  bool Post_only() const { return FPost_only; }
  void SetPost_only(bool aValue) { FPost_only = aValue; }
  long double Price() const { return FPrice; }
  void SetPrice(long double aValue) { FPrice = aValue; }
  const std::string &Product_id() const { return FProduct_id; }
  void SetProduct_id(const std::string &aValue) { FProduct_id = aValue; }
  TmrvHTTPCoinbaseOrderSide Side() const { return FSide; }
  void SetSide(TmrvHTTPCoinbaseOrderSide aValue) { FSide = aValue; }
  long double Size() const { return FSize; }
  void SetSize(long double aValue) { FSize = aValue; }
  TmrvHTTPCoinbaseSizeType SizeType() const { return FSizeType; }
  void SetSizeType(TmrvHTTPCoinbaseSizeType aValue) { FSizeType = aValue; }
  TmrvHTTPCoinbaseOrderStop Stop() const { return FStop; }
  void SetStop(TmrvHTTPCoinbaseOrderStop aValue) { FStop = aValue; }
  long double Stop_price() const { return FStop_price; }
  void SetStop_price(long double aValue) { FStop_price = aValue; }
  TmrvHTTPCoinbaseSelfTradePrevention Stp() const { return FStp; }
  void SetStp(TmrvHTTPCoinbaseSelfTradePrevention aValue) { FStp = aValue; }
  TmrvHTTPCoinbaseTimeInForce TimeInForce() const { return FTimeInForce; }
  void SetTimeInForce(TmrvHTTPCoinbaseTimeInForce aValue) { FTimeInForce = aValue; }
  /// The order type ("type" in JSON).
  TmrvHTTPCoinbaseOrderType Type() const { return F_Type; }
  void SetType(TmrvHTTPCoinbaseOrderType aValue) { F_Type = aValue; }

private:
  std::string FCancel_after;
  std::string FClient_oid;
  bool FPost_only = false;
  long double FPrice = 0;
  std::string FProduct_id;
  TmrvHTTPCoinbaseOrderSide FSide = coisBuy;
  long double FSize = 0;
  TmrvHTTPCoinbaseSizeType FSizeType = csztNone;
  TmrvHTTPCoinbaseOrderStop FStop = costNone;
  long double FStop_price = 0;
  TmrvHTTPCoinbaseSelfTradePrevention FStp = stpNone;
  TmrvHTTPCoinbaseTimeInForce FTimeInForce = cbtfNone;
  TmrvHTTPCoinbaseOrderType F_Type = coioLimit;
};

// ---- Signing and transport ----------------------------------------------------------------

struct TmrvHTTPCoinbaseLog_Options {
  bool Enabled = false;
  std::string FileName;
};

/// Account credentials and environment of the REST client; copied by value.
struct TmrvHTTPCoinbase_Options {
  std::string ApiKey;    ///< sent in CB-ACCESS-KEY
  std::string ApiSecret; ///< Base64; only signs, never sent
  TmrvHTTPCoinbaseLog_Options LogOptions;
  std::string Passphrase; ///< sent in CB-ACCESS-PASSPHRASE
  bool SandBox = false;   ///< use the sandbox endpoint
};

/// The exchange's REST interface: public GETs without credentials and signed GET, POST and
/// DELETE carrying the four CB-ACCESS- header lines. The endpoint is chosen at every request
/// from CoinbaseOptions().SandBox. A signed request to a base URL that is not https is refused
/// before anything is sent (reported like a failed request): credentials never go in clear.
class TmrvHTTP_API_Coinbase : public TmrvHTTPAPI_client {
public:
  TmrvHTTPCoinbase_Options &CoinbaseOptions() { return FCoinbaseOptions; }
  const TmrvHTTPCoinbase_Options &CoinbaseOptions() const { return FCoinbaseOptions; }
  void SetCoinbaseOptions(const TmrvHTTPCoinbase_Options &aValue) { FCoinbaseOptions = aValue; }

  /// Base URLs (https, no trailing slash) of production and sandbox.
  const std::string &RestURL() const { return FRestURL; }
  void SetRestURL(const std::string &aValue) { FRestURL = aValue; }
  const std::string &SandBoxRestURL() const { return FSandBoxRestURL; }
  void SetSandBoxRestURL(const std::string &aValue) { FSandBoxRestURL = aValue; }
  /// The base URL the next request goes to.
  const std::string &BaseURL() const {
    return FCoinbaseOptions.SandBox ? FSandBoxRestURL : FRestURL;
  }

protected:
  /// Plain requests: base URL + path (+ "?" + query when the query is not empty).
  virtual std::string DoHTTPGet(const std::string &aPath, const std::string &aQuery,
                                const TmrvHeaderLines *aHeaders);
  virtual std::string DoHTTPPost(const std::string &aPath, const std::string &aBody,
                                 const TmrvHeaderLines *aHeaders);
  virtual std::string DoHTTPDelete(const std::string &aPath, const std::string &aQuery,
                                   const TmrvHeaderLines *aHeaders);
  /// Appends CB-ACCESS-KEY, -SIGN, -TIMESTAMP and -PASSPHRASE; the signature covers
  /// timestamp + method + path (query included) + body.
  virtual void DoSignHeaders(const std::string &aMethod, const std::string &aPath,
                             const std::string &aBody, TmrvHeaderLines &aHeaders);
  virtual std::string DoPrivateGet(const std::string &aPath);
  virtual std::string DoPrivatePost(const std::string &aPath, const std::string &aBody);
  virtual std::string DoPrivateDelete(const std::string &aPath);

private:
  void ApplyLogSettings();
  /// Empty when signed requests may go to the base URL; else why not (it is not https).
  std::string PlainTextRefusal() const;

  TmrvHTTPCoinbase_Options FCoinbaseOptions;
  std::string FRestURL = kCoinbaseRestURL;
  std::string FSandBoxRestURL = kCoinbaseSandBoxRestURL;
};

// ---- Endpoints ----------------------------------------------------------------------------

/// One operation per endpoint; each returns the exchange's answer unchanged, or empty text
/// when the request failed and OnHTTPAPIException took the failure. Every argument placed in
/// a path or query is percent-encoded (ids, products and currencies consist of unreserved
/// characters and go out unchanged); bodies are JSON objects of string values.
class TmrvHTTP_API_Coinbase_Rest : public TmrvHTTP_API_Coinbase {
public:
  // Orders
  std::string PlaceNewOrder(const TmrvHTTPCoinbaseOrder &aOrder);
  std::string PlaceMarketOrder(TmrvHTTPCoinbaseOrderSide aSide, const std::string &aProductId,
                               long double aAmount, bool aUseFunds = false,
                               const std::string &aClient_oid = {});
  std::string PlaceLimitOrder(TmrvHTTPCoinbaseOrderSide aSide, const std::string &aProductId,
                              long double aSize, long double aLimitPrice,
                              TmrvHTTPCoinbaseTimeInForce aTimeInForce = cbtfNone,
                              bool aPostOnly = false, const std::string &aClient_oid = {});
  std::string PlaceStopOrder(TmrvHTTPCoinbaseOrderSide aSide, const std::string &aProductId,
                             long double aSize, long double aStopPrice, long double aLimitPrice,
                             TmrvHTTPCoinbaseOrderStop aStop, const std::string &aClient_oid = {});
  std::string CancelOrder(const std::string &aOrderId);
  std::string CancelOrdersClient(const std::string &aClient_oid);
  std::string CancelAllOrders();
  /// Cancels the open orders of one product only.
  std::string CancelProductOrders(const std::string &aProductId);
  std::string GetOrder(const std::string &aOrderId);
  std::string GetOrdersClient(const std::string &aClient_oid);
  std::string ListOrders(const std::string &aProductId, TmrvHTTPCoinbaseOrderStatusSet aStatus);
  /// The working orders (the exchange's default: open, pending and active), one page:
  /// "/orders?product_id=<product>" (no product: "/orders"), with "after=<cursor>" for the
  /// page after the one whose answer carried that cursor in its "CB-AFTER" header line.
  std::string ListWorkingOrders(const std::string &aProductId, const std::string &aAfter = {});
  /// The product's fills, newest first, one page: "/fills?product_id=<product>", with
  /// "&after=<cursor>" for the older page after the one whose answer carried that cursor in
  /// its "CB-AFTER" header line.
  std::string ListFills(const std::string &aProductId, const std::string &aAfter = {});

  // Signed GET without arguments
  std::string ListAccounts();
  std::string GetCurrentExchangeLimits();
  std::string ListPaymentMethods();
  std::string CoinbaseListAccounts();
  std::string GetFees();
  std::string GetMarginAllWithdrawalPowers();
  std::string GetMarginExitPlan();
  std::string GetMarginPositionRefreshAmounts();
  std::string GetMarginStatus();
  std::string GetOracle();

  // Signed GET with one argument
  std::string GetAccount(const std::string &aAccountId);
  std::string GetAccountHistory(const std::string &aAccountId);
  std::string GetHolds(const std::string &aAccountId);
  std::string GetDeposit(const std::string &aTransferId);
  std::string GetWithdrawal(const std::string &aTransferId);
  std::string GetReportStatus(const std::string &aReportId);
  std::string GetProfile(const std::string &aProfileId);
  std::string GetFillsByOrderId(const std::string &aOrderId);
  std::string GetFillsByProductId(const std::string &aProductId);
  std::string GetMarginProfileInformation(const std::string &aProductId);
  std::string GetMarginBuyingPower(const std::string &aProductId);
  std::string GetMarginWithdrawalPower(const std::string &aCurrency);

  // Signed GET with a built query; a zero date-time means "not given"
  std::string ListProfiles(bool aOnlyActive);
  std::string GetWithdrawalFeeEstimate(const std::string &aCurrency,
                                       const std::string &aCryptoAddress);
  std::string ListDeposits(const std::string &aProfileId, TmrvDateTime aBefore, TmrvDateTime aAfter,
                           std::int32_t aLimit);
  std::string ListWithdrawals(const std::string &aProfileId, TmrvDateTime aBefore,
                              TmrvDateTime aAfter, std::int32_t aLimit);
  std::string GetMarginListLiquidationHistory(TmrvDateTime aAfterDate);

  // Public GET
  std::string GetProducts();
  std::string GetSingleProduct(const std::string &aProductId);
  std::string GetProductOrderBook(const std::string &aProductId);
  std::string GetProductTicker(const std::string &aProductId);
  std::string GetTrades(const std::string &aProductId);
  std::string GetHistoricRates(const std::string &aProductId);
  std::string Get24hrStats(const std::string &aProductId);
  std::string GetCurrencies();
  std::string GetCurrency(const std::string &aProductId);
  std::string GetTime();

  // Signed POST
  std::string DepositPaymentMethod(double aAmount, const std::string &aCurrency,
                                   const std::string &aPaymentMethodId);
  std::string DepositCoinbase(double aAmount, const std::string &aCurrency,
                              const std::string &aCoinbaseAccountId);
  std::string DepositGenerateAddress(const std::string &aCoinbaseAccountId);
  std::string WithdrawalPaymentMethod(double aAmount, const std::string &aCurrency,
                                      const std::string &aPaymentMethodId);
  std::string WithdrawalCoinbase(double aAmount, const std::string &aCurrency,
                                 const std::string &aCoinbaseAccountId);
  std::string WithdrawalCrypto(double aAmount, const std::string &aCurrency,
                               const std::string &aCryptoAddress);
  std::string CreateConversion(const std::string &aFromCurrencyId, const std::string &aToCurrencyId,
                               double aAmount);
  std::string CreateProfileTransfer(const std::string &aFromProfileId,
                                    const std::string &aToProfileId, const std::string &aCurrency,
                                    double aAmount);
  std::string CreateReportFills(TmrvDateTime aStartDate, TmrvDateTime aEndDate,
                                const std::string &aProductId, const std::string &aFormat,
                                const std::string &aEmail = {});
  std::string CreateReportAccount(TmrvDateTime aStartDate, TmrvDateTime aEndDate,
                                  const std::string &aAccountId, const std::string &aFormat,
                                  const std::string &aEmail = {});

protected:
  /// Signed POST of the order's JSON to /orders.
  virtual std::string DoPlaceOrder(const TmrvHTTPCoinbaseOrder &aOrder);

private:
  std::string ListTransfers(const char *aType, const std::string &aProfileId, TmrvDateTime aBefore,
                            TmrvDateTime aAfter, std::int32_t aLimit);
};
