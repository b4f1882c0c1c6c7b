// Values of Advanced Trade order bodies, and how answers are judged.
#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvHTTP_API_CoinbaseAdvanced_Order.h"
#include "mrvJSON.h"

#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <set>
#include <string>

namespace {

// The value is rounded to the given number of places and trailing zeros are then dropped. A half
// goes away from zero: 1234.5 with no places gives "1235", not the even "1234". A negative value
// that rounds to nothing gives "0" without a minus sign.
TEST(AdvancedOrderValues, FormatDecimalWritesPlainDecimalsWithoutSurplusZeros) {
  struct TCase {
    long double Value;
    int Decimals;
    const char *Expected;
  } cases[] = {
      {0.001L, 10, "0.001"},        {60000, 10, "60000"},           {60000.254L, 2, "60000.25"},
      {60000.255L, 2, "60000.26"},  {0.00000001L, 8, "0.00000001"}, {0.000000004L, 8, "0"},
      {-0.000000004L, 8, "0"},      {1234.5L, 0, "1235"},           {25.1L, 2, "25.1"},
      {1e-10L, 10, "0.0000000001"},
  };
  // The constructor throws when this locale is not installed, so the test then fails instead of
  // passing without having checked the separator.
  qdtest::TScopedLocale german("de_DE.UTF-8"); // "," as decimal separator must not leak in
  for (const TCase &c : cases)
    EXPECT_EQ(FormatDecimal(c.Value, c.Decimals), c.Expected) << c.Expected;
}

// Trailing zeros do not count: "0.50" has one place and "10.000" none. An empty text and exponent
// notation are not read as increments and give 10.
TEST(AdvancedOrderValues, IncrementDecimalsCountsSignificantPlaces) {
  EXPECT_EQ(IncrementDecimals("0.00000001"), 8);
  EXPECT_EQ(IncrementDecimals("0.01"), 2);
  EXPECT_EQ(IncrementDecimals("0.50"), 1);
  EXPECT_EQ(IncrementDecimals("1"), 0);
  EXPECT_EQ(IncrementDecimals("10.000"), 0);
  EXPECT_EQ(IncrementDecimals(""), 10);
  EXPECT_EQ(IncrementDecimals("1e-8"), 10);
}

TEST(AdvancedOrderValues, EndTimeClientIdAndTexts) {
  using namespace std::chrono;
  // sys_days counts in UTC, so the result ends in "Z" whatever the time zone of the machine.
  EXPECT_EQ(FormatRFC3339(sys_days(year(2026) / 12 / 15) + hours(9) + minutes(30)),
            "2026-12-15T09:30:00Z");
  // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx, lower-case hexadecimal
  auto isUUID4 = [](const std::string &aId) {
    // The length is tested first, which makes the fixed positions after it valid. Position 14
    // holds the version, and position 19 the variant, whose two leading bits 10 allow only 8, 9, a
    // or b.
    if (aId.size() != 36 || aId[14] != '4' ||
        std::string("89ab").find(aId[19]) == std::string::npos)
      return false;
    for (size_t i = 0; i < aId.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const char c = aId[i];
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        return false;
    }
    return true;
  };
  // A set drops duplicates, so a size of 100 means that no identifier came twice.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewClientOrderId();
    EXPECT_TRUE(isUUID4(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(AdvancedTradeText(coisBuy), "BUY");
  EXPECT_EQ(AdvancedTradeText(coisSell), "SELL");
  EXPECT_EQ(AdvancedTradeText(casdStopUp), "STOP_DIRECTION_STOP_UP");
  EXPECT_EQ(AdvancedTradeText(caocStopLimitGTD), "stop_limit_stop_limit_gtd");
  // A value outside the enumeration gives an empty text.
  EXPECT_EQ(AdvancedTradeText(static_cast<TmrvCoinbaseAdvancedOrderConfiguration>(99)), "");
}

// The product id tries to close its string and add a second side. If escaping works, the body
// still parses, has four members and keeps the side "BUY", which the test never set.
TEST(AdvancedOrderValues, TextValuesCannotAddMembersAndPreviewHasNoClientOrderId) {
  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id("c-1");
  order.SetProduct_id(R"(BTC-USD","side":"SELL)");
  order.SetBase_size(1);
  TmrvJSON body;
  ASSERT_TRUE(body.Read(order.ToJSON())) << order.ToJSON();
  EXPECT_EQ(body.Count(), 4);
  EXPECT_EQ(body.Node("side")->Value(), "BUY");
  EXPECT_EQ(order.PreviewJSON().find("client_order_id"), std::string::npos);
  // An empty identifier is left out instead of being sent as an empty text.
  order.SetClient_order_id("");
  EXPECT_EQ(order.ToJSON().find("client_order_id"), std::string::npos);
}

// Answers without "success":false pass, even one that is not JSON. The refusal text prefers the
// message with its reason in brackets, then the error code, then a general sentence;
// UNKNOWN_FAILURE_REASON is not shown.
TEST(AdvancedTradeAnswers, OnlySuccessFalseRefuses) {
  struct TCase {
    const char *Answer;
    // Set for answers that list one result per order; the refusal then counts the failed ones ("1
    // of 1") and names them. An empty list passes.
    bool Results;
    const char *Refusal; // null: passes
  } cases[] = {
      {R"({"success":true,"failure_reason":"UNKNOWN_FAILURE_REASON"})", false, nullptr},
      {R"({"order_id":"o"})", false, nullptr},
      {"Unauthorized", false, nullptr},
      {R"({"success":false,"failure_reason":"UNKNOWN_FAILURE_REASON"})", false,
       "The exchange refused the request."},
      {R"({"success":false,"error_response":{"error":"UNKNOWN_FAILURE_REASON",)"
       R"("message":"source is not enabled for trading","new_order_failure_reason":)"
       R"("UNSUPPORTED_ORDER_CONFIGURATION"}})",
       false, "source is not enabled for trading (UNSUPPORTED_ORDER_CONFIGURATION)"},
      {R"({"success":false,"error_response":{"error":"INVALID_LIMIT_PRICE_POST_ONLY"}})", false,
       "INVALID_LIMIT_PRICE_POST_ONLY"},
      // The exchange's words arrive JSON-escaped and are shown decoded.
      {R"({"success":false,"error_response":{"message":"size \u003e max; \"caf\u00e9\" )"
       R"(\ud83d\ude00","new_order_failure_reason":"INVALID_SIZE"}})",
       false, "size > max; \"caf\xc3\xa9\" \xf0\x9f\x98\x80 (INVALID_SIZE)"},
      {R"({"results":[{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON"}]})", true,
       nullptr},
      {R"({"results":[]})", true, nullptr},
      {R"({"results":[{"success":false,"failure_reason":"ORDER_IS_FULLY_FILLED",)"
       R"("order_id":"a"}]})",
       true, "The exchange refused to cancel 1 of 1 orders: a (ORDER_IS_FULLY_FILLED)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Answer);
    if (c.Refusal == nullptr) {
      EXPECT_NO_THROW(CheckAdvancedTradeAnswer(c.Answer, c.Results));
      continue;
    }
    try {
      CheckAdvancedTradeAnswer(c.Answer, c.Results);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << "passed";
    } catch (const TmrvHTTPAPIRefusal &E) {
      EXPECT_STREQ(E.what(), c.Refusal);
      // The exception keeps the raw answer, escapes included, beside the decoded text in what().
      EXPECT_EQ(E.Answer(), c.Answer);
    }
  }
}

} // namespace
