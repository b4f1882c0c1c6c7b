// Credentials go over verified TLS only: signed REST requests and signed feed subscriptions
// refuse plain-text addresses before sending anything, and the WebSocket transport takes a
// host only from a certificate's alternative names.
#include "mrvHTTP_API_Coinbase.h"
#include "mrvWebSocket.h"
#include "mrvWebSocket_API_Coinbase.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A plain TCP listener on loopback that never answers: it shows whether anyone connected.
class TPlainListener {
public:
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname writes the
  // chosen one back into the same structure. A failure at any step throws, so a constructed
  // listener has a usable port.
  TPlainListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(FFd, 8) != 0 || ::getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    FPort = ntohs(a.sin_port);
  }
  ~TPlainListener() { ::close(FFd); }
  int Port() const { return FPort; }
  /// True when a connection is waiting. A client connects before its call returns, and the
  /// kernel completes the handshake at once, so a connection made would be waiting here now.
  bool Connected() const {
    // The zero time-out makes poll report the present state without waiting. Nothing is accepted,
    // so a connection stays in the queue and is still seen by later checks.
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

private:
  int FFd = -1;
  int FPort = 0;
};

// Turns the outcome into text, so a call that wrongly succeeds fails the comparison with "(no
// exception)" in its report.
std::string MessageOf(const std::function<void()> &aCall) {
  try {
    aCall();
  } catch (const std::exception &E) {
    return E.what();
  }
  return "(no exception)";
}

TEST(SignedOverTLS, SignedRESTRequestsRefusePlainHTTPAndSendNothing) {
  TPlainListener listener;
  const std::string plain = "http://127.0.0.1:" + std::to_string(listener.Port());
  // SandBox picks which of the two addresses is the plain one; Handler tells whether the exception
  // goes to OnHTTPAPIException or out of the call.
  struct Case {
    bool SandBox;
    bool Handler;
    std::string Message;
  };
  const Case cases[] = {
      {false, false,
       "Credentials go over TLS only: the REST address (RestURL) must start with https://"},
      {true, false,
       "Credentials go over TLS only: the REST address (SandboxRestURL) must start with https://"},
      {false, true,
       "Credentials go over TLS only: the REST address (RestURL) must start with https://"},
  };
  for (const Case &c : cases) {
    TmrvHTTP_API_Coinbase_Rest rest;
    rest.SetRestURL(c.SandBox ? "https://127.0.0.1:1" : plain);
    rest.SetSandBoxRestURL(c.SandBox ? plain : "https://127.0.0.1:1");
    rest.CoinbaseOptions().SandBox = c.SandBox;
    rest.CoinbaseOptions().ApiKey = "key";
    rest.CoinbaseOptions().ApiSecret = "c2VjcmV0";
    rest.CoinbaseOptions().Passphrase = "passphrase";
    std::vector<std::string> handled;
    if (c.Handler)
      rest.OnHTTPAPIException = [&](TmrvHTTPAPI_client &, const std::exception &E) {
        handled.push_back(E.what());
      };
    // The lambdas capture this round's rest by reference and must run before the iteration ends.
    // They cover a read, a cancel and an order.
    const std::vector<std::function<std::string()>> calls = {
        [&] { return rest.ListAccounts(); }, [&] { return rest.CancelAllOrders(); },
        [&] { return rest.PlaceMarketOrder(coisBuy, "BTC-USD", 1, false, "id"); }};
    for (const auto &call : calls) {
      // With a handler set, the call swallows the exception and returns an empty string; without
      // one, the exception reaches the caller.
      if (c.Handler)
        EXPECT_EQ(call(), "");
      else
        EXPECT_EQ(MessageOf([&] { call(); }), c.Message);
    }
    if (c.Handler) {
      // One report per call: three refused calls must leave three equal messages, neither fewer
      // nor repeated.
      EXPECT_EQ(handled, std::vector<std::string>(calls.size(), c.Message));
    }
    EXPECT_FALSE(listener.Connected());
  }
}

