#include "mrvJWT.h"

#include "mrvBase_Helpers.h"
#include "mrvWebSocket_Helpers.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

std::string EncodeBase64URL(std::span<const std::uint8_t> aData) {
  std::string text = EncodeBase64(aData);
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  for (char &c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

std::string EncodeBase64URL(std::string_view aData) {
  return EncodeBase64URL(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t *>(aData.data()), aData.size()));
}

namespace {

constexpr size_t kCoordinateSize = 32; // P-256: r and s are 32 bytes each

const char kNotPEM[] =
    "The private key is not a valid PEM: expected \"-----BEGIN EC PRIVATE KEY-----\" (or "
    "\"-----BEGIN PRIVATE KEY-----\"), the key lines, and the matching END line. Were its "
    "line breaks lost when it was copied?";

[[noreturn]] void Fail(const std::string &aMessage) {
  // OpenSSL's queue may name the failing step; it never reaches a user, and must not be
  // left behind for an unrelated caller to find.
  ERR_clear_error();
  throw TmrvJWTException(aMessage);
}

// Line breaks that arrive as the two characters backslash and "n" (copied out of a JSON key
// file or an environment variable) become real ones; "\r" pairs are dropped the same way.
std::string WithRealLineBreaks(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\\' && i + 1 < aText.size() && (aText[i + 1] == 'n' || aText[i + 1] == 'r')) {
      if (aText[i + 1] == 'n')
        out += '\n';
      ++i;
    } else {
      out += aText[i];
    }
  }
  return out;
}

using TKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)>;

// Never asks a terminal for a pass phrase: an encrypted key is refused instead.
int NoPassphrase(char *, int, int, void *) {
  return 0;
}

bool IsStrictBase64(std::string_view aText) {
  if (aText.empty() || aText.size() % 4 != 0)
    return false;
  size_t end = aText.size();
  for (int pad = 0; pad < 2 && end > 0 && aText[end - 1] == '='; ++pad)
    --end;
  for (size_t i = 0; i < end; ++i) {
    const char c = aText[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet)
      return false;
  }
  return true;
}

// The raw Ed25519 secret some CDP keys come as: Base64 of the 32-byte seed, or of the seed
// followed by its 32-byte public key.
TKey ReadRawEd25519(std::string_view aText) {
  const TmrvBytes raw = DecodeBase64(aText);
  if (raw.size() != 32 && raw.size() != 64)
    Fail(kNotPEM);
  TKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), 32), EVP_PKEY_free);
  if (!key)
    Fail(kNotPEM);
  if (raw.size() == 64) {
    std::uint8_t pub[32];
    size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != 32 ||
        std::memcmp(pub, raw.data() + 32, 32) != 0)
      // 64 random bytes in Base64 is exactly what a Coinbase Exchange API secret looks like.
      Fail("The private key is 64 bytes of Base64 but not an Ed25519 key pair. Is it a "
           "Coinbase Exchange API secret? Advanced Trade needs a CDP key: its name and its EC "
           "private key (\"-----BEGIN EC PRIVATE KEY-----\").");
  }
  return key;
}

TKey ReadPEM(const std::string &aText) {
  if (aText.find("ENCRYPTED") != std::string::npos)
    Fail("The private key is encrypted with a pass phrase; paste the key as the CDP portal "
         "gave it, without a pass phrase.");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(aText.data(), static_cast<int>(aText.size())), BIO_free);
  if (!bio)
    Fail("Out of memory reading the private key.");
  TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
  if (!key)
    Fail(kNotPEM);
  return key;
}

// ES256 needs P-256; EdDSA needs Ed25519. Anything else is named, so the user knows which
// key they pasted.
const char *CheckedAlgorithm(EVP_PKEY *aKey) {
  const int type = EVP_PKEY_get_base_id(aKey);
  if (type == EVP_PKEY_ED25519)
    return "EdDSA";
  if (type != EVP_PKEY_EC) {
    const char *name = EVP_PKEY_get0_type_name(aKey);
    Fail(std::string("The private key is of type ") + (name != nullptr ? name : "unknown") +
         "; an Advanced Trade key is an EC key on the P-256 curve (ECDSA, ES256).");
  }
  char group[80] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(aKey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
      1)
    Fail("The private key's curve cannot be read; an Advanced Trade key is an EC key on the "
         "P-256 curve.");
  if (std::strcmp(group, "prime256v1") != 0 && std::strcmp(group, "P-256") != 0)
    Fail(std::string("The private key is on the curve ") + group +
         "; an Advanced Trade key is on the P-256 curve (prime256v1).");
  return "ES256";
}

// JSON string contents: quote, backslash and control characters escaped, everything else
// (including "/" in key names) as it is.
void AppendJSONString(std::string &aOut, std::string_view aText) {
  aOut += '"';
  for (unsigned char c : aText) {
    if (c == '"' || c == '\\') {
      aOut += '\\';
      aOut += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      aOut += buf;
    } else {
      aOut += static_cast<char>(c);
    }
  }
  aOut += '"';
}

std::string RandomHex(size_t aBytes) {
  std::vector<std::uint8_t> raw(aBytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    Fail("No random bytes for the token's nonce.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// ECDSA signatures come out of OpenSSL in DER; a JWS carries r and s as two fixed-size
// big-endian numbers.
std::string DERToRaw(const std::vector<std::uint8_t> &aDER) {
  const unsigned char *p = aDER.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(aDER.size())), ECDSA_SIG_free);
  if (!sig)
    Fail("The token's signature could not be encoded.");
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::uint8_t raw[2 * kCoordinateSize];
  if (BN_bn2binpad(r, raw, kCoordinateSize) != int(kCoordinateSize) ||
      BN_bn2binpad(s, raw + kCoordinateSize, kCoordinateSize) != int(kCoordinateSize))
    Fail("The token's signature could not be encoded.");
  return EncodeBase64URL(std::span<const std::uint8_t>(raw, sizeof raw));
}

} // namespace

