// One Advanced Trade order as the create and preview endpoints take it, and the formatters of
// its values (decimal strings, upper-case sides, RFC 3339 end times).
#pragma once

#include "mrvHTTP_API_Coinbase.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// The `order_configuration` kinds the bar can place.
enum TmrvCoinbaseAdvancedOrderConfiguration : std::uint8_t {
  caocMarketIOC,    ///< market_market_ioc: base_size or quote_size
  caocLimitGTC,     ///< limit_limit_gtc: base_size, limit_price, post_only
  caocLimitGTD,     ///< limit_limit_gtd: + end_time
  caocLimitFOK,     ///< limit_limit_fok: base_size, limit_price
  caocSorLimitIOC,  ///< sor_limit_ioc: base_size, limit_price
  caocStopLimitGTC, ///< stop_limit_stop_limit_gtc: base_size, limit_price, stop_price,
                    ///< stop_direction
  caocStopLimitGTD, ///< stop_limit_stop_limit_gtd: + end_time
};

enum TmrvCoinbaseAdvancedStopDirection : std::uint8_t { casdStopUp, casdStopDown };

/// The exchange's texts: "market_market_ioc" ..., "STOP_DIRECTION_STOP_UP" /
/// "STOP_DIRECTION_STOP_DOWN", "BUY" / "SELL"; empty for a value outside the enumeration.
std::string AdvancedTradeText(TmrvCoinbaseAdvancedOrderConfiguration aValue);
std::string AdvancedTradeText(TmrvCoinbaseAdvancedStopDirection aValue);
std::string AdvancedTradeText(TmrvHTTPCoinbaseOrderSide aValue);

/// `aValue` as a decimal string: fixed notation, "." whatever the locale, rounded half away
/// from zero to `aDecimals` places, then trailing zeros (and a bare ".") dropped, so 0.001
/// gives "0.001" and 60000 gives "60000". The exchange rejects more decimals than a product's
/// increment allows; callers pass IncrementDecimals of that increment.
std::string FormatDecimal(long double aValue, int aDecimals = 10);

/// Places after the "." of an increment text without its trailing zeros: "0.00000001" gives
/// 8, "0.01" 2, "0.50" 1, "1" 0. Text that is not a plain decimal number gives 10.
int IncrementDecimals(std::string_view aIncrement);

/// `aTime` as RFC 3339 in UTC to the second: "2026-12-15T09:30:00Z".
std::string FormatRFC3339(std::chrono::sys_seconds aTime);

/// A fresh random (version 4) UUID in lower-case text, for `client_order_id`.
std::string NewClientOrderId();

/// One order. Every field starts zero, empty or false: a market buy by base size. Amounts
/// are written with FormatDecimal and the decimals set for their kind (10 by default). A plain
/// value: copy it to hand it to another thread.
class TmrvHTTPCoinbaseAdvancedOrder {
public:
  /// The create-order body: client_order_id (left out when empty), product_id, side and
  /// order_configuration holding exactly the members of the configuration kind.
  std::string ToJSON() const;
  /// The preview body: the same without client_order_id.
  std::string PreviewJSON() const;

  const std::string &Client_order_id() const { return FClient_order_id; }
  void SetClient_order_id(const std::string &aValue) { FClient_order_id = aValue; }
  const std::string &Product_id() const { return FProduct_id; }
  void SetProduct_id(const std::string &aValue) { FProduct_id = aValue; }
  TmrvHTTPCoinbaseOrderSide Side() const { return FSide; }
  void SetSide(TmrvHTTPCoinbaseOrderSide aValue) { FSide = aValue; }
  TmrvCoinbaseAdvancedOrderConfiguration Configuration() const { return FConfiguration; }
  void SetConfiguration(TmrvCoinbaseAdvancedOrderConfiguration aValue) { FConfiguration = aValue; }

  /// Size in the base currency.
  long double Base_size() const { return FBase_size; }
  void SetBase_size(long double aValue) { FBase_size = aValue; }
  /// Size in the quote currency; used only by a market order with UseQuoteSize.
  long double Quote_size() const { return FQuote_size; }
  void SetQuote_size(long double aValue) { FQuote_size = aValue; }
  bool UseQuoteSize() const { return FUseQuoteSize; }
  void SetUseQuoteSize(bool aValue) { FUseQuoteSize = aValue; }
  long double Limit_price() const { return FLimit_price; }
  void SetLimit_price(long double aValue) { FLimit_price = aValue; }
  long double Stop_price() const { return FStop_price; }
  void SetStop_price(long double aValue) { FStop_price = aValue; }
  TmrvCoinbaseAdvancedStopDirection Stop_direction() const { return FStop_direction; }
  void SetStop_direction(TmrvCoinbaseAdvancedStopDirection aValue) { FStop_direction = aValue; }
  /// Good-till-date orders end at this instant.
  std::chrono::sys_seconds End_time() const { return FEnd_time; }
  void SetEnd_time(std::chrono::sys_seconds aValue) { FEnd_time = aValue; }
  bool Post_only() const { return FPost_only; }
  void SetPost_only(bool aValue) { FPost_only = aValue; }

  /// Decimals written for base sizes, quote sizes and prices (limit and stop).
  int SizeDecimals() const { return FSizeDecimals; }
  void SetSizeDecimals(int aValue) { FSizeDecimals = aValue; }
  int QuoteDecimals() const { return FQuoteDecimals; }
  void SetQuoteDecimals(int aValue) { FQuoteDecimals = aValue; }
  int PriceDecimals() const { return FPriceDecimals; }
  void SetPriceDecimals(int aValue) { FPriceDecimals = aValue; }

private:
  std::string Body(bool aWithClientOrderId) const;
  std::string ConfigurationJSON() const;

  std::string FClient_order_id;
  std::string FProduct_id;
  TmrvHTTPCoinbaseOrderSide FSide = coisBuy;
  TmrvCoinbaseAdvancedOrderConfiguration FConfiguration = caocMarketIOC;
  long double FBase_size = 0;
  long double FQuote_size = 0;
  bool FUseQuoteSize = false;
  long double FLimit_price = 0;
  long double FStop_price = 0;
  TmrvCoinbaseAdvancedStopDirection FStop_direction = casdStopUp;
  std::chrono::sys_seconds FEnd_time{};
  bool FPost_only = false;
  int FSizeDecimals = 10;
  int FQuoteDecimals = 10;
  int FPriceDecimals = 10;
};
