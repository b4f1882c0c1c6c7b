/*
 * Translates between frame header bytes and their fields, keeping no state between calls. Both
 * opcode directions and the names search one table, so they cannot disagree. FrameHeaderSize works
 * out the length from the first two bytes, and ParseFrameHeader relies on it before reading
 * further.
 */
#include "mrvWebSocket_Frame.h"

namespace {

// The one table between opcodes, their wire values and their names, used both ways.
struct TOpcodeEntry {
  TOpcode Opcode;
  uint8_t Byte;
  const char *Name;
};
constexpr TOpcodeEntry KOpcodes[] = {
    {opContinuation, 0x0, "continuation"},
    {opText, 0x1, "text"},
    {opBinary, 0x2, "binary"},
    {opClose, 0x8, "close"},
    {opPing, 0x9, "ping"},
    {opPong, 0xA, "pong"},
};

// Null for opNone, which has no row; callers supply their own fallback.
const TOpcodeEntry *EntryOf(TOpcode aOpCode) {
  for (const auto &entry : KOpcodes)
    if (entry.Opcode == aOpCode)
      return &entry;
  return nullptr;
}

} // namespace

// The gap between the first two ranges keeps out 1004 to 1006; 1005 and 1006 are reserved for
// local reporting and must not be sent.
bool CloseCodeAccepted(int32_t aCode) {
  return (aCode >= ccNormal && aCode <= ccUnsupportedData) ||
         (aCode >= ccInvalidPayload && aCode <= ccInternalError) ||
         (aCode >= 3000 && aCode <= 4999);
}

uint8_t OpcodeToByte(TOpcode aOpCode) {
  const TOpcodeEntry *entry = EntryOf(aOpCode);
  return entry ? entry->Byte : 0xF;
}

TOpcode ByteToOpcode(uint8_t aByte) {
  for (const auto &entry : KOpcodes)
    if (entry.Byte == (aByte & 0x0F))
      return entry.Opcode;
  return opNone;
}

std::string OpcodeName(TOpcode aOpCode) {
  const TOpcodeEntry *entry = EntryOf(aOpCode);
  return entry ? entry->Name : "none";
}

size_t FrameHeaderSize(const uint8_t *aData, size_t aSize) {
  if (aSize < 2)
    return 0;
  // A second byte of 0xFE means masked with length 126, so the header takes 2 + 2 + 4 = 8 bytes.
  const uint8_t length = aData[1] & 0x7F;
  const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  const size_t mask = (aData[1] & 0x80) ? 4 : 0;
  return 2 + extended + mask;
}

size_t ParseFrameHeader(const uint8_t *aData, size_t aSize, TwsFrameHeader &aHeader) {
  const size_t size = FrameHeaderSize(aData, aSize);
  // This check covers every later read of aData, including the extended length and mask.
  if (size == 0 || aSize < size)
    return 0;
  TwsFrameHeader h;
  h.Fin = (aData[0] & 0x80) != 0;
  h.Rsv = aData[0] & 0x70;
  h.OpcodeByte = aData[0] & 0x0F;
  h.Opcode = ByteToOpcode(h.OpcodeByte);
  h.Masked = (aData[1] & 0x80) != 0;
  h.LengthField = aData[1] & 0x7F;
  size_t at = 2;
  if (h.LengthField < 126) {
    h.PayloadLength = h.LengthField;
  } else {
    const size_t bytes = h.LengthField == 126 ? 2 : 8;
    // Most significant byte first: 0x01 0x00 gives 256.
    for (size_t i = 0; i < bytes; ++i)
      h.PayloadLength = (h.PayloadLength << 8) | aData[at + i];
    at += bytes;
  }
  if (h.Masked)
    for (size_t i = 0; i < 4; ++i)
      h.Mask[i] = aData[at + i];
  h.Size = size;
  aHeader = h;
  return size;
}

// When aMasked is set, the caller must put the four key bytes straight after the returned size. A
// length of 126 already needs the 4-byte form, since 126 and 127 are markers.
size_t WriteFrameHeader(uint8_t *aOut, uint8_t aFirstByte, bool aMasked, uint64_t aLength) {
  const uint8_t maskBit = aMasked ? 0x80 : 0x00;
  aOut[0] = aFirstByte;
  if (aLength < 126) {
    aOut[1] = uint8_t(maskBit | aLength);
    return 2;
  }
  if (aLength <= 0xFFFF) {
    aOut[1] = maskBit | 126;
    aOut[2] = uint8_t(aLength >> 8);
    aOut[3] = uint8_t(aLength & 0xFF);
    return 4;
  }
  aOut[1] = maskBit | 127;
  // For 65536, the shift at i = 5 is 16, so aOut[7] is 1 and the other length bytes are 0.
  for (int i = 0; i < 8; ++i)
    aOut[2 + i] = uint8_t(aLength >> (56 - 8 * i));
  return 10;
}
