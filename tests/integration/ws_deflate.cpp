// Permessage-deflate against an independent peer: python3-websockets with its own
// permessage-deflate, in each of its settings.
#include "mrvWebSocket.h"
#include "support/qdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The constructor returns only once the peer has reported its port, so URL() is usable on every
// object that was built; a peer that stays quiet for 20 seconds ends in an exception instead.
struct TPeer {
  qdtest::TChildProcess Process;
  int Port = 0;
  explicit TPeer(const std::vector<std::string> &aArgs) {
    std::vector<std::string> argv = {QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py"};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    Process.Start(argv);
    auto line = Process.WaitForLine("PORT ", 20s);
    if (!line)
      throw std::runtime_error("peer did not start");
    // The prefix "PORT " is five characters long, so a line "PORT 40123" gives 40123. std::stoi
    // throws if no number follows it.
    Port = std::stoi(line->substr(5));
  }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(Port) + "/"; }
};

// A client with permessage-deflate enabled that records texts, binaries and failures.
struct TClient {
  TmrvWebSocketClient Client;
  std::mutex Lock;
  std::condition_variable Signal;
  // Guarded by Lock, like every access from the handlers. The lists only grow, so an index stays
  // valid once its entry has arrived.
  std::vector<std::string> Texts, Binaries, Failures;

  TClient() {
    Client.SetNotifyEvents(neNoSync);
    Client.Extensions().PerMessage_Deflate().Enabled = true;
    Client.OnMessage = [this](TmrvWSConnection *, const std::string &aText) {
      std::lock_guard<std::mutex> l(Lock);
      Texts.push_back(aText);
      Signal.notify_all();
    };
    Client.OnBinary = [this](TmrvWSConnection *, const TmrvMemoryStream &aData) {
      std::lock_guard<std::mutex> l(Lock);
      Binaries.push_back(aData.Data);
      Signal.notify_all();
    };
    Client.OnException = [this](TmrvWSConnection *, const std::exception &e) {
      std::lock_guard<std::mutex> l(Lock);
      Failures.push_back(e.what());
      Signal.notify_all();
    };
    // A disconnect counts as a failure whatever its code, so a waiting test stops at once instead
    // of using up its 30 seconds.
    Client.OnDisconnect = [this](TmrvWSConnection *, int32_t aCode) {
      std::lock_guard<std::mutex> l(Lock);
      Failures.push_back("disconnect " + std::to_string(aCode));
      Signal.notify_all();
    };
  }
  // The handlers use Lock, Signal and the lists. Client is declared first and so destroyed last,
  // after all of these; disconnecting in the destructor body happens while they still exist.
  ~TClient() { Client.Disconnect(10000); }
  // Sends a text and waits for the next text; empty optional-like "" with a failure noted.
  bool WaitFor(std::vector<std::string> &aList, size_t aCount) {
    std::unique_lock<std::mutex> l(Lock);
    // A failure also ends the wait, so the size is tested again under the same lock: enough
    // entries mean success even if a failure was noted too, while a failure with a short list
    // gives false.
    return Signal.wait_for(l, 30s, [&] { return aList.size() >= aCount || !Failures.empty(); }) &&
           aList.size() >= aCount;
  }
  std::string EchoText(const std::string &aText, int32_t aFragment = 0) {
    // Counted before sending, because the echo may arrive before WriteData returns. With n entries
    // present the answer is entry n, which holds only while one thread at a time sends through
    // this method.
    size_t n = Count(Texts);
    Client.WriteData(aText, aFragment);
    if (!WaitFor(Texts, n + 1))
      return "<no answer: " + FailureText() + ">";
    std::lock_guard<std::mutex> l(Lock);
    return Texts[n];
  }
  std::string EchoBinary(const std::string &aData, int32_t aFragment = 0) {
    size_t n = Count(Binaries);
    // Binary messages take the stream overload of WriteData; the string overload used by EchoText
    // sends text, which would come back in the other list.
    TmrvMemoryStream s;
    s.Data = aData;
    Client.WriteData(s, aFragment);
    if (!WaitFor(Binaries, n + 1))
      return "<no answer: " + FailureText() + ">";
    std::lock_guard<std::mutex> l(Lock);
    return Binaries[n];
  }
  // Takes Lock itself, as FailureText does. The mutex is not recursive, so neither may be called
  // by code that already holds it.
  size_t Count(const std::vector<std::string> &aList) {
    std::lock_guard<std::mutex> l(Lock);
    return aList.size();
  }
  // Every entry ends in "; ", so an empty result means that no exception and no disconnect was
  // recorded. Tests compare with "" for that reason.
  std::string FailureText() {
    std::lock_guard<std::mutex> l(Lock);
    std::string s;
    for (const auto &f : Failures)
      s += f + "; ";
    return s;
  }
};

