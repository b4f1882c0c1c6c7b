// The older deflate-frame extension ("x-webkit-deflate-frame"): every data frame compressed on
// its own, RSV1 on each of them.
#pragma once

#include "mrvWebSocket_Extension_Base.h"

// Keeps a single window size, where permessage-deflate has one for each side.
class TmrvWSExtension_DeflateFrame : public TmrvWSExtension_Base {
public:
  TmrvWSExtension_DeflateFrame() { FHeaderExtension = "x-webkit-deflate-frame"; }

  bool DecodeExtension(const std::string &aText) override;
  void DecodeHeader(uint8_t aByte) override;
  void EncodeHeader(uint8_t &aByte) override;
  std::string GetName() const override { return "x-webkit-deflate-frame"; }
  void Assign(const TmrvWSExtension_Base &aSource) override;
  void ResetState() override;

  // TmrvWSExtensions::WriteStream passes outgoing payloads here, so despite the name this is the
  // compressing direction; false makes that caller raise.
  bool InflateFrame(std::string &aStream);
  // The receiving direction, called by ReadStream while MessageCompressed is set.
  bool DeflateFrame(std::string &aStream);

  int32_t WindowBits() const { return FWindowBits; }
  void SetWindowBits(int32_t aValue);
  uint64_t MaxInflatedSize = uint64_t(64) << 20;
  bool MessageCompressed = false;

private:
  // Below 9, TmrvWSExtensions::CompressFrame reports that frames go out uncompressed.
  int32_t FWindowBits = 15;
  std::string FInfStream;
  std::vector<uint8_t> FReadBytes;
  std::string FDefStream;
};
