/*
 * Turns an order's fields into the JSON body of a create or preview request, and supplies the text
 * forms that body needs: enumeration names, trimmed decimals, UTC times and random order ids.
 * ToJSON and PreviewJSON both go through Body, which nests the result of ConfigurationJSON under
 * "order_configuration". Building a body is const and leaves the order unchanged, so the same
 * order can be previewed and then placed. NewClientOrderId is not called from Body; an id has to
 * be in the order beforehand to be sent.
 */
#include "mrvHTTP_API_CoinbaseAdvanced_Order.h"

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"

#include <openssl/rand.h>

#include <ctime>

namespace {

// Enumerators index the table directly, so each table must keep the order of its enumeration's
// values. A value past the end gives empty text, and so does a negative one, which becomes a large
// unsigned number.
template <size_t N> std::string TextOf(unsigned aValue, const char *const (&aTexts)[N]) {
  return aValue < N ? aTexts[aValue] : "";
}

} // namespace

std::string AdvancedTradeText(TmrvCoinbaseAdvancedOrderConfiguration aValue) {
  static const char *const texts[] = {
      "market_market_ioc",        "limit_limit_gtc", "limit_limit_gtd",
      "limit_limit_fok",          "sor_limit_ioc",   "stop_limit_stop_limit_gtc",
      "stop_limit_stop_limit_gtd"};
  return TextOf(aValue, texts);
}

std::string AdvancedTradeText(TmrvCoinbaseAdvancedStopDirection aValue) {
  static const char *const texts[] = {"STOP_DIRECTION_STOP_UP", "STOP_DIRECTION_STOP_DOWN"};
  return TextOf(aValue, texts);
}

std::string AdvancedTradeText(TmrvHTTPCoinbaseOrderSide aValue) {
  static const char *const texts[] = {"BUY", "SELL"};
  return TextOf(aValue, texts);
}

std::string FormatDecimal(long double aValue, int aDecimals) {
  std::string text = FormatFixed(aValue, aDecimals < 0 ? 0 : aDecimals);
  // Zeros are cut only behind a decimal point, so "100" keeps its own while "1.500" becomes "1.5"
  // and "2.00" becomes "2". The point also ends the loop.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0')
      text.pop_back();
    if (text.back() == '.')
      text.pop_back();
  }
  // A tiny negative value can round to "-0.00", which the trimming leaves as "-0".
  return text == "-0" ? "0" : text;
}

// Counts the decimals that matter in an increment: "0.0100" gives 2, "1" and "1.0" give 0. Text
// that is not plain digits with at most one point, such as "1e-8", ".01" or an empty string, gives
// 10.
int IncrementDecimals(std::string_view aIncrement) {
  const size_t dot = aIncrement.find('.');
  const std::string_view whole = aIncrement.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : aIncrement.substr(dot + 1);
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9')
        return false;
    return true;
  };
  if (whole.empty() || !digits(whole) || !digits(fraction))
    return 10;
  while (!fraction.empty() && fraction.back() == '0')
    fraction.remove_suffix(1);
  return static_cast<int>(fraction.size());
}

std::string FormatRFC3339(std::chrono::sys_seconds aTime) {
  const std::time_t t = static_cast<std::time_t>(aTime.time_since_epoch().count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string NewClientOrderId() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1)
    throw TmrvException("No random bytes for a client order id.");
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40); // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80); // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in all.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += '-';
    out += kHex[raw[i] >> 4];
    out += kHex[raw[i] & 15];
  }
  return out;
}

std::string TmrvHTTPCoinbaseAdvancedOrder::ConfigurationJSON() const {
  // Only the members of the chosen kind: the exchange's parser refuses unknown members.
  TmrvJSON fields;
  fields.SetEscapeStrings(true);
  auto text = [&](const char *aName, const std::string &aValue) {
    fields.AddPair(aName, aValue)->SetQuoted(true);
  };
  const std::string price = FormatDecimal(FLimit_price, FPriceDecimals);
  if (FConfiguration == caocMarketIOC) {
    if (FUseQuoteSize)
      text("quote_size", FormatDecimal(FQuote_size, FQuoteDecimals));
    else
      text("base_size", FormatDecimal(FBase_size, FSizeDecimals));
  } else {
    text("base_size", FormatDecimal(FBase_size, FSizeDecimals));
    text("limit_price", price);
  }
  // Kinds without a case here need nothing beyond the size and, for limit kinds, the price set
  // above.
  switch (FConfiguration) {
  case caocLimitGTC:
    fields.AddPair("post_only", FPost_only);
    break;
  case caocLimitGTD:
    text("end_time", FormatRFC3339(FEnd_time));
    fields.AddPair("post_only", FPost_only);
    break;
  case caocStopLimitGTC:
  case caocStopLimitGTD:
    text("stop_price", FormatDecimal(FStop_price, FPriceDecimals));
    if (FConfiguration == caocStopLimitGTD)
      text("end_time", FormatRFC3339(FEnd_time));
    text("stop_direction", AdvancedTradeText(FStop_direction));
    break;
  default:
    break;
  }
  TmrvJSON configuration;
  configuration.SetEscapeStrings(true);
  // The kind's name is the single key of the outer object, with the fields nested under it.
  configuration.AddObject(AdvancedTradeText(FConfiguration), fields.Text());
  return configuration.Text();
}

std::string TmrvHTTPCoinbaseAdvancedOrder::Body(bool aWithClientOrderId) const {
  TmrvJSON body;
  body.SetEscapeStrings(true);
  // An empty id is left out entirely rather than sent as an empty string.
  if (aWithClientOrderId && !FClient_order_id.empty())
    body.AddPair("client_order_id", FClient_order_id)->SetQuoted(true);
  body.AddPair("product_id", FProduct_id)->SetQuoted(true);
  body.AddPair("side", AdvancedTradeText(FSide))->SetQuoted(true);
  body.AddObject("order_configuration", ConfigurationJSON());
  return body.Text();
}

std::string TmrvHTTPCoinbaseAdvancedOrder::ToJSON() const {
  return Body(true);
}

std::string TmrvHTTPCoinbaseAdvancedOrder::PreviewJSON() const {
  return Body(false);
}