// The echo peer of the WebSocket tests.
struct TEchoPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  // Blocks until the child prints its port, 20 s at most, so a constructed peer is ready to be
  // connected to. The aTLS arguments follow the mode on the command line; "PORT 8080" gives 8080
  // after the five-character prefix is cut.
  explicit TEchoPeer(const std::vector<std::string> &aTLS = {}) {
    std::vector<std::string> argv = {QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py",
                                     "echo"};
    argv.insert(argv.end(), aTLS.begin(), aTLS.end());
    Process.Start(argv);
    auto line = Process.WaitForLine("PORT ", 20s);
    if (!line)
      throw std::runtime_error("echo peer did not start");
    Port = std::stoi(line->substr(5));
  }
};

// Feed messages that came back from the echo peer.
struct TEchoes {
  // Guards Texts, which the feed's handler fills while the test thread waits and reads.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Texts;
  // Returns at once when enough texts are already there, so an echo that came before the wait is
  // not missed. False after 10 s.
  bool WaitFor(size_t aCount) {
    std::unique_lock l(Lock);
    return Changed.wait_for(l, 10s, [&] { return Texts.size() >= aCount; });
  }
};

TEST(SignedOverTLS, SignedFeedSubscriptionsRefusePlainWebSocketsAndSendNothing) {
  TEchoPeer peer;
  for (bool sandBox : {false, true}) {
    TmrvWebSocketClient client;
    client.SetNotifyEvents(neNoSync);
    TmrvWSAPI_Coinbase feed;
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.Port) + "/feed";
    (sandBox ? feed.SandBoxFeedURL : feed.FeedURL) = url;
    feed.Coinbase().SandBox = sandBox;
    feed.Coinbase().ApiKey = "the-key";
    feed.Coinbase().ApiSecret = "c2VjcmV0";
    feed.Coinbase().Passphrase = "the-passphrase";
    TEchoes echoes;
    feed.OnCoinbaseMessage = [&](TmrvWS_API_Coinbase *, const std::string &,
                                 const std::string &aRaw) {
      std::lock_guard l(echoes.Lock);
      echoes.Texts.push_back(aRaw);
      echoes.Changed.notify_all();
    };
    // No SetURL is called here: the client gets its address from the feed, so the feed's URL and
    // SandBox flag must be set before this.
    feed.SetClient(&client);
    // The connection is open before the signed calls are tried, so their refusal cannot come from
    // a missing connection.
    ASSERT_TRUE(client.Connect(10000));

    const std::string expected = std::string("Credentials go over TLS only: the feed address (") +
                                 (sandBox ? "SandboxFeedURL" : "FeedURL") +
                                 ") must start with wss://";
    // The last argument asks for a signed subscription. SubscribeUser has no such argument and is
    // refused with the same message.
    EXPECT_EQ(MessageOf([&] { feed.SubscribeTicker("BTC-USD", true); }), expected);
    EXPECT_EQ(MessageOf([&] { feed.SubscribeUser("BTC-USD"); }), expected);
    // The plain feed itself stays usable: an unsigned subscription goes out, and it is the
    // first message the peer saw, so the refused ones never left.
    feed.SubscribeTicker("BTC-USD", false);
    ASSERT_TRUE(echoes.WaitFor(1));
    {
      std::lock_guard l(echoes.Lock);
      EXPECT_EQ(echoes.Texts.front(),
                feed.SubscriptionMessage(cbaSubscribe, cbchTicker, false, "BTC-USD"));
    }
    // The handler refers to echoes, which is destroyed before feed and client at the end of the
    // round; detaching first ends the calls into it.
    feed.SetClient(nullptr);
    client.Disconnect(5000);
  }
}

TEST(SignedOverTLS, AWebSocketServerNamedOnlyByItsCommonNameIsRefused) {
  qdtest::TTempDir dir;
  const qdtest::TTestPKI pki = qdtest::MakeTestPKI(dir.Path());
  TEchoPeer peer({pki.CNOnlyCert.string(), pki.CNOnlyKey.string()});
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.OnException = [](TmrvWSConnection *, const std::exception &) {};
  client.SetURL("wss://localhost:" + std::to_string(peer.Port) + "/feed");
  // The test's own CA is given as the root, which leaves the name in the certificate as the ground
  // for refusal.
  client.TLSOptions().RootCertFile = pki.CAFile.string();
  EXPECT_FALSE(client.Connect(5000));
  // The peer prints this line for an opening request. Its absence shows that the client gave up
  // before it sent the HTTP upgrade.
  EXPECT_FALSE(peer.Process.WaitForLine("REQUEST ", 300ms).has_value());
}

} // namespace
