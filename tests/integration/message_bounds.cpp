// No message the user sees is longer than 400 bytes, whatever a server answers: the login's
// clock read answered by a large web page (a captive portal, a web server at the address).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "https_test_server.h"
#include "uCoinbaseAdvancedQuickDesk.h"

namespace {

std::string NewEcKeyPem() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, size_t(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

} // namespace

TEST(MessageBounds, ALargePageAnsweringTheLoginsClockReadGivesAShortMessage) {
  qdtest::THttpsTestServer server;
  // About 100 KB of HTML with status 200 (the request's path lands in the repeated body).
  struct Case {
    const char *Status;
    const char *Start;
  };
  const Case cases[] = {{"200", "The exchange's clock could not be read at "},
                        {"502", "The exchange's clock could not be read at "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Status);
    TmrvCoinbaseAdvanced client;
    TmrvCoinbaseAdvancedEndpoints endpoints;
    endpoints.RestURL = server.URL(std::string("/status/") + c.Status +
                                   "?repeat=3000&body=%3Cp%3Eno%20exchange%20here%3C%2Fp%3E");
    endpoints.FeedURL = "wss://127.0.0.1:1/";
    endpoints.RootCertFile = server.CAFile();
    try {
      client.Initialize("BTC-USD", {"organizations/o/apiKeys/k", NewEcKeyPem()}, endpoints);
      ADD_FAILURE() << "the login succeeded";
    } catch (const TmrvQuickDeskException &E) {
      const std::string message = E.what();
      EXPECT_LE(message.size(), 400u);
      EXPECT_EQ(message.rfind(c.Start, 0), 0u) << message;
      EXPECT_EQ(message.substr(message.size() - 3), "...") << message;
    }
  }
}
