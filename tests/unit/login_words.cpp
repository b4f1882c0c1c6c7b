// What the login dialog says of a refusal: the exchange's words, without the status line.
#include <gtest/gtest.h>

#include "uQuickDeskClient.h"

TEST(LoginWords, TheExchangesWordsWithoutTheStatusLine) {
  struct Case {
    std::string Message;
    int Status;
    std::string Shown;
  };
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized. Invalid Passphrase", 401, "Invalid Passphrase"},
      {"HTTP/2 401. invalid signature", 401, "invalid signature"},
      // A hint after the exchange's words stays with them.
      {"HTTP/1.1 401 Unauthorized. Unauthorized The key looks like an Exchange key.", 401,
       "Unauthorized The key looks like an Exchange key."},
      // Nothing but the status line: that is all there is to say.
      {"HTTP/1.1 503 Service Unavailable. ", 503, "HTTP/1.1 503 Service Unavailable. "},
      // Not an HTTP refusal: the message as it is.
      {"Could not connect to the exchange. Connection refused (111)", 0,
       "Could not connect to the exchange. Connection refused (111)"},
      {"the REST address (RestURL) must start with https://", 0,
       "the REST address (RestURL) must start with https://"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(LoginRefusalText(TmrvQuickDeskException(c.Message, c.Status, "", true)), c.Shown)
        << c.Message;
}