// Letters with repeats 3000 bytes back (beyond a 10-bit window) and nearby.
std::string Sample(size_t aSize, unsigned aSeed) {
  // The generator is fixed by the C++ standard, so the same size and seed give the same text on
  // every run and platform.
  std::mt19937 rng(aSeed);
  std::string block(3000, '\0');
  for (auto &c : block)
    c = char('a' + rng() % 26);
  std::string s;
  // The last copy of the block is cut to fit: 3001 gives one whole block and its first letter
  // again, 400 gives only the start of a block and so no long repeat, and 0 gives an empty string.
  while (s.size() < aSize)
    s += block.substr(0, std::min(block.size(), aSize - s.size()));
  return s;
}

// Compares without printing megabytes: sizes and the first differing offset.
::testing::AssertionResult Same(const std::string &aGot, const std::string &aWanted) {
  if (aGot == aWanted)
    return ::testing::AssertionSuccess();
  // Stops at the first mismatch, or at the length of the shorter string when that one is a prefix
  // of the other.
  size_t i = 0;
  while (i < aGot.size() && i < aWanted.size() && aGot[i] == aWanted[i])
    ++i;
  // Short results are printed in full, so that a "<no answer: ...>" text from the echo methods
  // shows its reason.
  return ::testing::AssertionFailure()
         << "got " << aGot.size() << " bytes, wanted " << aWanted.size() << ", first difference at "
         << i << (aGot.size() < 200 ? ": " + aGot : std::string());
}

// Random bytes give deflate almost nothing to shorten, so large messages stay large on the wire.
// They are generally not valid UTF-8 and therefore have to be sent as binary.
std::string Noise(size_t aSize, unsigned aSeed) {
  std::mt19937 rng(aSeed);
  std::string s(aSize, '\0');
  for (auto &c : s)
    c = char(rng());
  return s;
}

struct TConfig;
// googletest finds this by argument-dependent lookup and prints a parameter by its name; without
// it, the raw bytes of the structure would appear in the output.
void PrintTo(const TConfig &aConfig, std::ostream *aOut);

struct TConfig {
  const char *Name;
  std::vector<std::string> Server; // arguments of the peer after "deflate"
  // Base-two logarithms of the window size: 15 stands for 32768 bytes, 10 for 1024.
  int ClientBits, ServerBits;      // what the client offers
  bool ServerNoContext;
  // Searched for as a substring, so other parameters may stand before or after it.
  const char *Answer; // part of the server's answer
};

void PrintTo(const TConfig &aConfig, std::ostream *aOut) {
  *aOut << aConfig.Name;
}

// In the last row the client's offer sets the limits; in the others the client offers 15 bits both
// ways and the peer's arguments decide. Names must stay distinct after their punctuation is
// replaced, since they become test names.
const TConfig KConfigs[] = {
    {"defaults", {}, 15, 15, false, "permessage-deflate"},
    {"library defaults", {"stock"}, 15, 15, false, "client_max_window_bits=12"},
    {"client_no_context_takeover",
     {"client_no_context_takeover"},
     15,
     15,
     false,
     "client_no_context_takeover"},
    {"server_no_context_takeover",
     {"server_no_context_takeover"},
     15,
     15,
     false,
     "server_no_context_takeover"},
    {"client_max_window_bits 10",
     {"client_max_window_bits=10"},
     15,
     15,
     false,
     "client_max_window_bits=10"},
    {"server_max_window_bits 10",
     {"server_max_window_bits=10"},
     15,
     15,
     false,
     "server_max_window_bits=10"},
    {"offered by the client",
     {},
     10,
     10,
     true,
     "server_no_context_takeover; server_max_window_bits=10; client_max_window_bits=10"},
};

class WSDeflateInterop : public ::testing::TestWithParam<TConfig> {};

