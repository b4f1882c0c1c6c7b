// The HTTP API client base against a real local HTTPS server: what reaches the wire, how
// failures come back, server verification, the request log and the time-out.
#include "integration/https_test_server.h"

#include "mrvHTTP_API.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {
using qdtest::ReadFile;

using qdtest::THttpsTestServer;
using qdtest::TServerCert;

// A client that trusts the test root, as the product trusts the system's roots.
struct Client : TmrvHTTPAPI_client {
  // Trust is set in the constructor, before any request can run. A test that needs a client
  // without the test root uses TmrvHTTPAPI_client directly.
  explicit Client(const THttpsTestServer &aServer) { SetRootCertFile(aServer.CAFile()); }
  // Sets the base class's log members from inside the derived class. Call it before the first
  // request that should appear in the log.
  void EnableLog(const std::string &aFile) {
    FLog = true;
    FLogFileName = aFile;
  }
};

// Message of the exception a call raises, or "(no exception)".
template <typename F> std::string MessageOf(F &&aCall) {
  try {
    aCall();
  } catch (const std::exception &E) {
    return E.what();
  }
  // A call that raises nothing yields this text, so a missing exception shows up as a plain
  // mismatch in the caller's comparison.
  return "(no exception)";
}

TEST(HTTPClient, SendsHeaderLinesVerbatimAndInOrder) {
  THttpsTestServer server;
  Client client(server);
  // Each line tests a different way of altering it: the lower-case name and the double blanks must
  // survive. libcurl by itself takes a line with nothing after the colon as a wish to leave that
  // header out, so the empty value needs special handling in the client.
  const TmrvHeaderLines headers = {"X-First: one", "x-second:  two  spaces",
                                   "content-type: application/json", "X-Empty: ", "X-Last: 3"};
  EXPECT_EQ(client.Get(server.URL("/plain?a=1&b=2"), &headers),
            R"({"ok":true,"target":"/plain?a=1&b=2"})");

  const auto request = server.Only();
  EXPECT_EQ(request.Method, "GET");
  EXPECT_EQ(request.Target, "/plain?a=1&b=2");
  EXPECT_EQ(request.Version, "HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/5.0 (mrvWebSockets 4.5.0)");
  // Header() returns an optional, so this asserts that no such line was sent. A line with an empty
  // value would still count as present.
  EXPECT_FALSE(request.Header("Expect"));
  // The caller's lines follow the client's own, unchanged and in their order; a line with an
  // empty value keeps its name and its empty value.
  std::vector<std::string> mine;
  // The prefixes leave out the client's own lines, such as User-Agent. They are case-sensitive, so
  // a line re-sent as "Content-Type" would be missing from the list and fail the comparison.
  for (const std::string &line : request.Lines)
    if (line.starts_with("X-") || line.starts_with("x-") || line.starts_with("content-"))
      mine.push_back(line);
  EXPECT_EQ(mine,
            (std::vector<std::string>{"X-First: one", "x-second:  two  spaces",
                                      "content-type: application/json", "X-Empty:", "X-Last: 3"}));
}

TEST(HTTPClient, PostSendsTheBodyAsUTF8AndNoInventedContentType) {
  THttpsTestServer server;
  Client client(server);
  // The two non-ASCII characters take two and three bytes in UTF-8, so the body has 17 characters
  // but 20 bytes. Content-Length must count the bytes.
  const std::string body = "{\"note\":\"caf\xc3\xa9 \xe2\x82\xac\"}";
  client.Post(server.URL("/orders"), body);
  auto request = server.Only();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Body, body);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  // libcurl by itself labels a POST body as form data. The client has to suppress that, because
  // only the caller knows the type.
  EXPECT_FALSE(request.Header("Content-Type"));
}

