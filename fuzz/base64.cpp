// DecodeBase64 takes any text (a pasted API secret) without complaint: it must never read out
// of bounds, must give three bytes per full group less the padding, and must undo
// EncodeBase64 exactly.
#include "mrvWebSocket_Helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
  const std::string_view text(reinterpret_cast<const char *>(aData), aSize);
  const TmrvBytes decoded = DecodeBase64(text);
  const std::size_t groups = aSize / 4;
  std::size_t expected = groups * 3;
  if (groups > 0 && text[groups * 4 - 1] == '=')
    expected -= text[groups * 4 - 2] == '=' ? 2 : 1;
  if (decoded.size() != expected)
    std::abort();

  const std::string encoded = EncodeBase64(std::span<const std::uint8_t>(aData, aSize));
  if (encoded.size() != (aSize + 2) / 3 * 4 ||
      DecodeBase64(encoded) != TmrvBytes(aData, aData + aSize))
    std::abort();
  return 0;
}
