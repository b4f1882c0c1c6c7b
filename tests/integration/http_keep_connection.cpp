// A REST client that keeps its connection: requests in turn share one verified connection, a
// dropped one is opened anew, and a request whose body went out on a connection that died is
// never sent a second time.
#include <gtest/gtest.h>

#include "https_test_server.h"
#include "mrvHTTP_API.h"

namespace {

using qdtest::THttpsTestServer;
using qdtest::TServerCert;

struct KeptClient : TmrvHTTPAPI_client {
  explicit KeptClient(const THttpsTestServer &aServer) {
    SetRootCertFile(aServer.CAFile());
    SetKeepConnection(true);
  }
};

} // namespace

TEST(HTTPKeepConnection, RequestsInTurnShareOneConnection) {
  THttpsTestServer server;
  KeptClient client(server);
  client.Get(server.URL("/one"));
  client.Post(server.URL("/two"), R"({"a":"1"})", nullptr);
  client.Delete(server.URL("/three"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Conn, requests[1].Conn);
  EXPECT_EQ(requests[1].Conn, requests[2].Conn);
  EXPECT_EQ(requests[1].Body, R"({"a":"1"})");
  EXPECT_EQ(requests[1].Header("Content-Length"), "9");
  EXPECT_FALSE(requests[1].Header("Transfer-Encoding"));
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST(HTTPKeepConnection, APostOnAConnectionThatDiesIsNotSentTwice) {
  THttpsTestServer server;
  KeptClient client(server);
  client.Get(server.URL("/warm"));
  // The server reads the order and drops the connection without a word: the request may have
  // been carried out, so it fails as one whose fate is unknown instead of going out again.
  try {
    client.Post(server.URL("/drop"), R"({"order":"1"})", nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const TmrvHTTPException &E) {
    EXPECT_TRUE(E.MayHaveBeenSent()) << E.what();
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Target, "/drop");
  // The next request opens a new connection by itself.
  client.Get(server.URL("/after"));
  requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].Conn, requests[0].Conn);
}

TEST(HTTPKeepConnection, EveryNewConnectionIsVerified) {
  // Reuse never skips the check: a server the client does not trust gets no request.
  THttpsTestServer server(TServerCert::Unknown);
  KeptClient client(server);
  try {
    client.Get(server.URL("/x"));
    ADD_FAILURE() << "an unverified server was accepted";
  } catch (const TmrvHTTPException &E) {
    EXPECT_FALSE(E.MayHaveBeenSent()) << E.what();
  }
  EXPECT_TRUE(server.Requests().empty());
}