TEST(HTTPClient, DeleteSendsABodyOnlyWhenGiven) {
  THttpsTestServer server;
  Client client(server);
  const TmrvHeaderLines headers = {"content-type: application/json"};
  client.Delete(server.URL("/orders"), &headers);
  client.Delete(server.URL("/orders/1"), &headers, "{\"x\":\"1\"}");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "DELETE");
  EXPECT_EQ(requests[0].Body, "");
  // Without a body the length header must be absent altogether, not sent as 0.
  EXPECT_FALSE(requests[0].Header("Content-Length"));
  EXPECT_EQ(requests[1].Method, "DELETE");
  EXPECT_EQ(requests[1].Body, "{\"x\":\"1\"}");
}

TEST(HTTPClient, DecodesTheResponseByItsCharacterSet) {
  THttpsTestServer server;
  Client client(server);
  // The expected text is UTF-8, where the accented letter is the two bytes C3 A9. In Latin-1 it is
  // the single byte E9, so passing the reply through unconverted would fail.
  EXPECT_EQ(client.Get(server.URL("/latin1")), "caf\xc3\xa9");
}

TEST(HTTPClient, ErrorStatusRaisesStatusLineDotAndBody) {
  THttpsTestServer server;
  Client client(server);
  try {
    client.Get(server.URL("/status/404"));
    FAIL() << "no exception";
  } catch (const TmrvHTTPProtocolException &E) {
    // The separator ". " stays even when the body is empty, hence the trailing blank.
    EXPECT_STREQ(E.what(), "HTTP/1.1 404 Not Found. ");
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_EQ(E.ErrorMessage(), "");
  }
  // The body decodes to {"message":"no"}. Only the value of its message member goes into the text,
  // not the JSON around it.
  EXPECT_EQ(
      MessageOf([&] { client.Get(server.URL("/status/401?body=%7B%22message%22%3A%22no%22%7D")); }),
      "HTTP/1.1 401 Unauthorized. no");
  // Redirects are answers, not directions to follow.
  EXPECT_EQ(MessageOf([&] { client.Get(server.URL("/redirect")); }), "HTTP/1.1 302 Found. ");
  // One request for each of the three calls. Following the redirect back to this server would have
  // added a fourth.
  EXPECT_EQ(server.Requests().size(), 3u);
}

// An error box shows the exchange's reason, never a whole page; the whole body stays on the
// exception for a caller that wants it, and so does the wait a 429 asks for.
TEST(HTTPClient, ErrorMessagesAreShortAndKeepTheBodyAndTheWait) {
  THttpsTestServer server;
  Client client(server);
  // A 100 KB HTML page: 2048 times "<html>" and 44 letters.
  const std::string unit = "<html>" + std::string(44, 'x');
  // Six units of 50 bytes make the 300 bytes of page text expected before the "...". The full page
  // is 2048 * 50 = 102400 bytes, the BodySize of the first case.
  std::string pageStart;
  for (int i = 0; i < 6; ++i)
    pageStart += unit;
  struct Case {
    std::string Target;
    std::string Message; // the start of what() when `Cut`, else all of it
    bool Cut;            // a long reason, shortened
    size_t BodySize;     // of ErrorMessage()
    std::optional<long long> RetryAfter;
  };
  // The reason is the message member where the body is a JSON object that has one, as in "slow
  // down"; otherwise it is the raw body. An object without that member, an array and the broken
  // JSON of the last case all take the second way. That last body is 12 bytes repeated 400 times,
  // 4800 in all. For the wait, "30" gives 30, a date already past gives 0 and the unreadable
  // "soon" gives no value, so "no wait" and "not stated" stay distinct.
  const Case cases[] = {
      {"/status/500?type=text/html&repeat=2048&body=%3Chtml%3E" + std::string(44, 'x'),
       "HTTP/1.1 500 Internal Server Error. " + pageStart + "...", false, 102400, std::nullopt},
      {"/status/429?retry_after=30&body=%7B%22message%22%3A%22slow%20down%22%7D",
       "HTTP/1.1 429 Too Many Requests. slow down", false, 23, 30},
      {"/status/503?retry_after=Wed,%2021%20Oct%202015%2007:28:00%20GMT",
       "HTTP/1.1 503 Service Unavailable. ", false, 0, 0},
      {"/status/429?retry_after=soon", "HTTP/1.1 429 Too Many Requests. ", false, 0, std::nullopt},
      {"/status/400?body=%7B%22error%22%3A%22no%20message%20member%22%7D",
       "HTTP/1.1 400 Bad Request. {\"error\":\"no message member\"}", false, 29, std::nullopt},
      {"/status/400?body=%5B%22message%22%5D", "HTTP/1.1 400 Bad Request. [\"message\"]", false, 11,
       std::nullopt},
      {"/status/400?repeat=400&body=%7B%22message%22%3A%22", "HTTP/1.1 400 Bad Request. {\"message",
       true, 4800, std::nullopt},
  };
  for (const Case &c : cases) {
    try {
      client.Get(server.URL(c.Target));
      ADD_FAILURE() << c.Target << ": no exception";
    } catch (const TmrvHTTPProtocolException &E) {
      const std::string what = E.what();
      if (c.Cut)
        EXPECT_TRUE(what.starts_with(c.Message) && what.ends_with("...")) << what;
      else
        EXPECT_EQ(what, c.Message) << c.Target;
      // The bound covers status line and reason together. The longest exact case has 36 + 300 + 3
      // = 339 characters.
      EXPECT_LT(what.size(), 400u) << c.Target;
      EXPECT_EQ(E.ErrorMessage().size(), c.BodySize) << c.Target;
      EXPECT_EQ(E.RetryAfter(), c.RetryAfter) << c.Target;
    }
  }
}

