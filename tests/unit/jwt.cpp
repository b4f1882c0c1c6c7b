// Tokens of the Advanced Trade signer, checked by an independent verifier (python3-cryptography)
// with keys made at test time.
#include "mrvJSON.h"
#include "mrvJWT.h"

#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using qdtest::ReadFile;

using namespace std::chrono_literals;

const std::string kKeyName = "organizations/8f1ac569-ed29-48ae-b989-6798a975afab/apiKeys/"
                             "87d98ae9-f31f-42ee-9b69-723d3ff9dd77";

std::string Tool() {
  return std::string(QD_FIXTURES_DIR) + "/jwt/jwt_tool.py";
}

// One verifier verdict: "OK", the decoded header and claims; or "BAD" and the reason.
struct TVerdict {
  bool Ok = false;
  std::string Header, Claims, Reason;
};

class JWTSigner : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new qdtest::TTempDir;
    qdtest::TChildProcess keygen;
    keygen.Start({QD_PYTHON, Tool(), "keygen", Dir->Path().string()});
    ASSERT_TRUE(keygen.WaitForLine("KEYS", 60s)) << keygen.Output();
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  static std::string Key(const std::string &aName) { return ReadFile(Dir->Path() / aName); }
  static std::string PublicKey(const std::string &aName) {
    return (Dir->Path() / (aName + ".pub.pem")).string();
  }

  // Every token checked by one run of the verifier against the public key of `aKey`.
  static std::vector<TVerdict> Verify(const std::string &aKey,
                                      const std::vector<std::string> &aTokens) {
    std::vector<std::string> argv = {QD_PYTHON, Tool(), "verify", PublicKey(aKey)};
    argv.insert(argv.end(), aTokens.begin(), aTokens.end());
    qdtest::TChildProcess verifier;
    verifier.Start(argv);
    EXPECT_TRUE(verifier.WaitForLine("DONE", 60s));
    std::vector<TVerdict> out;
    std::istringstream lines(verifier.Output());
    for (std::string line; std::getline(lines, line);) {
      TVerdict v;
      if (line.rfind("OK ", 0) == 0) {
        v.Ok = true;
        const size_t split = line.find(' ', 3);
        v.Header = line.substr(3, split - 3);
        v.Claims = line.substr(split + 1);
      } else if (line.rfind("BAD ", 0) == 0) {
        v.Reason = line.substr(4);
      } else {
        continue;
      }
      out.push_back(v);
    }
    EXPECT_EQ(out.size(), aTokens.size());
    return out;
  }

  static std::string Member(const std::string &aJSON, const char *aName) {
    TmrvJSON doc;
    EXPECT_TRUE(doc.Read(aJSON)) << aJSON;
    auto node = doc.Node(aName);
    return node ? node->Value() : "<absent>";
  }

  static qdtest::TTempDir *Dir;
};

qdtest::TTempDir *JWTSigner::Dir = nullptr;

