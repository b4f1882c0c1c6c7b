// Feeds arbitrary bytes as the server's answer to the opening request: first split into lines
// for TmrvWSHandShakeClient, then through a client connection's read routine in pieces (byte 0
// gives their size), as the reader thread would hand them over.
#include "mrvWebSocket_Client.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos)
      nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  try {
    TmrvWSHandShakeClient answer(lines);
  } catch (const TmrvException &) {
  }

  auto layer = std::make_unique<TmrvMemoryLayer>();
  auto peer = layer->Shared();
  TmrvWSConnectionClient c;
  c.SetExtensions([] {
    TmrvWSExtensions x;
    x.PerMessage_Deflate().Enabled = true;
    return x;
  }());
  c.SetIOHandler(std::make_shared<TmrvIOHandler>(std::move(layer)));
  c.FReadTimeOut = 0;
  for (size_t pos = 0; pos < text.size() && !c.Disconnected(); pos += piece) {
    TmrvMemoryLayer::Feed(*peer, text.substr(pos, piece));
    try {
      c.DoReadData(false);
    } catch (const TmrvException &) {
      break;
    }
  }
  TmrvMemoryLayer::TakeOutput(*peer);
  return 0;
}
