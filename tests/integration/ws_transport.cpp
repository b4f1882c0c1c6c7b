// TLS with server verification, proxies (tinyproxy, microsocks), the traffic log and the
// throughput limiter, against real peers on loopback.
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Starts the Python peer in one of its modes and learns its port from the line it prints. With a
// certificate it is used over TLS, without one over plain ws.
struct TPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  explicit TPeer(const std::string &aMode, const fs::path &aCert = {}, const fs::path &aKey = {}) {
    std::vector<std::string> argv = {QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py",
                                     aMode};
    // The key is passed whenever a certificate is, so a caller that gives the first path has to
    // give the second too.
    if (!aCert.empty()) {
      argv.push_back(aCert.string());
      argv.push_back(aKey.string());
    }
    Process.Start(argv);
    auto line = Process.WaitForLine("PORT ", 20s);
    // The constructor returns no value to check, so a peer that stays silent for 20 s ends the
    // test through an exception.
    if (!line)
      throw std::runtime_error("peer did not start: " + aMode);
    // "PORT " is five characters long, so "PORT 40123" gives 40123.
    Port = std::stoi(line->substr(5));
  }
  // The host can be changed while the port stays, which lets a test reach the same peer by address
  // or by name. TrafficLogMasksCredentials looks for this path, /feed, in the logged request.
  std::string URL(const std::string &aScheme, const std::string &aHost = "127.0.0.1") const {
    return aScheme + "://" + aHost + ":" + std::to_string(Port) + "/feed";
  }
  // A false answer costs the full 300 ms wait, since the absence of a request can be told only by
  // waiting for it.
  bool SawRequest() { return Process.WaitForLine("REQUEST ", 300ms).has_value(); }
};

// Binding with sin_port left at zero makes the kernel choose an unused port, and getsockname reads
// that choice back. The socket is closed before returning so that the proxy started next can bind
// the port itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  // getsockname takes the length as input and output, so it has to hold the size of the address
  // before the call.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Polls by connecting, because the proxies get a port chosen here and are not asked to print a
// line when ready. A successful probe is closed at once, so the proxy sees one short connection
// before the client's.
bool WaitListening(int aPort, std::chrono::milliseconds aTimeout) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, since the state of a socket after a failed connect is
    // unspecified by POSIX.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gathers what a client raises. The handlers keep a pointer to this object, so it must outlive the
// client: the tests declare it before the client, and it is then destroyed after it.
struct TResult {
  std::mutex Lock;
  std::vector<std::string> Texts, Exceptions;
  // Counts the exceptions raised without a connection, which is how a failed activation shows in
  // these tests. It is atomic because the tests read it without taking Lock.
  std::atomic<int> Stray{0};
  void Bind(TmrvWSClient &c) {
    // No test here pumps a queue for a UI thread, so the events have to be raised without one.
    c.SetNotifyEvents(neNoSync);
    c.OnMessage = [this](TmrvWSConnection *, const std::string &t) {
      std::lock_guard<std::mutex> l(Lock);
      Texts.push_back(t);
    };
    c.OnException = [this](TmrvWSConnection *aConn, const std::exception &e) {
      std::lock_guard<std::mutex> l(Lock);
      Exceptions.push_back(e.what());
      if (!aConn)
        ++Stray;
    };
  }
  // Looks at the list before the deadline, so even a zero timeout checks once. The lock is
  // released before the sleep, or OnMessage could not add the text being waited for.
  bool WaitText(size_t aCount, std::chrono::milliseconds aTimeout) {
    auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      {
        std::lock_guard<std::mutex> l(Lock);
        if (Texts.size() >= aCount)
          return true;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
  }
};

// The folder and the certificates are made once and shared by the tests of this suite. Tests that
// write there have to choose names that do not clash, or remove an earlier file first.
class WSTransport : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The folder must exist before MakeTestPKI gets its path, and it has to stay until the last
    // test has used the certificate files.
    Dir = new qdtest::TTempDir();
    PKI = qdtest::MakeTestPKI(Dir->Path());
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static qdtest::TTempDir *Dir;
  static qdtest::TTestPKI PKI;
};
qdtest::TTempDir *WSTransport::Dir = nullptr;
qdtest::TTestPKI WSTransport::PKI;

TEST_F(WSTransport, TrustedServerIsAcceptedAndCarriesMessages) {
  TPeer peer("echo", PKI.ServerCert, PKI.ServerKey);
  // One certificate has to pass for both the address and the name, since the same peer answers
  // both rounds.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(peer.URL("wss", host));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.TLSOptions().Version = tls1_2;
    ASSERT_TRUE(client.Connect(10000)) << host;
    client.WriteData(std::string("over tls"));
    ASSERT_TRUE(r.WaitText(1, 10s));
    EXPECT_EQ(r.Texts[0], "over tls");
    client.Disconnect(5000);
  }
}

