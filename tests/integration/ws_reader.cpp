// The reader's direct path (neNoSync): messages read in one batch of buffered bytes reach the
// handler in order and whole, the last text is current on the reader thread at every message and
// visible to other threads once the batch is read, a waiting writer gets its own answer, and an
// attached API held by a batch is let go between batches even under an endless flood.
#include "mrvWebSocket.h"
#include "mrvWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string TextFrame(const std::string &aText) {
  std::string frame(1, char(0x81));
  if (aText.size() < 126) {
    frame.push_back(char(aText.size()));
  } else {
    frame.push_back(char(126));
    frame.push_back(char(aText.size() >> 8));
    frame.push_back(char(aText.size() & 0xFF));
  }
  return frame + aText;
}

bool SendAll(int aFd, const std::string &aBytes) {
  const char *p = aBytes.data();
  size_t left = aBytes.size();
  while (left > 0) {
    ssize_t n = ::send(aFd, p, left, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

// A one-connection loopback peer: answers the upgrade, then runs the test's script on the socket
// until the script returns or the client hangs up.
class TScriptPeer {
public:
  using TScript = std::function<void(TScriptPeer &)>;
  explicit TScriptPeer(TScript aScript) : FScript(std::move(aScript)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(FListen, 1);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptPeer() {
    Stop.store(true);
    ::shutdown(FListen, SHUT_RDWR);
    if (FFd >= 0)
      ::shutdown(FFd, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
    if (FFd >= 0)
      ::close(FFd);
  }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(Port) + "/"; }
  bool Send(const std::string &aBytes) { return SendAll(FFd, aBytes); }
  /// The payload of the client's next (masked, short) text frame; empty when it hung up.
  std::string ReadClientText() {
    uint8_t head[2];
    if (!ReadExactly(head, 2))
      return {};
    size_t length = head[1] & 0x7F;
    if (length == 126) {
      uint8_t ext[2];
      if (!ReadExactly(ext, 2))
        return {};
      length = size_t(ext[0]) << 8 | ext[1];
    }
    uint8_t mask[4];
    std::string payload(length, '\0');
    if (!ReadExactly(mask, 4) || !ReadExactly(reinterpret_cast<uint8_t *>(payload.data()), length))
      return {};
    for (size_t i = 0; i < length; ++i)
      payload[i] = char(payload[i] ^ mask[i % 4]);
    return payload;
  }
  int Port = 0;
  std::atomic<bool> Stop{false};

private:
  bool ReadExactly(uint8_t *aOut, size_t aSize) {
    while (aSize > 0) {
      ssize_t n = ::read(FFd, aOut, aSize);
      if (n <= 0)
        return false;
      aOut += n;
      aSize -= size_t(n);
    }
    return true;
  }
  void Serve() {
    int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0)
      return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      head.append(buf, size_t(n));
    }
    size_t k = head.find("Sec-WebSocket-Key: ");
    if (k == std::string::npos)
      k = head.find("sec-websocket-key: ");
    std::string key = head.substr(k + 19, head.find("\r\n", k) - k - 19);
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    unsigned int dl = 0;
    EVP_Digest(text.data(), text.size(), digest, &dl, EVP_sha1(), nullptr);
    char b64[64];
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64), digest, 20);
    FFd = fd;
    SendAll(fd, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                    b64 + "\r\n\r\n");
    FScript(*this);
    // Wait for the client to hang up.
    while (!Stop.load() && ::read(fd, buf, sizeof buf) > 0) {
    }
  }
  TScript FScript;
  int FListen = -1;
  int FFd = -1;
  std::thread FThread;
};

struct TSeen {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Texts;
  int Stale = 0; // messages for which MsgReceived on the reader thread was not the message
  void Add(TmrvWSConnection *aConnection, const std::string &aText) {
    {
      std::lock_guard<std::mutex> l(Lock);
      Texts.push_back(aText);
      if (aConnection->MsgReceived() != aText)
        ++Stale;
    }
    Changed.notify_all();
  }
  bool WaitFor(size_t aCount, std::chrono::milliseconds aTimeout) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, aTimeout, [&] { return Texts.size() >= aCount; });
  }
};

// What another thread sees as the last text, polled: it is published when the batch is read.
bool SeesLastText(const TmrvWSConnectionPtr &aConnection, const std::string &aText,
                  std::chrono::milliseconds aTimeout) {
  const auto until = std::chrono::steady_clock::now() + aTimeout;
  while (aConnection->MsgReceived() != aText) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WSReader, ABurstReachesTheHandlerWholeAndInOrderWithTheLastTextCurrent) {
  // Sizes across both short length forms, an empty text, and a header split between writes.
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i)
    texts.push_back(std::to_string(i) + ":" + std::string(size_t(i * 37 % 700), 'a' + i % 26));
  texts[1500].clear();
  TScriptPeer peer([&](TScriptPeer &p) {
    std::string burst;
    for (size_t i = 0; i < 2000; ++i)
      burst += TextFrame(texts[i]);
    p.Send(burst);
    std::string rest;
    for (size_t i = 2000; i < texts.size(); ++i)
      rest += TextFrame(texts[i]);
    p.Send(rest.substr(0, 1));
    std::this_thread::sleep_for(20ms); // lets the lone byte arrive apart (not a synchronisation)
    p.Send(rest.substr(1));
  });
  TSeen seen;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.OnMessage = [&](TmrvWSConnection *c, const std::string &t) { seen.Add(c, t); };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(seen.WaitFor(texts.size(), 10s));
  {
    std::lock_guard<std::mutex> l(seen.Lock);
    EXPECT_EQ(seen.Texts, texts);
    EXPECT_EQ(seen.Stale, 0);
  }
  EXPECT_TRUE(SeesLastText(client.Connection(), texts.back(), 5s));
  client.Disconnect(5000);
}

