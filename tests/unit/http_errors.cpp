// What a failed REST request tells the user, and how long a server asked it to wait.
#include "mrvHTTP_API.h"

#include <gtest/gtest.h>

TEST(HTTPErrors, TheMessageIsTheStatusLineAndTheServersReasonShortened) {
  const std::string status = "HTTP/1.1 400 Bad Request";
  const std::string euro = "\xE2\x82\xAC"; // three bytes
  struct Case {
    std::string Body, Expected;
  };
  const Case cases[] = {
      {"", status + ". "},
      {R"({"message":"Insufficient funds"})", status + ". Insufficient funds"},
      {" \r\n{\"message\":\"spaced\"}", status + ". spaced"},
      // The exchange's words are decoded, as the user reads them.
      {R"({"message":"size \u003e max \"1.5\""})", status + R"(. size > max "1.5")"},
      {R"({"message":"caf\u00e9 \ud83d\ude00"})", status + ". caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"({"message":7})", status + R"(. {"message":7})"},
      {R"({"error":"x"})", status + R"(. {"error":"x"})"},
      {R"(["message"])", status + R"(. ["message"])"},
      {R"({"message":"unterminated)", status + R"(. {"message":"unterminated)"},
      {std::string(301, 'a'), status + ". " + std::string(300, 'a') + "..."},
      {std::string(300, 'a'), status + ". " + std::string(300, 'a')},
      // A cut never splits a character: 299 bytes and a euro sign go down to 299.
      {std::string(299, 'a') + euro + "tail", status + ". " + std::string(299, 'a') + "..."},
      {"{\"message\":\"" + std::string(1000, 'm') + "\"}",
       status + ". " + std::string(300, 'm') + "..."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(HTTPErrorText(status, c.Body), c.Expected) << c.Body.substr(0, 40);
  // A hostile status line is cut as well.
  EXPECT_EQ(HTTPErrorText("HTTP/1.1 500 " + std::string(5000, 'r'), std::string(5000, 'b')).size(),
            300u + 3 + 2 + 300 + 3);
}

TEST(HTTPErrors, RetryAfterInSecondsOrAsADate) {
  const long long now = 1445412470; // Wed, 21 Oct 2015 07:27:50 GMT
  struct Case {
    const char *Value;
    std::optional<long long> Seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {" 0 ", 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 10},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0}, // already past
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ParseRetryAfter(c.Value, now), c.Seconds) << c.Value;
}