TmrvJWTSigner::TmrvJWTSigner(std::string_view aKeyName, std::string_view aPrivateKey)
    : FKeyName(TrimmedView(aKeyName)), FKey(nullptr, EVP_PKEY_free) {
  // A name copied out of a portal or a file often brings a line break or blank along; the
  // server compares it byte for byte.
  if (FKeyName.empty())
    Fail("The API key name is empty; it reads \"organizations/{org_id}/apiKeys/{key_id}\".");
  // A key saved by an editor that writes a UTF-8 byte-order mark first is the same key.
  if (aPrivateKey.substr(0, 3) == "\xEF\xBB\xBF")
    aPrivateKey.remove_prefix(3);
  const std::string text = WithRealLineBreaks(TrimmedView(aPrivateKey));
  if (text.empty())
    Fail("The private key is empty.");
  if (text.find("-----BEGIN") != std::string::npos)
    FKey = ReadPEM(text);
  else if (IsStrictBase64(text))
    FKey = ReadRawEd25519(text);
  else
    Fail(kNotPEM);
  FAlgorithm = CheckedAlgorithm(FKey.get());
  // One signature now: a key that parses but cannot sign is reported here, not at the first
  // order, and OpenSSL finishes any lazy set-up of the key before threads share it.
  Sign("check");
}

TmrvJWTSigner::~TmrvJWTSigner() = default;

std::string TmrvJWTSigner::RestURI(std::string_view aMethod, std::string_view aHost,
                                   std::string_view aPath) {
  std::string uri;
  for (char c : aMethod)
    uri += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uri += ' ';
  uri += aHost;
  uri += aPath.substr(0, aPath.find('?'));
  return uri;
}

namespace {
std::int64_t MillisOf(std::chrono::system_clock::time_point aTime) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
}
std::int64_t MillisOf(std::chrono::steady_clock::time_point aTime) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
}
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
} // namespace

void TmrvJWTSigner::SetServerTime(std::int64_t aServerMillis,
                                  std::chrono::steady_clock::time_point aReadAt) {
  FServerMinusSteady.store(aServerMillis - MillisOf(aReadAt));
  FSynced.store(true);
}

void TmrvJWTSigner::SetClockOffset(std::int64_t aSeconds) {
  const auto steady = std::chrono::steady_clock::now();
  SetServerTime(MillisOf(std::chrono::system_clock::now()) + aSeconds * 1000, steady);
}

std::int64_t TmrvJWTSigner::ServerNow() const {
  if (!FSynced.load())
    return FloorDiv(MillisOf(std::chrono::system_clock::now()), 1000);
  return FloorDiv(MillisOf(std::chrono::steady_clock::now()) + FServerMinusSteady.load(), 1000);
}

std::int64_t TmrvJWTSigner::ClockOffset() const {
  if (!FSynced.load())
    return 0;
  const std::int64_t server =
      MillisOf(std::chrono::steady_clock::now()) + FServerMinusSteady.load();
  const std::int64_t local = MillisOf(std::chrono::system_clock::now());
  const std::int64_t diff = server - local;
  return diff >= 0 ? (diff + 500) / 1000 : -((-diff + 500) / 1000);
}

std::string TmrvJWTSigner::RestToken(std::string_view aMethod, std::string_view aHost,
                                     std::string_view aPath) const {
  const std::string uri = RestURI(aMethod, aHost, aPath);
  return Token(ServerNow(), std::string_view(uri));
}

std::string TmrvJWTSigner::WebSocketToken() const {
  return Token(ServerNow(), std::nullopt);
}

std::string TmrvJWTSigner::Token(std::int64_t aNotBefore,
                                 std::optional<std::string_view> aURI) const {
  std::string header = "{\"alg\":";
  AppendJSONString(header, FAlgorithm);
  header += ",\"kid\":";
  AppendJSONString(header, FKeyName);
  // 32 random bytes as the official SDK sends them; the server only needs it unique.
  header += ",\"nonce\":";
  AppendJSONString(header, RandomHex(32));
  header += ",\"typ\":\"JWT\"}";

  std::string claims = "{\"sub\":";
  AppendJSONString(claims, FKeyName);
  claims += ",\"iss\":\"cdp\",\"nbf\":" + std::to_string(aNotBefore) +
            ",\"exp\":" + std::to_string(aNotBefore + kLifetime);
  if (aURI) {
    claims += ",\"uri\":";
    AppendJSONString(claims, *aURI);
  }
  claims += '}';

  const std::string input = EncodeBase64URL(header) + "." + EncodeBase64URL(claims);
  return input + "." + Sign(input);
}

std::string TmrvJWTSigner::Sign(std::string_view aSigningInput) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ed25519 = std::strcmp(FAlgorithm, "EdDSA") == 0;
  // Ed25519 hashes inside the signature scheme and takes no digest of its own.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, ed25519 ? nullptr : EVP_sha256(), nullptr,
                                 FKey.get()) != 1)
    Fail("The private key cannot sign.");
  const auto *data = reinterpret_cast<const unsigned char *>(aSigningInput.data());
  size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data, aSigningInput.size()) != 1)
    Fail("The private key cannot sign.");
  std::vector<std::uint8_t> signature(len);
  if (EVP_DigestSign(ctx.get(), signature.data(), &len, data, aSigningInput.size()) != 1)
    Fail("The private key cannot sign.");
  signature.resize(len);
  if (ed25519)
    return EncodeBase64URL(std::span<const std::uint8_t>(signature));
  return DERToRaw(signature);
}
