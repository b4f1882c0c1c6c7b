// Feeds arbitrary bytes to an enabled connection's read routine over an in-memory transport.
// Byte 0 chooses the options, byte 1 the size of the pieces the rest arrives in. The header
// parser is also called on the bytes directly, and what it reads must be written back the same.
#include "mrvWebSocket_Classes_Indy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
class TFuzzConnection : public TmrvWSConnection_Indy {
public:
  using TmrvWSConnection::SetEnabled;
};
void CheckHeader(const uint8_t *aData, size_t aSize) {
  TwsFrameHeader h;
  const size_t used = ParseFrameHeader(aData, aSize, h);
  const size_t size = FrameHeaderSize(aData, aSize);
  if (used == 0) {
    if (size != 0 && size <= aSize)
      std::abort(); // a complete header was not taken
    return;
  }
  if (used != size || used < 2 || used > KMaxFrameHeaderSize || h.Size != used)
    std::abort();
  // A header in its shortest length form is written back byte for byte.
  const bool shortest = (h.LengthField < 126) || (h.LengthField == 126 && h.PayloadLength >= 126) ||
                        (h.LengthField == 127 && h.PayloadLength > 0xFFFF);
  uint8_t out[KMaxFrameHeaderSize];
  const size_t written = WriteFrameHeader(out, aData[0], h.Masked, h.PayloadLength);
  if (shortest && (written != used - (h.Masked ? 4 : 0) || std::memcmp(out, aData, written) != 0))
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckHeader(data, size);
  if (size < 2)
    return 0;
  uint8_t flags = data[0];
  size_t piece = data[1] == 0 ? 1 : data[1];
  data += 2;
  size -= 2;

  auto layer = std::make_unique<TmrvMemoryLayer>();
  auto peer = layer->Shared();
  auto io = std::make_shared<TmrvIOHandler>(std::move(layer));
  TFuzzConnection c;
  c.SetIOHandler(io);
  c.SetEnabled(true);
  c.Masked = true;
  c.FReadTimeOut = 0;
  c.ValidateUTF8 = flags & 1;
  c.CleanDisconnect = flags & 2;
  c.RaiseDisconnectExceptions = flags & 4;
  c.FragmentedMessages = TwsFragmentedMessages((flags >> 3) % 3);
  size_t delivered = 0;
  c.OnMessage = [&](TmrvWSConnection *, const std::string &t) { delivered += t.size(); };
  c.OnBinary = [&](TmrvWSConnection *, const TmrvMemoryStream &s) { delivered += s.Size(); };
  c.OnFragmented = [&](TmrvWSConnection *, const TmrvMemoryStream &s, TOpcode, bool) {
    delivered += s.Size();
  };
  if (flags & 0x40) {
    c.Ping(std::string("a"));
    c.Ping(std::string("b"));
  }
  for (size_t pos = 0; pos < size && !c.Disconnected(); pos += piece) {
    size_t n = std::min(piece, size - pos);
    TmrvMemoryLayer::Feed(*peer, std::string(reinterpret_cast<const char *>(data + pos), n));
    try {
      c.DoReadData(false);
    } catch (const TmrvException &) {
      break;
    }
  }
  TmrvMemoryLayer::TakeOutput(*peer);
  return 0;
}