TEST(WSReader, AClearMadeByTheHandlerIsNotUndoneAtTheEndOfTheBatch) {
  // The binary answer is read in a later batch than the texts: when it arrives, the batch of
  // the texts has ended and published what it had.
  TScriptPeer peer([&](TScriptPeer &p) {
    p.Send(TextFrame("one") + TextFrame("two") + TextFrame("clear"));
    if (p.ReadClientText() == "again")
      p.Send(std::string("\x82\x03"
                         "bin",
                         5));
  });
  TSeen seen;
  std::atomic<bool> binary{false};
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.OnMessage = [&](TmrvWSConnection *c, const std::string &t) {
    if (t == "clear")
      c->SetMsgReceived({});
    seen.Add(c, t);
  };
  client.OnBinary = [&](TmrvWSConnection *, const TmrvMemoryStream &) {
    {
      std::lock_guard<std::mutex> l(seen.Lock);
      binary.store(true);
    }
    seen.Changed.notify_all();
  };
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(seen.WaitFor(3, 10s));
  client.WriteData(std::string("again"));
  {
    std::unique_lock<std::mutex> l(seen.Lock);
    ASSERT_TRUE(seen.Changed.wait_for(l, 10s, [&] { return binary.load(); }));
    // The handler of "clear" saw its own clear, the others their text.
    EXPECT_EQ(seen.Stale, 1);
  }
  EXPECT_EQ(client.Connection()->MsgReceived(), "");
  client.Disconnect(5000);
}

TEST(WSReader, AWaitingWriterGetsTheAnswerToItsOwnText) {
  // Each text is answered by a burst of three; the writer must never see an earlier round's.
  TScriptPeer peer([&](TScriptPeer &p) {
    for (;;) {
      std::string asked = p.ReadClientText();
      if (asked.empty())
        return;
      p.Send(TextFrame(asked + "-1") + TextFrame(asked + "-2") + TextFrame(asked + "-3"));
    }
  });
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.OnMessage = [](TmrvWSConnection *, const std::string &) {};
  client.SetURL(peer.URL());
  ASSERT_TRUE(client.Connect(10000));
  for (int round = 0; round < 50; ++round) {
    const std::string asked = "r" + std::to_string(round);
    const std::string answer = client.WriteAndWaitData(asked, 5000);
    ASSERT_EQ(answer.substr(0, asked.size() + 1), asked + "-") << "round " << round;
    // The rest of the burst arrives before the next round asks.
    ASSERT_TRUE(SeesLastText(client.Connection(), asked + "-3", 5s)) << "round " << round;
  }
  client.Disconnect(5000);
}

class TCountingAPI : public TmrvWSAPI_client {
public:
  ~TCountingAPI() override { SetClient(nullptr); }
  void DispatchMessage(const TmrvWSConnectionPtr &, const std::string &aText) override {
    Count.fetch_add(1);
    if (aText == "detach")
      SetClient(nullptr); // on the reader thread, in the middle of a batch
  }
  std::atomic<int64_t> Count{0};
};

TEST(WSReader, AnAPIThatDetachesItselfGetsNoFurtherMessageOfTheBatch) {
  TScriptPeer peer([&](TScriptPeer &p) {
    p.Send(TextFrame("a") + TextFrame("detach") + TextFrame("b") + TextFrame("c"));
  });
  TSeen seen;
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  client.OnMessage = [&](TmrvWSConnection *c, const std::string &t) { seen.Add(c, t); };
  client.SetURL(peer.URL());
  TCountingAPI api;
  api.SetClient(&client);
  ASSERT_TRUE(client.Connect(10000));
  ASSERT_TRUE(seen.WaitFor(2, 10s));
  EXPECT_EQ(api.Count.load(), 2);
  std::lock_guard<std::mutex> l(seen.Lock);
  EXPECT_EQ(seen.Texts, (std::vector<std::string>{"b", "c"}));
}

TEST(WSReader, AnAPIIsDetachedWithinBoundsWhileAFloodNeverPauses) {
  TScriptPeer peer([&](TScriptPeer &p) {
    std::string block;
    for (int i = 0; i < 500; ++i)
      block += TextFrame("flood " + std::to_string(i));
    while (!p.Stop.load() && p.Send(block)) {
    }
  });
  TmrvWebSocketClient client;
  client.SetNotifyEvents(neNoSync);
  std::atomic<int64_t> own{0};
  client.OnMessage = [&](TmrvWSConnection *, const std::string &) { own.fetch_add(1); };
  client.SetURL(peer.URL());
  auto api = std::make_unique<TCountingAPI>();
  api->SetClient(&client);
  ASSERT_TRUE(client.Connect(10000));
  auto waitUntil = [](const std::function<bool()> &aDone) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!aDone() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    return aDone();
  };
  ASSERT_TRUE(waitUntil([&] { return api->Count.load() > 10000; }));
  // Each batch lets the API go: detaching waits for one batch at most, not for the flood.
  const auto start = std::chrono::steady_clock::now();
  api->SetClient(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const int64_t after = api->Count.load();
  // The client's own handler takes the flood now; the API is never called again.
  ASSERT_TRUE(waitUntil([&] { return own.load() > 10000; }));
  EXPECT_EQ(api->Count.load(), after);
  peer.Stop.store(true);
  client.Disconnect(5000);
}

} // namespace
