// The set of extensions of a component or connection: offered, negotiated and applied to payloads.
#pragma once

#include "mrvBase_Classes.h"
#include "mrvWebSocket_Extension_Base.h"
#include "mrvWebSocket_Extension_DeflateFrame.h"
#include "mrvWebSocket_Extension_PerMessage_Deflate.h"

#include <string>
#include <vector>

/// A size limit in words: "64 MiB" when it is a whole number of MiB, else "1000 bytes".
std::string SizeText(uint64_t aBytes);

/// The extension set. Copying it copies the settings only (mode, enabled flags, window bits,
/// context takeover, memory level, size limit): every connection starts with nothing active
/// and empty histories.
class TmrvWSExtensions {
public:
  TmrvWSExtensions() { SetMode(appClient); }
  TmrvWSExtensions(const TmrvWSExtensions &aSource) { Assign(aSource); }
  TmrvWSExtensions &operator=(const TmrvWSExtensions &aSource) {
    if (this != &aSource)
      Assign(aSource);
    return *this;
  }
  void Assign(const TmrvWSExtensions &aSource);

  TmrvWSExtension_PerMessage_Deflate &PerMessage_Deflate() { return FPerMessage_Deflate; }
  TmrvWSExtension_DeflateFrame &DeflateFrame() { return FDeflateFrame; }
  const TmrvWSExtension_PerMessage_Deflate &PerMessage_Deflate() const {
    return FPerMessage_Deflate;
  }
  const TmrvWSExtension_DeflateFrame &DeflateFrame() const { return FDeflateFrame; }

  TwsApplicationMode Mode() const { return FMode; }
  void SetMode(TwsApplicationMode aValue);
  /// Largest size one message may inflate to, for both extensions (64 MiB by default).
  uint64_t MaxInflatedSize() const { return FPerMessage_Deflate.MaxInflatedSize; }
  void SetMaxInflatedSize(uint64_t aValue);

  /// Names of the active extensions.
  std::vector<std::string> List() const;
  /// True when the server accepted an extension, so RSV bits may be set by the peer.
  bool ExtensionNegotiated() const { return FExtensionNegotiated; }
  bool Negotiated() const { return FExtensionNegotiated; }
  /// True when either extension is active.
  bool Compression() const { return FPerMessage_Deflate.Active || FDeflateFrame.Active; }
  bool CompressionActive() const { return Compression(); }
  /// True when compression works per message (permessage-deflate): a fragmented message is
  /// compressed once and only its first frame carries RSV1.
  bool PerMessage() const { return FPerMessage_Deflate.Active; }
  /// Whether an outgoing data frame (aOpCodeByte: its wire opcode; aMore: more frames follow)
  /// is compressed on its own by WriteStream. Permessage-deflate compresses only whole
  /// single-frame messages this way; a window zlib cannot honour sends everything uncompressed.
  bool CompressFrame(uint8_t aOpCodeByte, bool aMore) const;
  /// Whether a whole message is compressed before it is cut into frames.
  bool CompressMessage() const;
  /// RSV1 of the incoming message being read.
  bool MessageCompressed() const;
  /// True while reading a compressed deflate-frame message, whose frames were compressed one by
  /// one and are joined with the flush marker.
  bool JoinsFrames() const { return FDeflateFrame.Active && FDeflateFrame.MessageCompressed; }

  /// Sets RSV1 on the first byte of an outgoing compressed data frame.
  uint8_t EncodeHeader(uint8_t aByte0);
  /// Reads RSV1 of the first frame of an incoming data message.
  void DecodeHeader(uint8_t aByte0);
  /// Compresses an outgoing payload; raises TmrvWSException "Error Inflating Frame.".
  void WriteStream(std::string &aData);
  /// Decompresses an incoming payload when its message was marked compressed (once: the mark
  /// is cleared); raises TmrvWSException "Error Deflating Frame." on corrupt data and
  /// TmrvWSInflateLimit when it would pass MaxInflatedSize.
  void ReadStream(std::string &aData);
  /// Adds the offer lines ("Sec-WebSocket-Extensions") of the enabled extensions.
  void WriteHeader(std::vector<std::string> &aHeaders);
  /// Takes the server's answer and activates what it accepted (one extension at most).
  void DecodeExtensions(const std::string &aValue);

private:
  bool FExtensionNegotiated = false;
  TmrvWSExtension_DeflateFrame FDeflateFrame;
  TwsApplicationMode FMode = appClient;
  TmrvWSExtension_PerMessage_Deflate FPerMessage_Deflate;
};