// A refusal has four signs: Connect returns false, the client is not active, one exception comes
// without a connection, and the peer never reads a request. The last shows that the handshake
// stopped before any HTTP was sent.
TEST_F(WSTransport, UntrustedServersAreRefusedBeforeAnyRequest) {
  struct TCase {
    std::string Name;
    fs::path Cert, Key;
    bool VerifyCertificate;
    // When true, the handler leaves aAccept as it finds it. The first two cases thus show that the
    // client refuses by itself, even with VerifyCertificate off; the last shows a good certificate
    // refused by the handler alone.
    bool HandlerAccepts;
  } cases[] = {
      {"unknown CA", PKI.UnknownCert, PKI.UnknownKey, false, true},
      {"other host", PKI.OtherHostCert, PKI.OtherHostKey, false, true},
      {"unknown CA, verify on", PKI.UnknownCert, PKI.UnknownKey, true, false},
      {"handler says no", PKI.ServerCert, PKI.ServerKey, true, false},
  };
  for (const auto &c : cases) {
    TPeer peer("echo", c.Cert, c.Key);
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(peer.URL("wss"));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.TLSOptions().VerifyCertificate = c.VerifyCertificate;
    client.TLSOptions().VerifyDepth = 5;
    client.OnSSLVerifyPeer = [&](void *, const TmrvX509Info &, bool, int32_t, int32_t,
                                 bool &aAccept) {
      if (!c.HandlerAccepts)
        aAccept = false;
    };
    EXPECT_FALSE(client.Connect(5000)) << c.Name;
    EXPECT_FALSE(client.Active()) << c.Name;
    EXPECT_EQ(r.Stray.load(), 1) << c.Name;
    EXPECT_FALSE(peer.SawRequest()) << c.Name;
  }
}

// The handler leaves the decision alone in the first round and overrides it in the second, so
// Connect must return the value of accept itself.
TEST_F(WSTransport, VerifyDepthZeroRefusesAnIntermediateUnlessTheHandlerAccepts) {
  TPeer peer("echo", PKI.ChainCert, PKI.ChainKey);
  for (bool accept : {false, true}) {
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(peer.URL("wss"));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.TLSOptions().VerifyCertificate = true;
    client.TLSOptions().VerifyDepth = 0;
    std::vector<int> depths;
    client.OnSSLVerifyPeer = [&](void *, const TmrvX509Info &, bool, int32_t aDepth, int32_t,
                                 bool &aAccept) {
      depths.push_back(aDepth);
      if (accept)
        aAccept = true;
    };
    EXPECT_EQ(client.Connect(5000), accept);
    // The handler must have been called in both rounds, otherwise a refusal could come from
    // something other than the verification under test.
    EXPECT_FALSE(depths.empty());
    client.Disconnect(5000);
  }
  // Without the depth limit the same chain verifies on its own.
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.SetURL(peer.URL("wss"));
  client.TLSOptions().RootCertFile = PKI.CAFile.string();
  EXPECT_TRUE(client.Connect(5000));
  client.Disconnect(5000);
}

// Port is set by its initializer before the constructor body runs, so the file name and the
// settings can already use it. The port in the name keeps two proxies in one folder from sharing a
// file.
struct TTinyProxy {
  qdtest::TChildProcess Process;
  int Port = FreePort();
  explicit TTinyProxy(const fs::path &aDir) {
    fs::path conf = aDir / ("tinyproxy-" + std::to_string(Port) + ".conf");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before tinyproxy reads it.
    std::ofstream(conf) << "Port " << Port << "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                        << "MaxClients 10\nLogLevel Error\n";
    // With -d tinyproxy stays in the foreground, so the child process started here is the proxy
    // itself and not a parent that exits.
    Process.Start({"/usr/bin/tinyproxy", "-d", "-c", conf.string()});
    if (!WaitListening(Port, 10s))
      throw std::runtime_error("tinyproxy did not start");
  }
};

// An empty user starts the proxy without authentication; otherwise user and password are passed
// together.
struct TMicroSocks {
  qdtest::TChildProcess Process;
  int Port = FreePort();
  explicit TMicroSocks(const std::string &aUser = {}, const std::string &aPassword = {}) {
    std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                     std::to_string(Port)};
    if (!aUser.empty())
      argv.insert(argv.end(), {"-u", aUser, "-P", aPassword});
    Process.Start(argv);
    if (!WaitListening(Port, 10s))
      throw std::runtime_error("microsocks did not start");
  }
};