TEST(HTTPClient, HandlerTakesTheFailureAndTheCallReturnsEmpty) {
  THttpsTestServer server;
  Client client(server);
  std::vector<std::string> seen;
  std::vector<TmrvHTTPAPI_client *> senders;
  // The lambda holds both vectors by reference, so the second client, which is given the same
  // handler below, records into them too.
  client.OnHTTPAPIException = [&](TmrvHTTPAPI_client &Sender, const std::exception &E) {
    senders.push_back(&Sender);
    seen.push_back(E.what());
  };
  const TmrvHeaderLines headers = {"content-type: application/json"};
  EXPECT_EQ(
      client.Post(server.URL("/status/400?body=%7B%22message%22%3A%22size%22%7D"), "{}", &headers),
      "");
  // A transport failure takes the same route.
  Client refused(server);
  refused.OnHTTPAPIException = client.OnHTTPAPIException;
  // The call expects a refused connection on port 1, so no HTTP status exists and the failure
  // comes from the transport.
  EXPECT_EQ(refused.Get("https://127.0.0.1:1/"), "");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(senders, (std::vector<TmrvHTTPAPI_client *>{&client, &refused}));
  EXPECT_EQ(seen[0], "HTTP/1.1 400 Bad Request. size");
  // The search leaves out the first letter so that "Connect" and "connect" both match.
  EXPECT_NE(seen[1].find("onnect"), std::string::npos) << seen[1];
}

TEST(HTTPClient, UnverifiedServersFailBeforeAnyRequestLine) {
  struct Case {
    TServerCert Cert;
    bool TrustTestRoot;
    const char *Why;
  };
  const Case cases[] = {
      {TServerCert::Unknown, true, "chain leads to a root nobody trusts"},
      {TServerCert::OtherHost, true, "certificate names another host"},
      {TServerCert::Trusted, false, "test root not in the system's store"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Why);
    THttpsTestServer server(c.Cert);
    // The plain base class is used because Client would install the test root in every case,
    // including the one that must do without it.
    TmrvHTTPAPI_client client;
    if (c.TrustTestRoot)
      client.SetRootCertFile(server.CAFile());
    EXPECT_THROW(client.Get(server.URL("/accounts")), TmrvHTTPException);
    // Upper-case scheme: verified all the same.
    std::string upper = server.URL("/accounts");
    // Replaces the five letters of "https". A scheme check that minds case could otherwise take
    // this address past the verification.
    upper.replace(0, 5, "HTTPS");
    EXPECT_THROW(client.Get(upper), TmrvHTTPException);
    // Covers both attempts: the handshake must fail before a request line, and with it any header,
    // leaves the client.
    EXPECT_TRUE(server.Requests().empty());
  }
}

