// The answers of an HTTP CONNECT, SOCKS 4 or SOCKS 5 proxy come from a machine on the network.
// The first input byte picks the kind of tunnel (and whether credentials are sent); the rest
// is what the proxy answers, served through an in-memory layer. The negotiation must end in
// success or TmrvSocketError, never read out of bounds, and never read past the answer.
#include "mrvSocket_Proxy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class TScriptedProxy : public TmrvIOLayer {
public:
  TScriptedProxy(const std::uint8_t *aData, std::size_t aSize) : FData(aData), FSize(aSize) {}
  size_t Recv(uint8_t *aBuffer, size_t aSize) override {
    if (FPos == FSize)
      throw TmrvConnClosedGracefully();
    // At most 3 bytes a time: answers arrive in pieces on a real network too.
    const size_t n = std::min({aSize, FSize - FPos, size_t(3)});
    std::memcpy(aBuffer, FData + FPos, n);
    FPos += n;
    return n;
  }
  bool WaitReadable(int) override { return true; }
  void Send(const uint8_t *, size_t) override {}
  void Shutdown() override {}
  bool IsOpen() const override { return true; }

  const std::uint8_t *FData;
  std::size_t FSize, FPos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
  if (aSize == 0)
    return 0;
  const TmrvProxyKind kinds[] = {pkHTTP, pkSocks4, pkSocks4A, pkSocks5};
  const TmrvProxyKind kind = kinds[aData[0] & 3];
  const bool credentials = (aData[0] & 4) != 0;
  TScriptedProxy proxy(aData + 1, aSize - 1);
  try {
    NegotiateProxy(proxy, kind, "127.0.0.1", 443, credentials ? "user" : "",
                   credentials ? "password" : "", 1000);
  } catch (const TmrvSocketError &) {
    return 0;
  }
  return 0;
}