TEST_F(WSTransport, ThroughHTTPConnectProxy) {
  TTinyProxy proxy(Dir->Path());
  TPeer plain("echo");
  TPeer secure("echo", PKI.ServerCert, PKI.ServerKey);
  // Covers both a plain and a TLS peer behind one proxy. For wss the TLS session runs inside the
  // tunnel, so the certificate checked is the peer's and not the proxy's.
  for (TPeer *peer : {&plain, &secure}) {
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(peer->URL(peer == &plain ? "ws" : "wss", "localhost"));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.Proxy().Enabled = true;
    client.Proxy().Host = "127.0.0.1";
    client.Proxy().Port = proxy.Port;
    ASSERT_TRUE(client.Connect(10000)) << (r.Exceptions.empty() ? "" : r.Exceptions[0]);
    client.WriteData(std::string("via CONNECT"));
    ASSERT_TRUE(r.WaitText(1, 10s));
    EXPECT_EQ(r.Texts[0], "via CONNECT");
    client.Disconnect(5000);
  }
}

TEST_F(WSTransport, ThroughSocks5WithAndWithoutCredentials) {
  TPeer secure("echo", PKI.ServerCert, PKI.ServerKey);
  // The first round has no credentials on either side, the second has the same pair on both. A new
  // proxy is started for each, because its credentials are fixed on its command line.
  for (bool credentials : {false, true}) {
    TMicroSocks proxy(credentials ? "alice" : "", credentials ? "s3cret" : "");
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(secure.URL("wss", "localhost"));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.Proxy().Enabled = true;
    client.Proxy().ProxyType = pxySocks5;
    client.Proxy().Host = "127.0.0.1";
    client.Proxy().Port = proxy.Port;
    if (credentials) {
      client.Proxy().Username = "alice";
      client.Proxy().Password = "s3cret";
    }
    ASSERT_TRUE(client.Connect(10000)) << (r.Exceptions.empty() ? "" : r.Exceptions[0]);
    client.WriteData(std::string("via SOCKS5"));
    ASSERT_TRUE(r.WaitText(1, 10s));
    EXPECT_EQ(r.Texts[0], "via SOCKS5");
    client.Disconnect(5000);
  }
  // Wrong password: the proxy refuses and activation fails.
  TMicroSocks guarded("alice", "s3cret");
  TResult r;
  TmrvWebSocketClient client;
  r.Bind(client);
  client.SetURL(secure.URL("wss", "localhost"));
  client.TLSOptions().RootCertFile = PKI.CAFile.string();
  client.Proxy().Enabled = true;
  client.Proxy().ProxyType = pxySocks5;
  client.Proxy().Host = "127.0.0.1";
  client.Proxy().Port = guarded.Port;
  client.Proxy().Username = "alice";
  client.Proxy().Password = "wrong";
  // The peer and its certificate are those that worked above, so the password is the one thing
  // that can make this fail.
  EXPECT_FALSE(client.Connect(5000));
  EXPECT_EQ(r.Stray.load(), 1);
}

TEST_F(WSTransport, ThroughSocks4And4A) {
  TPeer secure("echo", PKI.ServerCert, PKI.ServerKey);
  for (TwsProxy kind : {pxySocks4, pxySocks4A}) {
    qdtest::TChildProcess proxy;
    proxy.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/socks4.py"});
    auto line = proxy.WaitForLine("PORT ", 20s);
    ASSERT_TRUE(line);
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(secure.URL("wss", "localhost"));
    client.TLSOptions().RootCertFile = PKI.CAFile.string();
    client.Proxy().Enabled = true;
    client.Proxy().ProxyType = kind;
    client.Proxy().Host = "127.0.0.1";
    client.Proxy().Port = std::stoi(line->substr(5));
    // SOCKS4 carries a user id but no password, so the name alone is set; the proxy prints it at
    // the end of its CONNECT line.
    client.Proxy().Username = "bob";
    ASSERT_TRUE(client.Connect(10000)) << (r.Exceptions.empty() ? "" : r.Exceptions[0]);
    // 4 resolves the name on this side, 4A leaves it to the proxy; the TLS name stays the target's.
    auto connect = proxy.WaitForLine("CONNECT ", 5s);
    ASSERT_TRUE(connect);
    EXPECT_EQ(*connect, "CONNECT " + std::string(kind == pxySocks4 ? "127.0.0.1" : "localhost") +
                            " " + std::to_string(secure.Port) + " bob");
    client.WriteData(std::string("via SOCKS4"));
    ASSERT_TRUE(r.WaitText(1, 10s));
    EXPECT_EQ(r.Texts[0], "via SOCKS4");
    client.Disconnect(5000);
  }
}

