#include "mrvWebSocket_Extension_PerMessage_Deflate.h"

#include "mrvBase_Classes.h"
#include "mrvBase_Helpers.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace {
// A window-bits value from an answer: digits only (RFC 7692 allows no sign, blank or quotes
// inside), else the conversion error.
int32_t WindowBitsValue(const std::string &aText) {
  std::string v = aText;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    v = v.substr(1, v.size() - 2);
  if (v.empty() || v.size() > 9 ||
      !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
    throw TmrvConvertError("'" + aText + "' is not a valid integer value");
  return int32_t(std::stol(v));
}
} // namespace

void CheckWindowBits(int32_t aValue) {
  if (aValue < 8 || aValue > 15)
    throw TmrvWSException("Invalid Value for WindowBits " + std::to_string(aValue));
}

void TmrvWSExtension_PerMessage_Deflate::SetClientMaxWindowBits(int32_t aValue) {
  CheckWindowBits(aValue);
  FClientMaxWindowBits = aValue;
}

void TmrvWSExtension_PerMessage_Deflate::SetServerMaxWindowBits(int32_t aValue) {
  CheckWindowBits(aValue);
  FServerMaxWindowBits = aValue;
}

std::string TmrvWSExtension_PerMessage_Deflate::GetHeaderExtension() {
  if (Mode == appClient) {
    // The client's window is named once: bare (any size the server likes) at 15, else with
    // its value. The server's window uses the parameter name of RFC 7692.
    std::string s = "permessage-deflate; client_max_window_bits";
    if (FClientMaxWindowBits != 15)
      s += "=" + std::to_string(FClientMaxWindowBits);
    if (ClientNoContextTakeOver)
      s += ";client_no_context_takeover";
    if (FServerMaxWindowBits != 15)
      s += ";server_max_window_bits=" + std::to_string(FServerMaxWindowBits);
    if (ServerNoContextTakeOver)
      s += ";server_no_context_takeover";
    FHeaderExtension = s;
  }
  return TmrvWSExtension_Base::GetHeaderExtension();
}

bool TmrvWSExtension_PerMessage_Deflate::DecodeExtension(const std::string &aText) {
  if (LowerCase(aText).find("permessage-deflate") == std::string::npos)
    return false;
  std::string answer = "permessage-deflate";
  FPeerNoContext = false;
  size_t start = 0;
  bool first = true;
  while (start <= aText.size()) {
    size_t semi = aText.find(';', start);
    if (semi == std::string::npos)
      semi = aText.size();
    std::string part = aText.substr(start, semi - start);
    start = semi + 1;
    if (first) { // the extension's name itself
      first = false;
      continue;
    }
    size_t eq = part.find('=');
    std::string name = LowerCase(TrimBlanks(part.substr(0, eq)));
    bool hasValue = eq != std::string::npos;
    std::string value = hasValue ? TrimBlanks(part.substr(eq + 1)) : std::string();
    if (name == "client_max_window_bits" && hasValue) {
      SetClientMaxWindowBits(WindowBitsValue(value));
      answer += "; client_max_window_bits=" + std::to_string(FClientMaxWindowBits);
    } else if (name == "client_no_context_takeover") {
      ClientNoContextTakeOver = true;
      FPeerNoContext = FPeerNoContext || Mode != appServer;
      answer += "; client_no_context_takeover";
    } else if ((name == "server_max_window_bits" || name == "serv_max_window_bits") && hasValue) {
      SetServerMaxWindowBits(WindowBitsValue(value));
      answer += "; server_max_window_bits=" + std::to_string(FServerMaxWindowBits);
    } else if (name == "server_no_context_takeover") {
      ServerNoContextTakeOver = true;
      FPeerNoContext = FPeerNoContext || Mode == appServer;
      answer += "; server_no_context_takeover";
    }
  }
  FHeaderExtension = answer;
  return true;
}

void TmrvWSExtension_PerMessage_Deflate::DecodeHeader(uint8_t aByte) {
  MessageCompressed = (aByte & 0x40) != 0;
}

void TmrvWSExtension_PerMessage_Deflate::EncodeHeader(uint8_t &aByte) {
  aByte |= 0x40;
}

void TmrvWSExtension_PerMessage_Deflate::Assign(const TmrvWSExtension_Base &aSource) {
  TmrvWSExtension_Base::Assign(aSource);
  if (auto *s = dynamic_cast<const TmrvWSExtension_PerMessage_Deflate *>(&aSource)) {
    FClientMaxWindowBits = s->FClientMaxWindowBits;
    FServerMaxWindowBits = s->FServerMaxWindowBits;
    ClientNoContextTakeOver = s->ClientNoContextTakeOver;
    ServerNoContextTakeOver = s->ServerNoContextTakeOver;
    MemLevel = s->MemLevel;
    MaxInflatedSize = s->MaxInflatedSize;
  }
}

void TmrvWSExtension_PerMessage_Deflate::ResetState() {
  TmrvWSExtension_Base::ResetState();
  MessageCompressed = false;
  FPeerNoContext = false;
  FInfStream.clear();
  FDefStream.clear();
  FReadBytes.clear();
}

bool TmrvWSExtension_PerMessage_Deflate::InflateFrame(std::string &aStream) {
  try {
    bool server = Mode == appServer;
    int bits = server ? FServerMaxWindowBits : FClientMaxWindowBits;
    bool noContext = server ? ServerNoContextTakeOver : ClientNoContextTakeOver;
    // zlib has no raw deflate with a 256-byte window; such messages go out uncompressed
    // (the extension set never asks for it), never as a stream the peer cannot read.
    if (bits < 9)
      return false;
    // An empty payload compresses to the empty final block 0x03 0x00 only where the peer is
    // known to start a fresh decoder for every message: a final block ends a decoder that the
    // peer keeps across messages (python3-websockets then reads every later message as empty).
    // Elsewhere it is the empty stored block's header 0x00, which leaves the peer's stream open.
    if (aStream.empty() && !FPeerNoContext) {
      aStream.assign(1, '\0');
      return true;
    }
    std::string plain;
    if (!noContext)
      plain = aStream;
    mrvWSDeflate::Compress(aStream, 1, bits, MemLevel, noContext ? nullptr : &FInfStream);
    if (!noContext)
      mrvWSDeflate::AppendHistory(FInfStream, plain);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool TmrvWSExtension_PerMessage_Deflate::DeflateFrame(std::string &aStream) {
  try {
    bool server = Mode == appServer;
    // A larger window reads every stream a smaller one can produce; 9 also reads the streams
    // of older zlib versions that quietly used 9 when asked for 8.
    int bits = std::max(9, int(server ? FClientMaxWindowBits : FServerMaxWindowBits));
    bool noContext = server ? ClientNoContextTakeOver : ServerNoContextTakeOver;
    mrvWSDeflate::Decompress(aStream, bits, noContext ? nullptr : &FDefStream, MaxInflatedSize,
                             FReadBytes);
    if (!noContext)
      mrvWSDeflate::AppendHistory(FDefStream, aStream);
    return true;
  } catch (const TmrvWSInflateLimit &) {
    throw;
  } catch (const std::exception &) {
    return false;
  }
}