std::string Escaped(const std::string &aPEM) {
  std::string out;
  for (char c : aPEM)
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

TEST_F(JWTSigner, RestTokensVerifyWithAnIndependentES256CheckForSec1AndPkcs8Keys) {
  for (const std::string name : {"sec1", "pkcs8"}) {
    SCOPED_TRACE(name);
    TmrvJWTSigner signer(kKeyName, Key(name + ".pem"));
    EXPECT_STREQ(signer.Algorithm(), "ES256");
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string first =
        signer.RestToken("post", "api.coinbase.com", "/api/v3/brokerage/orders");
    const std::string second = signer.RestToken("GET", "api.coinbase.com",
                                                "/api/v3/brokerage/orders/historical/batch"
                                                "?order_status=OPEN&order_status=PENDING");
    const auto verdicts = Verify(name, {first, second});
    ASSERT_EQ(verdicts.size(), 2u);
    for (const TVerdict &v : verdicts)
      ASSERT_TRUE(v.Ok) << v.Reason;

    const TVerdict &v = verdicts[0];
    EXPECT_EQ(Member(v.Header, "alg"), "ES256");
    EXPECT_EQ(Member(v.Header, "typ"), "JWT");
    EXPECT_EQ(Member(v.Header, "kid"), kKeyName);
    EXPECT_EQ(Member(v.Header, "nonce").size(), 64u);
    EXPECT_NE(Member(v.Header, "nonce"), Member(verdicts[1].Header, "nonce"));
    EXPECT_EQ(Member(v.Claims, "sub"), kKeyName);
    EXPECT_EQ(Member(v.Claims, "iss"), "cdp");
    const long long nbf = std::stoll(Member(v.Claims, "nbf"));
    EXPECT_GE(nbf, before);
    EXPECT_LE(nbf, before + 30);
    EXPECT_EQ(std::stoll(Member(v.Claims, "exp")), nbf + 120);
    EXPECT_EQ(Member(v.Claims, "uri"), "POST api.coinbase.com/api/v3/brokerage/orders");
    // The query is not part of what the server signs into the uri.
    EXPECT_EQ(Member(verdicts[1].Claims, "uri"),
              "GET api.coinbase.com/api/v3/brokerage/orders/historical/batch");
  }
}

TEST_F(JWTSigner, WebSocketTokenHasNoUriAndTheClockOffsetMovesNbfAndExp) {
  // The name as it often arrives from a copy: with a blank and a line break around it.
  TmrvJWTSigner signer(" " + kKeyName + "\r\n", Key("sec1.pem"));
  signer.SetClockOffset(-3600);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto verdicts = Verify("sec1", {signer.WebSocketToken()});
  ASSERT_EQ(verdicts.size(), 1u);
  ASSERT_TRUE(verdicts[0].Ok) << verdicts[0].Reason;
  EXPECT_EQ(Member(verdicts[0].Claims, "uri"), "<absent>");
  EXPECT_EQ(Member(verdicts[0].Header, "kid"), kKeyName);
  EXPECT_EQ(Member(verdicts[0].Claims, "sub"), kKeyName);
  const long long nbf = std::stoll(Member(verdicts[0].Claims, "nbf"));
  EXPECT_GE(nbf, now - 3600);
  EXPECT_LE(nbf, now - 3600 + 30);
  EXPECT_EQ(std::stoll(Member(verdicts[0].Claims, "exp")), nbf + 120);
}

TEST_F(JWTSigner, TamperedTokensAndAnotherKeyFailVerification) {
  TmrvJWTSigner signer(kKeyName, Key("sec1.pem"));
  const std::string token = signer.Token(1765791000, std::string_view("GET h/p"));
  const size_t dot = token.find('.');
  const size_t dot2 = token.rfind('.');
  // Claims of another uri under the original signature.
  const std::string otherClaims =
      EncodeBase64URL(std::string("{\"sub\":\"" + kKeyName +
                                  "\",\"iss\":\"cdp\",\"nbf\":1765791000,\"exp\":1765791120,"
                                  "\"uri\":\"GET h/other\"}"));
  std::string flipped = token;
  flipped[dot2 + 5] = flipped[dot2 + 5] == 'A' ? 'B' : 'A';
  const std::vector<std::string> tokens = {
      token,
      token.substr(0, dot + 1) + otherClaims + token.substr(dot2),
      flipped,
  };
  const auto verdicts = Verify("sec1", tokens);
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_TRUE(verdicts[0].Ok) << verdicts[0].Reason;
  EXPECT_FALSE(verdicts[1].Ok);
  EXPECT_FALSE(verdicts[2].Ok);
  // Signed with one key, checked with another.
  const auto other = Verify("pkcs8", {token});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_FALSE(other[0].Ok);
}

TEST_F(JWTSigner, AcceptsPemWithLiteralBackslashNAndCrLf) {
  const std::string pem = Key("sec1.pem");
  std::string crlf;
  for (char c : pem)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string &text : {Escaped(pem), crlf, "  " + Escaped(Key("pkcs8.pem")) + "\n"}) {
    TmrvJWTSigner signer(kKeyName, text);
    EXPECT_STREQ(signer.Algorithm(), "ES256");
  }
  const auto verdicts = Verify("sec1", {TmrvJWTSigner(kKeyName, Escaped(pem)).WebSocketToken()});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].Ok) << verdicts[0].Reason;
}