// The host must be among the certificate's alternative names; a common name alone, which
// libcurl by itself would take, does not count (the WebSocket transport has the same rule).
TEST(HTTPClient, ACommonNameAloneDoesNotNameTheHost) {
  const std::pair<TServerCert, bool> cases[] = {{TServerCert::Trusted, true},
                                                {TServerCert::CNOnly, false}};
  for (const auto &[cert, accepted] : cases) {
    THttpsTestServer server(cert);
    Client client(server);
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/ok";
    if (accepted) {
      EXPECT_NE(client.Get(url), "");
    } else {
      EXPECT_THROW(client.Get(url), TmrvHTTPException);
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(HTTPClient, AcceptsAChainThroughAnIntermediate) {
  THttpsTestServer server(TServerCert::Chain);
  Client client(server);
  EXPECT_NE(client.Get(server.URL("/ok")), "");
  std::string upper = server.URL("/ok");
  // The counterpart of the upper-case check above: a mixed-case scheme must not make a good
  // certificate fail either.
  upper.replace(0, 5, "HtTpS");
  EXPECT_NE(client.Get(upper), "");
}

TEST(HTTPClient, EachRequestHasItsOwnConnection) {
  THttpsTestServer server;
  Client client(server);
  client.Get(server.URL("/one"));
  client.Get(server.URL("/two"));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // This is the behaviour without SetKeepConnection(true). With it, requests in turn share a
  // connection.
  EXPECT_NE(requests[0].Conn, requests[1].Conn);
  EXPECT_FALSE(requests[1].Header("Cookie"));
}

TEST(HTTPClient, RefusesHeaderLinesWithLineBreaks) {
  THttpsTestServer server;
  Client client(server);
  // Sent as it stands, the CR LF would end the first line and turn the rest into a header line of
  // its own. The whole request is refused, not just the line.
  const TmrvHeaderLines headers = {"CB-ACCESS-KEY: abc\r\nX-Injected: 1"};
  EXPECT_THROW(client.Get(server.URL("/x"), &headers), TmrvHTTPException);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HTTPClient, LogHoldsTrafficButNoCredentials) {
  THttpsTestServer server;
  Client client(server);
  const auto logFile = server.Dir() / "http.log";
  client.EnableLog(logFile.string());
  // The server echoes the request's header lines, so the secrets come back in the response
  // too.
  const TmrvHeaderLines headers = {"content-type: application/json", "CB-ACCESS-KEY: key-1f2e3d4c",
                                   "CB-ACCESS-SIGN: c2lnbmF0dXJl",
                                   "CB-ACCESS-TIMESTAMP: 1621944000",
                                   "CB-ACCESS-PASSPHRASE: phrase-9a8b7c"};
  const std::string echoed = client.Get(server.URL("/echo"), &headers);
  // An ASSERT, because the checks below say something about masking in logged responses only if
  // the secret really came back.
  ASSERT_NE(echoed.find("key-1f2e3d4c"), std::string::npos); // the caller gets it unchanged
  client.Post(server.URL("/orders"), "{\"size\":\"0.0100000000\"}", &headers);

  const std::string log = ReadFile(logFile);
  EXPECT_EQ(log.find("key-1f2e3d4c"), std::string::npos);
  EXPECT_EQ(log.find("phrase-9a8b7c"), std::string::npos);
  EXPECT_NE(log.find("CB-ACCESS-KEY: ********"), std::string::npos);
  EXPECT_NE(log.find("CB-ACCESS-PASSPHRASE: ********"), std::string::npos);
  // Masking covers the key and the passphrase. The signature and the timestamp are expected in the
  // log as sent.
  EXPECT_NE(log.find("CB-ACCESS-SIGN: c2lnbmF0dXJl"), std::string::npos);
  EXPECT_NE(log.find("CB-ACCESS-TIMESTAMP: 1621944000"), std::string::npos);
  EXPECT_NE(log.find("GET /echo HTTP/1.1"), std::string::npos);
  EXPECT_NE(log.find("{\"size\":\"0.0100000000\"}"), std::string::npos);
  EXPECT_NE(log.find("{\"ok\":true,\"target\":\"/orders\"}"), std::string::npos);
  // rfind with position 0 tests for a prefix. The first entry has no line break before it, while
  // the Sent and Recv entries below are looked for at the start of a later line.
  EXPECT_EQ(log.rfind("Stat ", 0), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("\r\nSent "), std::string::npos);
  EXPECT_NE(log.find("\r\nRecv "), std::string::npos);
  EXPECT_NE(log.find("Stat "), std::string::npos);
}

TEST(HTTPClient, ConcurrentRequestsKeepTheirLogEntriesWhole) {
  THttpsTestServer server;
  const auto logFile = server.Dir() / "shared.log";
  // Each thread has its own client, and only the log file is shared. The thread's letter and the
  // counter give targets from /ta0 to /tb3, so every request can be told apart in the log.
  auto run = [&](char aName) {
    Client client(server);
    client.EnableLog(logFile.string());
    for (int i = 0; i < 4; ++i)
      client.Get(server.URL(std::string("/t") + aName + std::to_string(i)));
  };
  std::thread a(run, 'a'), b(run, 'b');
  a.join();
  b.join();
  const std::string log = ReadFile(logFile);
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  for (char name : {'a', 'b'})
    for (int i = 0; i < 4; ++i) {
      // The block spans three header lines and is searched for as one piece. Output from the other
      // thread landing between them would break the match.
      const std::string block = std::string("GET /t") + name + std::to_string(i) + " HTTP/1.1" +
                                host + "User-Agent: Mozilla/5.0 (mrvWebSockets 4.5.0)\r\n";
      EXPECT_NE(log.find(block), std::string::npos) << block;
    }
  EXPECT_EQ(server.Requests().size(), 8u);
}

TEST(HTTPClient, ALogFileThatCannotBeOpenedFailsTheRequest) {
  THttpsTestServer server;
  Client client(server);
  // The folder "missing" is never created, so opening the file fails.
  client.EnableLog((server.Dir() / "missing" / "http.log").string());
  const std::string message = MessageOf([&] { client.Get(server.URL("/x")); });
  EXPECT_EQ(message.rfind("Cannot open file", 0), 0u) << message;
  // The log must be opened before anything is sent; otherwise a request could be carried out
  // without a record.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HTTPClient, ASilentServerEndsWithinTheTimeOut) {
  THttpsTestServer server;
  Client client(server);
  // In milliseconds. The 15 seconds allowed below leave room for a slow machine, yet stay under
  // the default of 30000, so a client that ignored this setting would fail.
  client.SetRequestTimeout(1500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Get(server.URL("/silent")), TmrvHTTPException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The request did arrive, so the time ran out waiting for the reply and not while connecting.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HTTPClient, TimeOutsDefaultToTenAndThirtySeconds) {
  TmrvHTTPAPI_client client;
  EXPECT_EQ(client.ConnectTimeout(), 10000);
  EXPECT_EQ(client.RequestTimeout(), 30000);
}

TEST(PercentEncode, KeepsUnreservedCharactersOnly) {
  EXPECT_EQ(PercentEncode("BTC-USD"), "BTC-USD");
  EXPECT_EQ(PercentEncode("a1b2-c3d4_e.f~"), "a1b2-c3d4_e.f~");
  // Slashes are encoded while dots stay, so a value placed in a path cannot add segments to it.
  // The percent sign itself becomes %25, which keeps the result unambiguous.
  EXPECT_EQ(PercentEncode("x/../y?z=1&w#f %"), "x%2F..%2Fy%3Fz%3D1%26w%23f%20%25");
  // Encoding works byte by byte with upper-case hex digits, so one two-byte character gives two
  // escapes.
  EXPECT_EQ(PercentEncode("\xc3\xa9"), "%C3%A9");
}

} // namespace
