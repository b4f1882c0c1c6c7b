// The set of extensions of a component or connection: offered, negotiated and applied to payloads.
#pragma once

#include "mrvWebSocket_Extension_Base.h"

#include <string>
#include <vector>

/// The extension set; until compression is built the hooks leave every payload unchanged.
class TmrvWSExtensions {
public:
  TwsExtensionMode Mode = appClient;
  /// True when an extension was negotiated, so RSV bits may be set by the peer.
  bool Negotiated() const { return false; }
  /// True when outgoing data messages are compressed.
  bool CompressionActive() const { return false; }
  /// May set RSV1 on the first byte of an outgoing data frame.
  uint8_t EncodeHeader(uint8_t aByte0) const { return aByte0; }
  /// Reads RSV1 of the first frame of an incoming message.
  void DecodeHeader(uint8_t /*aByte0*/) {}
  /// Outgoing payload of a data message; may replace it.
  void WriteStream(std::string & /*aData*/) {}
  /// Incoming payload of a data message; may replace it.
  void ReadStream(std::string & /*aData*/) {}
  /// Adds the offer lines ("Sec-WebSocket-Extensions") of the enabled extensions.
  void WriteHeader(std::vector<std::string> & /*aHeaders*/) const {}
  /// Takes the server's answer and activates what it accepted.
  void DecodeExtensions(const std::string & /*aValue*/) {}
};