TEST_F(JWTSigner, Ed25519KeysSignEdDSATokensFromPemAndRawSecrets) {
  std::vector<std::string> tokens;
  for (const char *file : {"ed25519.pem", "ed25519.raw32", "ed25519.raw64"}) {
    SCOPED_TRACE(file);
    TmrvJWTSigner signer(kKeyName, Key(file));
    EXPECT_STREQ(signer.Algorithm(), "EdDSA");
    tokens.push_back(signer.RestToken("GET", "api.coinbase.com", "/api/v3/brokerage/accounts"));
  }
  for (const TVerdict &v : Verify("ed25519", tokens)) {
    EXPECT_TRUE(v.Ok) << v.Reason;
    EXPECT_EQ(Member(v.Header, "alg"), "EdDSA");
  }
}

TEST_F(JWTSigner, UnusableKeysAreRefusedWithAMessageThatNamesTheProblemAndHoldsNoKeyText) {
  const std::string pem = Key("sec1.pem");
  std::string oneLine = pem; // line breaks lost on the way into a text field
  for (char &c : oneLine)
    if (c == '\n')
      c = ' ';
  std::string truncated = pem.substr(0, pem.size() / 2) + "\n-----END EC PRIVATE KEY-----\n";
  std::string garbled = pem;
  garbled[40] = garbled[40] == '#' ? '!' : '#';
  // An Exchange API secret: Base64 of 64 random bytes.
  const std::string exchangeSecret =
      "Rg3bXmZ4q6kFJ1o9G7cQ2VxYw8Lr5NtHpEuKaDsCjOfMlIvTnWyZb0B3P4S6R7T8U9V0WxYz1A2B3C4D5E6F7g==";
  struct Case {
    std::string Name, Key, Expected;
  } cases[] = {
      {"line breaks lost", oneLine, "line breaks lost"},
      {"truncated", truncated, "not a valid PEM"},
      {"garbled", garbled, "not a valid PEM"},
      {"empty", "  \n", "The private key is empty."},
      {"text", "my secret key", "not a valid PEM"},
      {"exchange secret", exchangeSecret, "Coinbase Exchange API secret"},
      {"rsa", Key("rsa.pem"), "The private key is of type RSA"},
      {"wrong curve", Key("p384.pem"), "on the curve secp384r1"},
      {"encrypted",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIH0\n-----END ENCRYPTED PRIVATE KEY-----",
       "encrypted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TmrvJWTSigner signer(kKeyName, c.Key);
      ADD_FAILURE() << "accepted";
    } catch (const TmrvJWTException &E) {
      const std::string message = E.what();
      EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
      // Not one line of key material in the message.
      std::istringstream lines(c.Key);
      for (std::string line; std::getline(lines, line);) {
        if (line.size() > 20 && line.find("-----") == std::string::npos) {
          EXPECT_EQ(message.find(line.substr(0, 20)), std::string::npos) << message;
        }
      }
    }
  }
  try {
    TmrvJWTSigner signer("", pem);
    ADD_FAILURE() << "accepted an empty key name";
  } catch (const TmrvJWTException &E) {
    EXPECT_NE(std::string(E.what()).find("key name is empty"), std::string::npos);
  }
}

TEST_F(JWTSigner, ThreadsSharingOneSignerAllGetValidTokens) {
  TmrvJWTSigner signer(kKeyName, Key("pkcs8.pem"));
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::vector<std::string>> tokens(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        signer.SetClockOffset(t);
        tokens[t].push_back(signer.RestToken("GET", "api.coinbase.com", "/api/v3/brokerage/time"));
      }
    });
  for (auto &thread : threads)
    thread.join();
  std::vector<std::string> all;
  for (const auto &list : tokens)
    all.insert(all.end(), list.begin(), list.end());
  for (const TVerdict &v : Verify("pkcs8", all))
    EXPECT_TRUE(v.Ok) << v.Reason;
}

TEST(JWTHelpers, Base64URLAndRestURI) {
  EXPECT_EQ(EncodeBase64URL(std::string("\xfb\xff\xbf", 3)), "-_-_");
  EXPECT_EQ(EncodeBase64URL(std::string("a")), "YQ");
  EXPECT_EQ(EncodeBase64URL(std::string("ab")), "YWI");
  EXPECT_EQ(TmrvJWTSigner::RestURI("get", "127.0.0.1:8443", "/api/v3/brokerage/time?x=1"),
            "GET 127.0.0.1:8443/api/v3/brokerage/time");
}

} // namespace
