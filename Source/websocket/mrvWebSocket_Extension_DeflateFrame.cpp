/*
 * Handles compression per frame, keeping a separate plaintext history for each direction. The
 * names run opposite to the work: InflateFrame compresses outgoing data against FInfStream, and
 * DeflateFrame decompresses incoming data against FDefStream. Each extends its history only after
 * the codec succeeds, so frames must pass through in connection order.
 */
#include "mrvWebSocket_Extension_DeflateFrame.h"

#include "mrvBase_Classes.h"
#include "mrvBase_Helpers.h"
#include "mrvWebSocket_Extension_PerMessage_Deflate.h"

#include <zlib.h>

#include <algorithm>

bool TmrvWSExtension_DeflateFrame::DecodeExtension(const std::string &aText) {
  return LowerCase(aText).find("x-webkit-deflate-frame") != std::string::npos;
}

void TmrvWSExtension_DeflateFrame::DecodeHeader(uint8_t aByte) {
  MessageCompressed = (aByte & 0x40) != 0;
}

void TmrvWSExtension_DeflateFrame::EncodeHeader(uint8_t &aByte) {
  aByte |= 0x40;
}

void TmrvWSExtension_DeflateFrame::SetWindowBits(int32_t aValue) {
  CheckWindowBits(aValue);
  FWindowBits = aValue;
}

void TmrvWSExtension_DeflateFrame::Assign(const TmrvWSExtension_Base &aSource) {
  TmrvWSExtension_Base::Assign(aSource);
  if (auto *s = dynamic_cast<const TmrvWSExtension_DeflateFrame *>(&aSource)) {
    FWindowBits = s->FWindowBits;
    MaxInflatedSize = s->MaxInflatedSize;
  }
}

// Both histories must start empty on a new connection, or frames would refer to bytes the peer
// never had.
void TmrvWSExtension_DeflateFrame::ResetState() {
  TmrvWSExtension_Base::ResetState();
  MessageCompressed = false;
  FInfStream.clear();
  FDefStream.clear();
  FReadBytes.clear();
}

bool TmrvWSExtension_DeflateFrame::InflateFrame(std::string &aStream) {
  try {
    if (FWindowBits < 9) // no raw deflate with a 256-byte window: sent uncompressed
      return false;
    // Compress overwrites aStream, but the history needs the plaintext.
    std::string plain = aStream;
    mrvWSDeflate::Compress(aStream, Z_DEFAULT_COMPRESSION, FWindowBits, 1, &FInfStream);
    mrvWSDeflate::AppendHistory(FInfStream, plain);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool TmrvWSExtension_DeflateFrame::DeflateFrame(std::string &aStream) {
  try {
    // Smaller settings are raised to 9; a larger window still reads data made with a smaller one.
    mrvWSDeflate::Decompress(aStream, std::max(9, int(FWindowBits)), &FDefStream, MaxInflatedSize,
                             FReadBytes);
    mrvWSDeflate::AppendHistory(FDefStream, aStream);
    return true;
  } catch (const TmrvWSInflateLimit &) {
    // Must precede the general handler, which would turn the size limit into a plain false.
    throw;
  } catch (const std::exception &) {
    return false;
  }
}
