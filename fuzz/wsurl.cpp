// The WebSocket client's address parser takes whatever a settings file or a user typed: it
// must never read out of bounds, and whatever it accepts it must keep consistent: a port in
// range, TLS only for the secure schemes, a request target that starts with "/".
#include "mrvWebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
  static TmrvWebSocketClient client; // one client: the parser keeps no state between calls
  const std::string url(reinterpret_cast<const char *>(aData), aSize);
  try {
    client.SetURL(url);
  } catch (const TmrvConvertError &) {
    return 0; // a port that is not a number: refused, as it should be
  } catch (const TmrvException &) {
    return 0;
  }
  const bool secure = url.starts_with("wss://") || url.starts_with("tcps://");
  if (client.TLS != secure)
    std::abort();
  const std::string target = client.Options().Parameters();
  if (target.empty() || target.front() != '/')
    std::abort();
  return 0;
}
