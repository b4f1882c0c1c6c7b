// The wire form of a WebSocket frame: opcodes, close codes and the frame header, with no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum TOpcode : uint8_t { opContinuation, opText, opBinary, opClose, opPing, opPong, opNone };

/// The close codes this library sends or checks (RFC 6455, 7.4.1).
enum TwsCloseCode : int32_t {
  ccNormal = 1000,
  ccGoingAway = 1001,
  ccProtocolError = 1002,
  ccUnsupportedData = 1003,
  ccNoStatus = 1005,
  ccAbnormal = 1006,
  ccInvalidPayload = 1007,
  ccPolicyViolation = 1008,
  ccMessageTooBig = 1009,
  ccMandatoryExtension = 1010,
  ccInternalError = 1011,
};

/// Whether a peer may name aCode in its close frame: the defined codes a peer may send, and
/// the ranges for libraries and applications (3000-4999).
bool CloseCodeAccepted(int32_t aCode);

/// The wire value of an opcode (0xF for opNone).
uint8_t OpcodeToByte(TOpcode aOpCode);
/// The opcode of a wire value (its low four bits); opNone for a reserved value.
TOpcode ByteToOpcode(uint8_t aByte);
/// "continuation", "text", "binary", "close", "ping", "pong", else "none".
std::string OpcodeName(TOpcode aOpCode);
/// True for close, ping and pong.
inline bool IsControlOpcode(TOpcode aOpCode) {
  return aOpCode == opClose || aOpCode == opPing || aOpCode == opPong;
}

/// The header of one frame as it came off the wire (RFC 6455, 5.2).
struct TwsFrameHeader {
  bool Fin = false;
  uint8_t Rsv = 0;         // the three RSV bits, in place (mask 0x70)
  uint8_t OpcodeByte = 0;  // the four opcode bits as sent
  TOpcode Opcode = opNone; // opNone for a reserved value
  bool Masked = false;
  uint8_t Mask[4] = {0, 0, 0, 0};
  uint8_t LengthField = 0; // the seven-bit length: 0-125, or 126 / 127 for a longer form
  uint64_t PayloadLength = 0;
  size_t Size = 0; // bytes of the header: 2 to 14
};

/// The largest frame header: 2 fixed bytes, 8 of length, 4 of mask.
constexpr size_t KMaxFrameHeaderSize = 14;

/// The size of the header that starts at aData (2 to 14) once its first two bytes are there;
/// 0 with fewer.
size_t FrameHeaderSize(const uint8_t *aData, size_t aSize);
/// Parses the header at the start of aData: returns its size (2 to 14) and fills aHeader when
/// all of it is there, else returns 0 and leaves aHeader alone. Any bytes are accepted: what a
/// header means for the connection (reserved opcodes, lengths, masks) is judged by the reader.
size_t ParseFrameHeader(const uint8_t *aData, size_t aSize, TwsFrameHeader &aHeader);
/// Writes the header of an outgoing frame without its masking key into aOut (room for 10
/// bytes): aFirstByte (FIN, RSV, opcode), the mask bit and the shortest form of aLength.
/// Returns the bytes written (2, 4 or 10).
size_t WriteFrameHeader(uint8_t *aOut, uint8_t aFirstByte, bool aMasked, uint64_t aLength);
