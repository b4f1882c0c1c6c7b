// Base of a WebSocket extension: the hooks a frame passes through; the base changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Which side of the connection an extension set serves.
enum TwsExtensionMode { appClient, appServer };

/// One negotiable extension; compression extensions override the hooks.
class TmrvWSExtension_Base {
public:
  virtual ~TmrvWSExtension_Base() = default;
  virtual std::string Name() const = 0;
  bool Enabled = false;    // offered in the opening request
  bool Negotiated = false; // accepted by the server
};
