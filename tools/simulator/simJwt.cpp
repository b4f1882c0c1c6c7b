/*
 * Holds one EC key with its name and checks ES256 tokens against it. The constructor either loads
 * the configured key file or makes a new key pair and writes the private key into the state
 * directory. Verify takes a token apart and returns the first rule it breaks as text, or nullopt
 * when it keeps them all. The signature is checked before the individual claims, and over the
 * encoded text as received, because JSON written out again could differ from what was signed.
 */
#include "simJwt.h"

#include "simCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qdsim {

// Owns the key. EVP_PKEY_free accepts null, so a constructor that throws before or after the key
// is set cleans up either way.
struct TCdpKey::TKey {
  EVP_PKEY *Key = nullptr;
  ~TKey() { EVP_PKEY_free(Key); }
};

namespace {

// Collects 6 bits a character and emits a byte whenever 8 are there. "TWE" gives 19, 22 and 4:
// after W there are 12 bits, so "M" goes out and 4 stay; after E there are 10, so "a" goes out and
// 2 are left over.
bool DecodeBase64Url(const std::string &aText, std::string &aOut) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  aOut.clear();
  unsigned value = 0;
  int bits = 0;
  for (char c : aText) {
    const size_t pos = alphabet.find(c);
    if (pos == std::string::npos)
      return false; // padding and the standard alphabet are not base64url
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aOut += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  // A remainder of 1 would be a lone character with 6 bits, too few for a byte.
  return aText.size() % 4 != 1;
}

std::string ReadFile(const std::string &aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + aPath);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the private key as a SEC1 PEM ("EC PRIVATE KEY"), the form the CDP portal hands out,
// into a file only its owner may read.
void WritePrivateKey(EVP_PKEY *aKey, const std::string &aPath) {
  ::unlink(aPath.c_str());
  // The mode applies only to a file that open creates. Removing the old one first and demanding a
  // new one with O_EXCL keeps the key out of an existing file with wider permissions.
  const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot create " + aPath);
  OSSL_ENCODER_CTX *enc =
      OSSL_ENCODER_CTX_new_for_pkey(aKey, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  unsigned char *pem = nullptr;
  size_t length = 0;
  bool ok = enc && OSSL_ENCODER_to_data(enc, &pem, &length) == 1;
  OSSL_ENCODER_CTX_free(enc);
  // A short write counts as a failure. The buffer and the descriptor are released before the throw
  // below, so the error path leaks neither.
  ok = ok && ::write(fd, pem, length) == static_cast<ssize_t>(length);
  OPENSSL_free(pem);
  ::close(fd);
  if (!ok)
    throw std::runtime_error("cannot write " + aPath);
}

// The caller owns the key returned.
EVP_PKEY *LoadPublicKey(const std::string &aPath) {
  const std::string pem = ReadFile(aPath);
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  if (!key) { // a private key file names its public key too
    BIO_free(bio);
    // The first attempt has consumed the BIO, so the second needs a new one over the same text.
    bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  }
  BIO_free(bio);
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC || EVP_PKEY_get_bits(key) != 256) {
    EVP_PKEY_free(key);
    throw std::runtime_error(aPath + " holds no P-256 EC key");
  }
  return key;
}

// ES256 carries r||s (32 bytes each); OpenSSL verifies the DER form.
bool VerifyEs256(EVP_PKEY *aKey, const std::string &aSigned, const std::string &aSignature) {
  if (aSignature.size() != 64)
    return false;
  const auto *raw = reinterpret_cast<const unsigned char *>(aSignature.data());
  ECDSA_SIG *sig = ECDSA_SIG_new();
  BIGNUM *r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM *s = BN_bin2bn(raw + 32, 32, nullptr);
  // On success ECDSA_SIG_set0 hands r and s to sig, and freeing sig frees them. Only on this
  // failing path do they still need freeing by themselves.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig, r, s)) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char *der = nullptr;
  // With der null, OpenSSL allocates the output buffer, which is freed after the check.
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (derLength <= 0)
    return false;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, aKey) == 1 &&
                  EVP_DigestVerify(ctx, der, static_cast<size_t>(derLength),
                                   reinterpret_cast<const unsigned char *>(aSigned.data()),
                                   aSigned.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

// A member's text; empty when it is absent or not a string (a client may send any JSON).
std::string TextOf(const TJson &aObject, const char *aName) {
  auto it = aObject.find(aName);
  return it != aObject.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number in quotes counts as missing, and aOut then keeps its value.
bool NumberClaim(const TJson &aClaims, const char *aName, double &aOut) {
  auto it = aClaims.find(aName);
  if (it == aClaims.end() || !it->is_number())
    return false;
  aOut = it->get<double>();
  return true;
}

} // namespace

TCdpKey::TCdpKey(const TConfig &aConfig, const std::string &aStateDir)
    : FSkew(aConfig.JwtSkew), FKey(std::make_unique<TKey>()) {
  // With a configured key no file is written and FKeyFile is not set. A name that is not
  // configured is made up anew at each construction.
  if (!aConfig.CdpPublicKeyFile.empty()) {
    FKey->Key = LoadPublicKey(aConfig.CdpPublicKeyFile);
    FName = aConfig.CdpKeyName.empty() ? "organizations/" + NewUuid() + "/apiKeys/" + NewUuid()
                                       : aConfig.CdpKeyName;
    return;
  }
  FKey->Key = EVP_EC_gen("P-256");
  if (!FKey->Key)
    throw std::runtime_error("cannot make an EC key");
  FName = aConfig.CdpKeyName.empty() ? "organizations/" + NewUuid() + "/apiKeys/" + NewUuid()
                                     : aConfig.CdpKeyName;
  FKeyFile = aStateDir + "/cdp-key.pem";
  WritePrivateKey(FKey->Key, FKeyFile);
}

// Defaulted here, where TKey is a complete type, as the smart pointer needs in order to delete it.
TCdpKey::~TCdpKey() = default;

// A null aUri means a token for the feed: another audience is expected and a "uri" claim is not
// looked at.
std::optional<std::string> TCdpKey::Verify(const std::string &aToken,
                                           const std::string *aUri) const {
  const size_t dot1 = aToken.find('.');
  // Exactly two dots are required; a missing first dot carries over as npos and fails the same
  // test.
  const size_t dot2 = dot1 == std::string::npos ? dot1 : aToken.find('.', dot1 + 1);
  if (dot2 == std::string::npos || aToken.find('.', dot2 + 1) != std::string::npos)
    return "not a JWS in compact form";
  std::string headerText, claimsText, signature;
  if (!DecodeBase64Url(aToken.substr(0, dot1), headerText) ||
      !DecodeBase64Url(aToken.substr(dot1 + 1, dot2 - dot1 - 1), claimsText) ||
      !DecodeBase64Url(aToken.substr(dot2 + 1), signature))
    return "not base64url";
  const TJson header = TJson::parse(headerText, nullptr, false);
  const TJson claims = TJson::parse(claimsText, nullptr, false);
  // Text that does not parse gives a discarded value, which is no object either, so this covers
  // both cases.
  if (!header.is_object() || !claims.is_object())
    return "header or claims are not JSON objects";
  if (TextOf(header, "alg") != "ES256")
    return "alg is not ES256";
  if (header.contains("typ") && TextOf(header, "typ") != "JWT")
    return "typ is not JWT";
  if (!VerifyEs256(FKey->Key, aToken.substr(0, dot2), signature))
    return "bad signature";
  // An absent "kid" or "sub" reads as empty and is refused, since FName is never empty.
  if (TextOf(header, "kid") != FName)
    return "kid is not the key name";
  if (TextOf(claims, "sub") != FName)
    return "sub is not the key name";
  // Tokens of the CDP keys' first years say "coinbase-cloud"; the exchange takes both.
  const std::string issuer = TextOf(claims, "iss");
  if (issuer != "cdp" && issuer != "coinbase-cloud")
    return "iss is not cdp or coinbase-cloud";
  // The audience older clients name: the REST proxy, or the feed (a token without uri).
  if (claims.contains("aud")) {
    const std::string audience = aUri ? "retail_rest_api_proxy" : "public_websocket_api";
    const TJson &aud = claims["aud"];
    bool named = aud.is_string() && aud.get<std::string>() == audience;
    // A list must hold the expected audience and nothing but strings: ["public_websocket_api", 5]
    // is refused for a feed token. An empty list leaves named false.
    if (aud.is_array() && !aud.empty()) {
      named = true;
      for (const TJson &a : aud)
        named = named && a.is_string();
      named = named && std::find(aud.begin(), aud.end(), TJson(audience)) != aud.end();
    }
    if (!named)
      return "aud is not " + audience;
  }
  double nbf = 0, exp = 0, iat = 0;
  if (!NumberClaim(claims, "nbf", nbf) || !NumberClaim(claims, "exp", exp))
    return "nbf or exp missing";
  // The skew widens the window at both ends. With a skew of 30, nbf 1000 and exp 1120, the token
  // holds from 970 to 1150 inclusive.
  const double now = EpochSeconds();
  if (now + FSkew < nbf)
    return "not yet valid";
  // "iat" may be left out, unlike "nbf" and "exp", but when present it must be a number and,
  // within the skew, not in the future.
  if (claims.contains("iat") && !NumberClaim(claims, "iat", iat))
    return "iat is not a number";
  if (claims.contains("iat") && now + FSkew < iat)
    return "issued in the future";
  if (now - FSkew > exp)
    return "expired";
  if (aUri) {
    if (TextOf(claims, "uri") != *aUri)
      return "uri is not \"" + *aUri + "\"";
  }
  return std::nullopt;
}

} // namespace qdsim
