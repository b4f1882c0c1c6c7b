// Decompression of arbitrary payloads by both compression extensions, and the round trip of
// whatever decompressed. Byte 0 chooses the window and the context settings, byte 1 where the
// rest is cut into two successive messages (so the second one decompresses with the first one's
// plaintext as dictionary).
#include "mrvWebSocket_Classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void Check(bool aCondition) {
  if (!aCondition)
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  uint8_t flags = data[0];
  size_t cut = data[1];
  data += 2;
  size -= 2;
  cut = size == 0 ? 0 : cut % (size + 1);

  int bits = 8 + (flags & 7); // 8..15
  TmrvWSExtensions x;
  // A small limit keeps each run fast and reaches the size check often.
  x.SetMaxInflatedSize(1 << 20);
  if (flags & 0x08) {
    x.DeflateFrame().Enabled = true;
    x.DeflateFrame().SetWindowBits(bits);
    x.DecodeExtensions("x-webkit-deflate-frame");
  } else {
    x.PerMessage_Deflate().Enabled = true;
    std::string answer = "permessage-deflate; server_max_window_bits=" + std::to_string(bits);
    if (flags & 0x10)
      answer += "; server_no_context_takeover";
    x.DecodeExtensions(answer);
  }
  Check(x.Compression());

  std::string messages[2] = {std::string(reinterpret_cast<const char *>(data), cut),
                             std::string(reinterpret_cast<const char *>(data) + cut, size - cut)};
  for (auto &m : messages) {
    x.DecodeHeader(0xC1);
    try {
      x.ReadStream(m);
    } catch (const TmrvWSException &) {
      return 0; // corrupt: the connection would fail here
    } catch (const TmrvWSInflateLimit &) {
      return 0;
    }
    Check(m.size() <= (1u << 20));
    // What decompressed must survive our own compression and decompression unchanged.
    TmrvWSExtensions y;
    y.PerMessage_Deflate().Enabled = true;
    y.DecodeExtensions("permessage-deflate");
    std::string packed = m;
    y.WriteStream(packed);
    y.DecodeHeader(0xC1);
    y.ReadStream(packed);
    Check(packed == m);
  }
  return 0;
}