TEST_F(WSTransport, TrafficLogMasksCredentials) {
  TPeer peer("headers");
  fs::path log = Dir->Path() / "traffic.log";
  for (bool unmask : {true, false}) {
    // Both rounds use the same file name, so the old log goes first; otherwise the searches below
    // could match text from the round before.
    fs::remove(log);
    TResult r;
    TmrvWebSocketClient client;
    r.Bind(client);
    client.SetURL(peer.URL("ws"));
    client.LogFile().Enabled = true;
    client.LogFile().FileName = log.string();
    client.LogFile().UnMaskFrames = unmask;
    ASSERT_TRUE(client.Connect(10000));
    client.WriteData(std::string(
        R"({"type": "subscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}], )"
        R"("signature": "c2ln", "key": "KEY-0123456789", "passphrase": "PASS-9876", )"
        R"("timestamp": "1700000000"})"));
    // An Advanced Trade subscription carries its token instead.
    client.WriteData(
        std::string(R"({"type":"subscribe","product_ids":["BTC-USD"],"channel":"user",)"
                    R"("jwt":"eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJvcmdhbml6YXRpb25zIn0.SIG-0123"})"));
    client.WriteData(std::string("plain hello"));
    // The log is read after the disconnect, when the exchange is over.
    client.Disconnect(5000);
    std::stringstream content;
    content << std::ifstream(log, std::ios::binary).rdbuf();
    std::string text = content.str();
    EXPECT_EQ(text.find("KEY-0123456789"), std::string::npos) << unmask;
    EXPECT_EQ(text.find("PASS-9876"), std::string::npos) << unmask;
    EXPECT_EQ(text.find("eyJhbGciOiJFUzI1NiJ9"), std::string::npos) << unmask;
    EXPECT_EQ(text.find("SIG-0123"), std::string::npos) << unmask;
    EXPECT_NE(text.find(R"("jwt":"********")"), std::string::npos) << unmask;
    // Expected in both rounds: a message with credentials is logged as readable masked text even
    // when UnMaskFrames is off. Only the harmless message below depends on that setting.
    EXPECT_NE(text.find(R"([text] {"type": "subscribe")"), std::string::npos) << unmask;
    EXPECT_NE(text.find(R"("key": "********")"), std::string::npos) << unmask;
    EXPECT_NE(text.find("Sent "), std::string::npos);
    EXPECT_NE(text.find("Recv "), std::string::npos);
    EXPECT_NE(text.find("GET /feed HTTP/1.1"), std::string::npos);
    EXPECT_NE(text.find("HTTP/1.1 101 Switching Protocols"), std::string::npos);
    // The plain text goes out readable with UnMaskFrames, as raw masked bytes without.
    EXPECT_EQ(text.find("[text] plain hello") != std::string::npos, unmask) << unmask;
  }
}

// A signed subscription cut into frames, or compressed, must not reach the log in pieces that
// escape the mask: the log holds the message once, masked, and is readable by the user alone.
// The compressing peer echoes it: received, it is logged once too, inflated and masked, and no
// raw (deflated) frame reaches the log after the answer's head.
struct TSecretCase {
  const char *Name;
  bool Compressed;
  int32_t FragmentSize;
};

// Unlike WSTransport, each test has a folder of its own, so the client creates the log anew and
// its permissions can be checked.
class WSTrafficLog : public ::testing::TestWithParam<TSecretCase> {
protected:
  qdtest::TTempDir Dir;
};

