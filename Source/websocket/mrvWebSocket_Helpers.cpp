#include "mrvWebSocket_Helpers.h"

#include "mrvBase_Classes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each character; every character outside the alphabet counts as zero, so
// decoding never fails (a malformed secret just gives a key the exchange refuses).
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

} // namespace

std::string EncodeBase64(std::span<const std::uint8_t> aData) {
  std::string text;
  text.reserve((aData.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= aData.size(); i += 3) {
    const std::uint32_t n = (aData[i] << 16) | (aData[i + 1] << 8) | aData[i + 2];
    text += kAlphabet[n >> 18];
    text += kAlphabet[(n >> 12) & 63];
    text += kAlphabet[(n >> 6) & 63];
    text += kAlphabet[n & 63];
  }
  const size_t rest = aData.size() - i;
  if (rest > 0) {
    const std::uint32_t n = (aData[i] << 16) | (rest == 2 ? aData[i + 1] << 8 : 0);
    text += kAlphabet[n >> 18];
    text += kAlphabet[(n >> 12) & 63];
    text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string EncodeBase64(std::string_view aData) {
  return EncodeBase64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t *>(aData.data()), aData.size()));
}

void DecodeBase64(std::string_view aText, TmrvBytes &aStream) {
  const size_t groups = aText.size() / 4;
  if (groups == 0)
    return;
  const size_t start = aStream.size();
  aStream.reserve(start + groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    const auto *c = reinterpret_cast<const unsigned char *>(aText.data() + g * 4);
    const std::uint32_t n = (kDecodeTable[c[0]] << 18) | (kDecodeTable[c[1]] << 12) |
                            (kDecodeTable[c[2]] << 6) | kDecodeTable[c[3]];
    aStream.push_back(static_cast<std::uint8_t>(n >> 16));
    aStream.push_back(static_cast<std::uint8_t>(n >> 8));
    aStream.push_back(static_cast<std::uint8_t>(n));
  }
  // Only the end of the last full group decides the padding.
  const size_t last = groups * 4 - 1;
  if (aText[last] == '=') {
    aStream.pop_back();
    if (aText[last - 1] == '=')
      aStream.pop_back();
  }
}

TmrvBytes DecodeBase64(std::string_view aText) {
  TmrvBytes bytes;
  DecodeBase64(aText, bytes);
  return bytes;
}

std::string GetHMACSHA256(std::string_view aMessage, std::span<const std::uint8_t> aKey,
                          bool aBase64) {
  // OpenSSL is linked into the program, so there is no run-time loading that could fail and
  // no second implementation to fall back on: a failure here is reported as such.
  static const std::uint8_t kNoKey = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD *md = EVP_sha256();
  if (md == nullptr ||
      HMAC(md, aKey.empty() ? &kNoKey : aKey.data(), static_cast<int>(aKey.size()),
           reinterpret_cast<const unsigned char *>(aMessage.data()), aMessage.size(), digest,
           &length) == nullptr ||
      length != 32)
    throw TmrvException("SHA256 hashing is not available!");

  const std::span<const std::uint8_t> bytes(digest, length);
  if (aBase64)
    return EncodeBase64(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}
