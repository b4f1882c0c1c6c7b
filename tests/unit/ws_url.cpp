// URL parsing of the WebSocket client: scheme, host, port, request target.
#include "mrvWebSocket.h"

#include <gtest/gtest.h>

namespace {

// Runs each URL through a client of its own, so no port or flag carries over from the row before.
// Among these rows only lower-case wss and tcps turn TLS on and bring port 443; https and
// upper-case WSS end with TLS off and port 80, the default checked in the last test.
TEST(WSURL, SchemesPortsAndTargets) {
  struct TCase {
    std::string URL, Host;
    int Port;
    bool TLS, RFC6455;
    std::string Parameters;
  } cases[] = {
      {"wss://feed.example", "feed.example", 443, true, true, "/"},
      {"ws://h:8080/a/b?c=d", "h", 8080, false, true, "/a/b?c=d"},
      {"wss://h/x?a=1", "h", 443, true, true, "/x?a=1"},
      {"ws://h:8080", "h", 8080, false, true, "/"},
      {"https://h/p", "h", 80, false, true, "/p"},
      {"WSS://h/p", "h", 80, false, true, "/p"},
      {"tcp://h:7000", "h", 7000, false, false, "/"},
      {"tcps://h", "h", 443, true, false, "/"},
      {"ws://[::1]:9000/v6", "::1", 9000, false, true, "/v6"},
  };
  for (const auto &c : cases) {
    TmrvWebSocketClient client;
    client.SetURL(c.URL);
    EXPECT_EQ(client.Host, c.Host) << c.URL;
    EXPECT_EQ(client.Port, c.Port) << c.URL;
    EXPECT_EQ(client.TLS, c.TLS) << c.URL;
    EXPECT_EQ(client.Specifications().RFC6455, c.RFC6455) << c.URL;
    // A URL without a path must give the target "/", and a query stays part of the target.
    EXPECT_EQ(client.Options().Parameters(), c.Parameters) << c.URL;
  }
}

TEST(WSURL, PortThatIsNotANumberRaisesAndKeepsHostAndTLS) {
  TmrvWebSocketClient client;
  // Host and TLS must be stored before the port text is converted: the throw on "80x" leaves both
  // set, while Port gets neither 80x nor the 443 of wss.
  EXPECT_THROW(client.SetURL("wss://host.example:80x/"), TmrvConvertError);
  EXPECT_EQ(client.Host, "host.example");
  EXPECT_TRUE(client.TLS);
  EXPECT_EQ(client.Port, 80); // unchanged default
}

TEST(WSURL, Defaults) {
  TmrvWebSocketClient client;
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.Port, 80);
  EXPECT_EQ(client.NotifyEvents(), neAsynchronous);
  EXPECT_FALSE(client.FreeConnectionOnDestroy());
  EXPECT_EQ(client.HeartBeat().Interval, 300);
  EXPECT_EQ(client.WatchDog().Interval, 10);
  EXPECT_EQ(client.Proxy().Port, 8080);
  EXPECT_EQ(client.Authentication().Token.AuthName, "Bearer");
  EXPECT_TRUE(client.Options().RaiseDisconnectExceptions);
  EXPECT_FALSE(client.Options().CleanDisconnect);
  EXPECT_EQ(client.Version(), "4.5.0");
  // Changing the mode alone must turn on FreeConnectionOnDestroy, which was false under
  // neAsynchronous.
  client.SetNotifyEvents(neNoSync);
  EXPECT_TRUE(client.FreeConnectionOnDestroy());
}

} // namespace
