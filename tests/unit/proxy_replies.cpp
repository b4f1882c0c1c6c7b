// What a proxy answers decides whether the tunnel opens: only a clear success does, and the
// negotiation never reads past the answer (the tunnel's first bytes belong to TLS).
#include "mrvSocket_Proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Serves a scripted answer in small pieces and keeps what is left of it.
class TScriptedProxy : public TmrvIOLayer {
public:
  explicit TScriptedProxy(std::string aAnswer) : FAnswer(std::move(aAnswer)) {}
  size_t Recv(uint8_t *aBuffer, size_t aSize) override {
    if (FAnswer.empty())
      throw TmrvConnClosedGracefully();
    const size_t n = std::min({aSize, FAnswer.size(), size_t(2)});
    std::memcpy(aBuffer, FAnswer.data(), n);
    FAnswer.erase(0, n);
    return n;
  }
  bool WaitReadable(int) override { return true; }
  void Send(const uint8_t *, size_t) override {}
  void Shutdown() override {}
  bool IsOpen() const override { return true; }
  std::string FAnswer;
};

} // namespace

TEST(ProxyReplies, OnlyAClearSuccessOpensTheTunnel) {
  const std::string tail = "TLS"; // the first bytes after the answer, not to be read
  struct Case {
    TmrvProxyKind Kind;
    std::string Answer;
    bool Opens;
  };
  const Case cases[] = {
      {pkHTTP, "HTTP/1.1 200 Connection established\r\n\r\n", true},
      {pkHTTP, "HTTP/1.0 200\r\nVia: proxy\r\n\r\n", true},
      {pkHTTP, "HTTP/1.1 2000 OK\r\n\r\n", false},
      {pkHTTP, "HTTP/1.1 200x OK\r\n\r\n", false},
      {pkHTTP, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false},
      {pkHTTP, "HTTP/1.1 200 OK\r\n" + std::string(20000, 'x'), false}, // no end of head
      {pkHTTP, "HTTP/1.1 200 OK\r\n", false},                           // closed early
      {pkSocks4, std::string("\x00\x5a\x01\xbb\x7f\x00\x00\x01", 8), true},
      {pkSocks4, std::string("\x00\x5b\x01\xbb\x7f\x00\x00\x01", 8), false},
      {pkSocks5, std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 12), true},
      {pkSocks5, std::string("\x05\x00\x05\x00\x00\x03\x04host\x01\xbb", 13), true},
      {pkSocks5, std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(16, '\0') + "\x01\xbb",
       true},
      {pkSocks5, std::string("\x05\x00\x05\x05\x00\x01\x7f\x00\x00\x01\x01\xbb", 12), false},
      {pkSocks5, std::string("\x05\x00\x05\x00\x00\x07\x7f\x00\x00\x01\x01\xbb", 12), false},
      {pkSocks5, std::string("\x05\x00\x04\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 12), false},
      {pkSocks5, std::string("\x05\xff", 2), false},
  };
  for (const Case &c : cases) {
    TScriptedProxy proxy(c.Answer + tail);
    bool opened = true;
    try {
      NegotiateProxy(proxy, c.Kind, "127.0.0.1", 443, "", "", 5000);
    } catch (const TmrvSocketError &) {
      opened = false;
    }
    EXPECT_EQ(opened, c.Opens) << c.Answer.substr(0, 40);
    if (opened) {
      EXPECT_EQ(proxy.FAnswer, tail) << c.Answer.substr(0, 40);
    }
  }
}
