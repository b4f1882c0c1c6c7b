// Base of a WebSocket extension (the hooks a frame passes through) and the raw-deflate codec
// that both compression extensions share.
#pragma once

#include "mrvBase_Classes.h"

#include <cstdint>
#include <string>
#include <vector>

/// A compressed message that would inflate past the allowed size: the connection fails with
/// close code 1009 instead of running out of memory.
class TmrvWSInflateLimit : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// Which side of the connection an extension serves.
enum TwsApplicationMode { appNone, appServer, appClient };

/// One negotiable extension; the base negotiates nothing and changes nothing.
class TmrvWSExtension_Base {
public:
  TmrvWSExtension_Base() = default;
  TmrvWSExtension_Base(const TmrvWSExtension_Base &) = default;
  TmrvWSExtension_Base &operator=(const TmrvWSExtension_Base &) = default;
  virtual ~TmrvWSExtension_Base() = default;

  /// The offer (or answer) line: "Sec-WebSocket-Extensions: " and the extension's text.
  virtual std::string GetHeaderExtension() {
    return "Sec-WebSocket-Extensions: " + FHeaderExtension;
  }
  /// True when aText (one item of the server's answer) names this extension.
  virtual bool DecodeExtension(const std::string & /*aText*/) { return false; }
  /// Reads RSV1 of the first frame of an incoming data message.
  virtual void DecodeHeader(uint8_t /*aByte*/) {}
  /// Marks an outgoing data frame as compressed (RSV1).
  virtual void EncodeHeader(uint8_t & /*aByte*/) {}
  virtual std::string GetName() const { return {}; }
  /// Copies the settings (not the negotiated state).
  virtual void Assign(const TmrvWSExtension_Base &aSource) { Enabled = aSource.Enabled; }
  /// Back to the state of a new connection: not active, no compression history.
  virtual void ResetState() { Active = false; }

  bool Active = false;  // negotiated on this connection
  bool Enabled = false; // may be offered
  TwsApplicationMode Mode = appNone;

protected:
  std::string FHeaderExtension;
};

/// Raw deflate (no zlib header or checksum) as both compression extensions use it: one fresh
/// zlib stream per payload, context carried by a plaintext history set as preset dictionary.
namespace mrvWSDeflate {
/// Largest history kept: the largest window deflate has.
constexpr size_t KHistorySize = 32768;
/// The flush marker and the empty final block that the sender drops and the reader restores.
extern const uint8_t KTail[6];

/// Appends aData to a history, keeping only its last KHistorySize bytes.
void AppendHistory(std::string &aHistory, const std::string &aData);

/// Compresses aData in place: the sync-flushed raw stream without its last 6 bytes (output
/// shorter than 7 bytes stays whole, so an empty payload becomes 0x03 0x00). aDictionary may be
/// null or empty. Raises TmrvWSException "ZLib Error (%d)" when zlib refuses.
void Compress(std::string &aData, int aLevel, int aWindowBits, int aMemLevel,
              const std::string *aDictionary);

/// Decompresses aData in place after restoring the 6-byte tail. The data must form a complete
/// stream and may not inflate to more than aMaxSize bytes; aBuffer is the reusable output
/// buffer (32768 bytes). Raises TmrvWSException "ZLib Error (%d)" on corrupt or truncated
/// data and TmrvWSInflateLimit when the output would pass aMaxSize.
void Decompress(std::string &aData, int aWindowBits, const std::string *aDictionary,
                uint64_t aMaxSize, std::vector<uint8_t> &aBuffer);
} // namespace mrvWSDeflate