// All messages of one setting share a connection. Where context is kept, each is decoded against
// the history of the earlier ones, so a window that goes wrong in one message can surface in a
// later one.
TEST_P(WSDeflateInterop, MessagesOfEverySizeRoundTrip) {
  const TConfig &c = GetParam();
  std::vector<std::string> args = {"deflate"};
  args.insert(args.end(), c.Server.begin(), c.Server.end());
  TPeer peer(args);
  TClient t;
  auto &pmd = t.Client.Extensions().PerMessage_Deflate();
  // The limits have to be in place before Connect, because the offer travels in the handshake
  // request.
  pmd.SetClientMaxWindowBits(c.ClientBits);
  pmd.SetServerMaxWindowBits(c.ServerBits);
  pmd.ServerNoContextTakeOver = c.ServerNoContext;
  t.Client.SetURL(peer.URL());
  ASSERT_TRUE(t.Client.Connect(10000)) << t.FailureText();
  auto conn = t.Client.Connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Extensions().List(), std::vector<std::string>{"permessage-deflate"});

  std::string answer = t.EchoText("extensions?");
  EXPECT_NE(answer.find(c.Answer), std::string::npos) << answer;

  unsigned seed = 1;
  // WebSocket frames change their length encoding after 125 and after 65535 bytes. The encoded
  // length is that of the compressed payload, so these sizes only bring it near those limits. The
  // two largest exceed even a 32768-byte window.
  for (size_t size : {0u, 1u, 125u, 126u, 3001u, 65535u, 65536u, 300000u, 1u << 20}) {
    std::string text = Sample(size, seed++);
    EXPECT_TRUE(Same(t.EchoText(text), text)) << size;
    std::string noise = Noise(size, seed++);
    EXPECT_TRUE(Same(t.EchoBinary(noise), noise)) << size;
  }
  // Fragmented both ways: sent in frames of 4096 bytes, echoed in frames of 1000.
  std::string text = Sample(100000, seed++);
  EXPECT_TRUE(Same(t.EchoText(text, 4096), text));
  // The peer takes "frag:" as a request for a fragmented reply and drops it, so the wanted text is
  // without the prefix.
  EXPECT_TRUE(Same(t.EchoText("frag:" + text), text));
  std::string noise = Noise(20000, seed++);
  EXPECT_TRUE(Same(t.EchoBinary(noise, 4096), noise));
  EXPECT_TRUE(Same(t.EchoBinary("frag:" + noise), noise));
  EXPECT_EQ(t.FailureText(), "");
}

INSTANTIATE_TEST_SUITE_P(Settings, WSDeflateInterop, ::testing::ValuesIn(KConfigs),
                         [](const auto &aInfo) {
                           std::string n = aInfo.param.Name;
                           // Test names may hold only letters, digits and underscores:
                           // "client_max_window_bits 10" becomes "client_max_window_bits_10". The
                           // cast is needed because isalnum is undefined for negative char values.
                           for (auto &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch)))
                               ch = '_';
                           return n;
                         });

// The second of two equal messages is smaller on the wire exactly when that direction keeps
// its context.
TEST(WSDeflate, ContextTakeoverShrinksTheSecondOfTwoEqualMessages) {
  struct TCase {
    std::vector<std::string> Server;
    bool SentShrinks, ReceivedShrinks;
  } cases[] = {
      {{"deflate"}, true, true},
      {{"deflate", "client_no_context_takeover"}, false, true},
      {{"deflate", "server_no_context_takeover"}, true, false},
  };
  for (const auto &c : cases) {
    TPeer peer(c.Server);
    TClient t;
    t.Client.SetURL(peer.URL());
    ASSERT_TRUE(t.Client.Connect(10000));
    auto conn = t.Client.Connection();
    // At 400 letters nothing repeats within the message, so the first copy gains only from its
    // small alphabet, at roughly five bits a letter. The second can refer back to the whole first
    // copy if the context was kept.
    std::string text = Sample(400, 42);
    uint64_t sent[3], received[3];
    for (int i = 0; i < 3; ++i) {
      // Three readings enclose two echoes, so the differences leave out the handshake bytes. Each
      // echo is awaited before the next reading, which puts its received bytes into the right
      // difference.
      sent[i] = conn->SendBytes();
      received[i] = conn->RecBytes();
      if (i < 2) {
        ASSERT_EQ(t.EchoText(text), text);
      }
    }
    uint64_t sent1 = sent[1] - sent[0], sent2 = sent[2] - sent[1];
    uint64_t rec1 = received[1] - received[0], rec2 = received[2] - received[1];
    EXPECT_LT(sent1, text.size()) << c.Server.back();
    // Without context the compressor starts afresh, and equal input gives equal output; the random
    // frame mask changes the bytes but not their number.
    if (c.SentShrinks)
      EXPECT_LT(sent2, sent1) << c.Server.back();
    else
      EXPECT_EQ(sent2, sent1) << c.Server.back();
    if (c.ReceivedShrinks)
      EXPECT_LT(rec2, rec1) << c.Server.back();
    else
      EXPECT_EQ(rec2, rec1) << c.Server.back();
  }
}

