// The permessage-deflate extension (RFC 7692): one compressed payload per message, RSV1 on its
// first frame.
#pragma once

#include "mrvWebSocket_Extension_Base.h"

class TmrvWSExtension_PerMessage_Deflate : public TmrvWSExtension_Base {
public:
  TmrvWSExtension_PerMessage_Deflate() = default;

  std::string GetHeaderExtension() override;
  bool DecodeExtension(const std::string &aText) override;
  void DecodeHeader(uint8_t aByte) override;
  void EncodeHeader(uint8_t &aByte) override;
  std::string GetName() const override { return "permessage-deflate"; }
  void Assign(const TmrvWSExtension_Base &aSource) override;
  void ResetState() override;

  /// Compresses the payload in place; false on failure.
  bool InflateFrame(std::string &aStream);
  /// Decompresses the payload in place; false on failure. Raises TmrvWSInflateLimit when the
  /// output would pass MaxInflatedSize.
  bool DeflateFrame(std::string &aStream);

  int32_t ClientMaxWindowBits() const { return FClientMaxWindowBits; }
  void SetClientMaxWindowBits(int32_t aValue);
  int32_t ServerMaxWindowBits() const { return FServerMaxWindowBits; }
  void SetServerMaxWindowBits(int32_t aValue);
  bool ClientNoContextTakeOver = false;
  bool ServerNoContextTakeOver = false;
  int32_t MemLevel = 9;
  /// Largest payload one message may inflate to (a decompression bomb fails there).
  uint64_t MaxInflatedSize = uint64_t(64) << 20;
  /// RSV1 of the message being read.
  bool MessageCompressed = false;

private:
  std::string FInfStream; // plaintext this side sent: the compression dictionary
  std::vector<uint8_t> FReadBytes;
  std::string FDefStream; // plaintext this side received: the decompression dictionary
  // The negotiation said that the peer decodes each of our messages with a fresh context.
  bool FPeerNoContext = false;
  int32_t FServerMaxWindowBits = 15;
  int32_t FClientMaxWindowBits = 15;
};

/// Raises "Invalid Value for WindowBits %d" unless 8 <= aValue <= 15.
void CheckWindowBits(int32_t aValue);