TEST_P(WSTrafficLog, SignedSubscriptionIsLoggedOnceMaskedInAPrivateFile) {
  const TSecretCase &c = GetParam();
  std::unique_ptr<TPeer> peer =
      c.Compressed ? std::make_unique<TPeer>("deflate") : std::make_unique<TPeer>("headers");
  fs::path log = Dir.Path() / "traffic.log";
  TResult r;
  TmrvWebSocketClient client;
  r.Bind(client);
  client.SetURL(peer->URL("ws"));
  client.Extensions().PerMessage_Deflate().Enabled = c.Compressed;
  client.LogFile().Enabled = true;
  client.LogFile().FileName = log.string();
  ASSERT_TRUE(client.Connect(10000));
  // Without this check a peer that declined compression would let the compressed cases pass over
  // an uncompressed connection.
  ASSERT_EQ(client.Connection()->Extensions().ExtensionNegotiated(), c.Compressed);
  const std::string subscription =
      R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["user","heartbeat"],)"
      R"("signature":"SIGNATURE-5Yp0ZWQgYnkgdGhlIGZlZWQgaXRzZWxm","key":"KEY-a1b2c3d4e5f6a7b8",)"
      R"("passphrase":"PASS-zyxwvutsrq","timestamp":"1700000000"})";
  client.WriteData(subscription, c.FragmentSize);
  // Waits for the echo before disconnecting, or the received entry counted below might be missing.
  if (c.Compressed) { // the echo, read back
    ASSERT_TRUE(r.WaitText(1, 10s));
  }
  client.Disconnect(5000);
  std::stringstream content;
  content << std::ifstream(log, std::ios::binary).rdbuf();
  const std::string text = content.str();
  // The shorter strings are inner parts of the secrets, so a secret cut between two frames is
  // noticed even if it never appears whole.
  for (const char *secret : {"KEY-a1b2c3d4e5f6a7b8", "PASS-zyxwvutsrq", "SIGNATURE-5Yp0ZWQ",
                             "a1b2c3d4", "zyxwvutsrq", "ZWQgYnkgdGhl"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Once each way, whole, masked; none of its frames (compressed or cut) shows on its own.
  std::vector<std::string> entries; // each "Sent ..." or "Recv ..." entry, without its stamp
  for (size_t at = 0; at < text.size();) {
    // An entry ends at a newline followed by "Sent " or "Recv ", so a head of several lines stays
    // in one piece. npos is the largest size_t: std::min ignores a search that found nothing, and
    // gives npos only for the last entry. With at 0 and next 120, the entry is 120 characters long
    // and the following one starts at 121.
    size_t next = std::min(text.find("\nSent ", at), text.find("\nRecv ", at));
    const std::string entry = text.substr(at, next == std::string::npos ? next : next - at);
    const size_t colon = entry.find(": ");
    ASSERT_NE(colon, std::string::npos) << entry;
    // Keeps the five characters of the direction and what follows the first ": ", so "Sent
    // <stamp>: [text] hello" becomes "Sent [text] hello".
    entries.push_back(entry.substr(0, 5) + entry.substr(colon + 2));
    at = next == std::string::npos ? text.size() : next + 1;
  }
  int sent = 0, received = 0;
  for (const std::string &entry : entries) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (entry.rfind(R"(Sent [text] {"type":"subscribe")", 0) == 0)
      ++sent;
    if (entry.rfind(R"(Recv [text] {"type":"subscribe")", 0) == 0)
      ++received;
    // After the head, only readable entries: no raw frame bytes.
    if (c.Compressed && entry.rfind("Recv ", 0) == 0) {
      EXPECT_TRUE(entry.rfind("Recv HTTP/1.1 101", 0) == 0 || entry.rfind("Recv [", 0) == 0)
          << entry;
    }
  }
  EXPECT_EQ(sent, 1) << text;
  // The "headers" peer is not expected to echo the subscription, so the uncompressed case must
  // show no received copy.
  EXPECT_EQ(received, c.Compressed ? 1 : 0) << text;
  EXPECT_EQ(text.find("[continuation]"), std::string::npos);
  EXPECT_NE(text.find(R"("key":"********")"), std::string::npos);
  EXPECT_NE(text.find(R"("signature":"********")"), std::string::npos);
  // perms::all keeps the nine permission bits, so the mode has to be exactly 0600: any right for
  // group or others fails.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(Writes, WSTrafficLog,
                         ::testing::Values(TSecretCase{"Compressed", true, 0},
                                           TSecretCase{"Fragmented", false, 64},
                                           TSecretCase{"CompressedAndFragmented", true, 40}),
                         [](const auto &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(WSTransport, ThrottleLimitsTheRate) {
  TPeer peer("echo");
  TResult r;
  TmrvWebSocketClient client;
  r.Bind(client);
  client.SetURL(peer.URL("ws"));
  client.Throttle().Enabled = true;
  client.Throttle().BitsPerSec = 400000; // 50 kB/s
  ASSERT_TRUE(client.Connect(10000));
  // The clock starts after Connect, so the handshake does not count towards the measured time.
  auto start = std::chrono::steady_clock::now();
  // 25 kB out and back: each direction is limited on its own, so about half a second.
  client.WriteData(std::string(25000, 'x'));
  ASSERT_TRUE(r.WaitText(1, 20s));
  auto took = std::chrono::steady_clock::now() - start;
  // 25000 bytes at 50000 bytes per second take 500 ms; the bound leaves 50 ms of tolerance. A slow
  // machine can only lengthen the time, so no tight upper bound is set.
  EXPECT_GE(took, 450ms);
  EXPECT_EQ(r.Texts[0].size(), 25000u);
  client.Disconnect(5000);
}

} // namespace
