/*
 * Runs the two compression extensions as one set, so that callers need not know which was agreed.
 * DecodeExtensions sets the Active flags, and these then steer the header and payload calls. For
 * sending, CompressFrame or CompressMessage decides first, then WriteStream and EncodeHeader apply
 * the result; for receiving, DecodeHeader stores the mark that ReadStream consumes.
 */
#include "mrvWebSocket_Extensions.h"

#include "mrvBase_Classes.h"
#include "mrvWebSocket_Frame.h"

// Histories are cleared before the settings are copied, because a dictionary is only valid for the
// stream that built it.
void TmrvWSExtensions::Assign(const TmrvWSExtensions &aSource) {
  SetMode(aSource.FMode);
  FPerMessage_Deflate.ResetState();
  FDeflateFrame.ResetState();
  FPerMessage_Deflate.Assign(aSource.FPerMessage_Deflate);
  FDeflateFrame.Assign(aSource.FDeflateFrame);
  FExtensionNegotiated = false;
}

void TmrvWSExtensions::SetMode(TwsApplicationMode aValue) {
  FMode = aValue;
  FPerMessage_Deflate.Mode = aValue;
  FDeflateFrame.Mode = aValue;
}

// Both copies must stay equal: MaxInflatedSize() reads only the permessage-deflate one, and
// ReadStream quotes it whichever extension hit the limit.
void TmrvWSExtensions::SetMaxInflatedSize(uint64_t aValue) {
  FPerMessage_Deflate.MaxInflatedSize = aValue;
  FDeflateFrame.MaxInflatedSize = aValue;
}

std::vector<std::string> TmrvWSExtensions::List() const {
  std::vector<std::string> list;
  if (FPerMessage_Deflate.Active)
    list.push_back(FPerMessage_Deflate.GetName());
  if (FDeflateFrame.Active)
    list.push_back(FDeflateFrame.GetName());
  return list;
}

// Tests the sending side's own window. At 8 InflateFrame would return false and WriteStream would
// raise, so the message has to go out plain instead.
bool TmrvWSExtensions::CompressMessage() const {
  return FPerMessage_Deflate.Active &&
         (FMode == appServer ? FPerMessage_Deflate.ServerMaxWindowBits()
                             : FPerMessage_Deflate.ClientMaxWindowBits()) >= 9;
}

// Under permessage-deflate a final text frame gives true, while a text frame with more to follow,
// a continuation or a ping gives false. The deflate-frame branch ignores the opcode, so callers
// must ask about data frames only.
bool TmrvWSExtensions::CompressFrame(uint8_t aOpCodeByte, bool aMore) const {
  if (FPerMessage_Deflate.Active)
    return CompressMessage() && !aMore &&
           (aOpCodeByte == OpcodeToByte(opText) || aOpCodeByte == OpcodeToByte(opBinary));
  if (FDeflateFrame.Active)
    return FDeflateFrame.WindowBits() >= 9;
  return false;
}

bool TmrvWSExtensions::MessageCompressed() const {
  return (FPerMessage_Deflate.Active && FPerMessage_Deflate.MessageCompressed) ||
         (FDeflateFrame.Active && FDeflateFrame.MessageCompressed);
}

// Marks the byte without consulting CompressFrame, so call it only for compressed data: 0x81
// becomes 0xC1 under permessage-deflate.
uint8_t TmrvWSExtensions::EncodeHeader(uint8_t aByte0) {
  if (FPerMessage_Deflate.Active)
    FPerMessage_Deflate.EncodeHeader(aByte0);
  if (FDeflateFrame.Active)
    FDeflateFrame.EncodeHeader(aByte0);
  return aByte0;
}

// Each call overwrites the permessage-deflate mark, so passing a continuation frame, whose RSV1 is
// clear, would lose it.
void TmrvWSExtensions::DecodeHeader(uint8_t aByte0) {
  if (FPerMessage_Deflate.Active)
    FPerMessage_Deflate.DecodeHeader(aByte0);
  if (FDeflateFrame.Active)
    FDeflateFrame.DecodeHeader(aByte0);
}

void TmrvWSExtensions::WriteStream(std::string &aData) {
  if (FPerMessage_Deflate.Active && !FPerMessage_Deflate.InflateFrame(aData))
    throw TmrvWSException("Error Inflating Frame.");
  if (FDeflateFrame.Active && !FDeflateFrame.InflateFrame(aData))
    throw TmrvWSException("Error Inflating Frame.");
}

std::string SizeText(uint64_t aBytes) {
  // Zero is excluded so that it reads "0 bytes"; 67108864 gives "64 MiB".
  if (aBytes > 0 && aBytes % (uint64_t(1) << 20) == 0)
    return std::to_string(aBytes >> 20) + " MiB";
  return std::to_string(aBytes) + " bytes";
}

void TmrvWSExtensions::ReadStream(std::string &aData) {
  try {
    if (FPerMessage_Deflate.Active && FPerMessage_Deflate.MessageCompressed) {
      if (!FPerMessage_Deflate.DeflateFrame(aData))
        throw TmrvWSException("Error Deflating Frame.");
      // Cleared only after success; when decompression raises, the mark stays set.
      FPerMessage_Deflate.MessageCompressed = false;
    }
    if (FDeflateFrame.Active && FDeflateFrame.MessageCompressed) {
      if (!FDeflateFrame.DeflateFrame(aData))
        throw TmrvWSException("Error Deflating Frame.");
      FDeflateFrame.MessageCompressed = false;
    }
  } catch (const TmrvWSInflateLimit &) {
    // The reason goes with it: a peer sending too much is not a corrupt stream.
    throw TmrvWSInflateLimit("Error Deflating Frame: message larger than " +
                             SizeText(MaxInflatedSize()) + ".");
  }
}

// A client offers what is enabled; a server names only what is active, so there DecodeExtensions
// must run first.
void TmrvWSExtensions::WriteHeader(std::vector<std::string> &aHeaders) {
  bool client = FMode == appClient;
  if (client ? FPerMessage_Deflate.Enabled : FPerMessage_Deflate.Active)
    aHeaders.push_back(FPerMessage_Deflate.GetHeaderExtension());
  if (client ? FDeflateFrame.Enabled : FDeflateFrame.Active)
    aHeaders.push_back(FDeflateFrame.GetHeaderExtension());
}

// The first acceptable item of each kind wins, as an active extension is not decoded again. A
// deflate-frame item taken early still yields if a later one activates permessage-deflate. A
// malformed window value raises out of this call.
void TmrvWSExtensions::DecodeExtensions(const std::string &aValue) {
  size_t start = 0;
  while (start <= aValue.size()) {
    size_t comma = aValue.find(',', start);
    if (comma == std::string::npos)
      comma = aValue.size();
    std::string item = aValue.substr(start, comma - start);
    start = comma + 1;
    if (FPerMessage_Deflate.Enabled && !FPerMessage_Deflate.Active &&
        FPerMessage_Deflate.DecodeExtension(item))
      FPerMessage_Deflate.Active = true;
    else if (FDeflateFrame.Enabled && !FDeflateFrame.Active && !FPerMessage_Deflate.Active &&
             FDeflateFrame.DecodeExtension(item))
      FDeflateFrame.Active = true;
  }
  // Never both: an answer naming both keeps permessage-deflate.
  if (FPerMessage_Deflate.Active)
    FDeflateFrame.Active = false;
  FExtensionNegotiated = Compression();
}