// A server without the extension: the offer goes out, nothing is negotiated, and frames stay
// plain (a peer reading RSV1 without an extension would fail the connection).
TEST(WSDeflate, AnswerWithoutExtensionLeavesFramesPlain) {
  {
    TPeer peer({"headers"});
    TClient t;
    t.Client.SetURL(peer.URL());
    ASSERT_TRUE(t.Client.Connect(10000));
    ASSERT_TRUE(t.WaitFor(t.Texts, 1));
    // The pattern runs from the line break before the header to the next header, so any further
    // parameter in the default offer would make the search fail.
    EXPECT_NE(t.Texts[0].find("\r\nSec-WebSocket-Extensions: permessage-deflate; "
                              "client_max_window_bits\r\nSec-WebSocket-Version: 13"),
              std::string::npos)
        << t.Texts[0];
  }
  TPeer peer({"echo"});
  TClient t;
  t.Client.SetURL(peer.URL());
  ASSERT_TRUE(t.Client.Connect(10000));
  auto conn = t.Client.Connection();
  EXPECT_FALSE(conn->Extensions().ExtensionNegotiated());
  EXPECT_TRUE(conn->Extensions().List().empty());
  std::string text = Sample(400, 3);
  uint64_t before = conn->SendBytes();
  EXPECT_TRUE(Same(t.EchoText(text), text));
  // A plain masked frame of 400 bytes: 2 bytes of basic header, 2 of extended length because 400
  // is above 125, 4 of mask and the payload, 408 in all.
  EXPECT_EQ(conn->SendBytes() - before, 2 + 2 + 4 + text.size());
  EXPECT_EQ(t.FailureText(), "");
}

// An answer with a window the protocol does not have fails the handshake.
TEST(WSDeflate, AnswerWithWindowSixteenFailsTheHandshake) {
  TPeer peer({"badwindow"});
  TClient t;
  t.Client.SetURL(peer.URL());
  EXPECT_FALSE(t.Client.Connect(5000));
  std::unique_lock<std::mutex> l(t.Lock);
  // The wait is written out because a failure is the wanted result here. The lock stays held while
  // the entry is read.
  ASSERT_TRUE(t.Signal.wait_for(l, 10s, [&] { return !t.Failures.empty(); }));
  EXPECT_EQ(t.Failures[0], "Invalid Value for WindowBits 16");
}

// Threads writing at once: each message is compressed against the history of the messages
// before it on the wire, so the peer's running context reads every one of them.
TEST(WSDeflate, ConcurrentWritersKeepThePeersContext) {
  TPeer peer({"deflate"});
  TClient t;
  t.Client.SetURL(peer.URL());
  ASSERT_TRUE(t.Client.Connect(10000));
  constexpr int KThreads = 4, KEach = 40;
  std::vector<std::string> sent;
  // The leading number makes all 160 messages distinct, so a lost or doubled one shows. Only five
  // seeds are used, which gives the bodies shared text to refer back to. Lengths start at 200:
  // message 100 has 200 + 3700 % 3000 = 900 letters after its prefix.
  for (int i = 0; i < KThreads * KEach; ++i)
    sent.push_back(std::to_string(i) + ":" + Sample(200 + i * 37 % 3000, unsigned(i % 5)));
  std::vector<std::thread> writers;
  for (int w = 0; w < KThreads; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < KEach; ++i) {
        // Each writer has its own slice, for example 80 to 119 for w = 2, and only reads it, so
        // the vector needs no lock.
        const std::string &text = sent[size_t(w * KEach + i)];
        // Every fourth message goes out in fragments. The protocol forbids data frames of another
        // message between them, so the writers must not interleave inside a message.
        if (i % 4 == 3)
          t.Client.WriteData(text, 500);
        else
          t.Client.WriteData(text);
      }
    });
  for (auto &w : writers)
    w.join();
  ASSERT_TRUE(t.WaitFor(t.Texts, sent.size())) << t.FailureText();
  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> l(t.Lock);
    got = t.Texts;
  }
  // The order between threads is not fixed, so both lists are sorted and compared as sets with
  // repeats; this also catches surplus messages, which the wait would let through.
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(t.FailureText(), "");
}

} // namespace

namespace {

// The command-line client offers compression when asked, and only then.
TEST(WSDeflateCommandLine, CompressOptionNegotiatesPerMessageDeflate) {
  TPeer peer({"deflate"});
  const std::string tool = std::string(QD_BINARY_DIR) + "/tools/wscat/qd-wscat";
  for (const bool compress : {true, false}) {
    qdtest::TChildProcess run;
    // The shell receives the tool as $0, the option as $1 and the address as $2. The second round
    // passes another option in place of --compress, which keeps the positions the same.
    run.Start({"sh", "-c", "echo 'extensions?' | \"$0\" $1 --wait 500 \"$2\"", tool,
               compress ? "--compress" : "-v", peer.URL()});
    auto answer = run.WaitForLine("", 20s);
    ASSERT_TRUE(answer) << compress;
    // Checks both directions: the name must occur with --compress and must be absent without it.
    EXPECT_EQ(answer->find("permessage-deflate") != std::string::npos, compress) << *answer;
    run.Stop();
  }
}

} // namespace
