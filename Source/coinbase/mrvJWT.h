// TmrvJWTSigner: the JSON Web Tokens that authenticate Coinbase Advanced Trade requests,
// signed with a CDP key (ES256 on P-256, or EdDSA on Ed25519).
#pragma once

#include "mrvBase_Classes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

/// A private key that cannot be used, or a token that cannot be signed. The message says
/// what is wrong with the key and never contains any of its text.
class TmrvJWTException : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// Base64url (RFC 4648 section 5) of `aData` without "=" padding.
std::string EncodeBase64URL(std::span<const std::uint8_t> aData);
std::string EncodeBase64URL(std::string_view aData);

/// Signs one token per request. Built once from the key name and the private key; the key
/// is parsed at construction, so a bad key is reported before anything is sent.
///
/// Thread use: every const member, SetClockOffset and SetServerTime may be called from any
/// thread at the same time (each signature uses its own OpenSSL context; the time is atomic).
class TmrvJWTSigner {
public:
  /// Lifetime of a token: exp = nbf + kLifetime.
  static constexpr std::int64_t kLifetime = 120;

  /// `aKeyName` is the CDP key name ("organizations/{org}/apiKeys/{key}"), sent as `kid` and
  /// `sub` without surrounding blanks and line breaks. `aPrivateKey` is one of:
  ///  - a P-256 EC key as PEM, SEC1 ("BEGIN EC PRIVATE KEY") or PKCS#8 ("BEGIN PRIVATE KEY");
  ///  - an Ed25519 key as PKCS#8 PEM, or its raw secret in Base64 (32-byte seed, or 64 bytes
  ///    of seed and public key).
  /// A PEM whose line breaks arrive as the two characters "\n" (as JSON files and
  /// environment variables carry them) is accepted. Raises TmrvJWTException when the key
  /// name is empty or the key cannot be used.
  TmrvJWTSigner(std::string_view aKeyName, std::string_view aPrivateKey);
  ~TmrvJWTSigner();
  TmrvJWTSigner(const TmrvJWTSigner &) = delete;
  TmrvJWTSigner &operator=(const TmrvJWTSigner &) = delete;

  const std::string &KeyName() const { return FKeyName; }
  /// "ES256" or "EdDSA".
  const char *Algorithm() const { return FAlgorithm; }

  /// Seconds to add to the local clock to get the server's (server minus local) now; applied
  /// to nbf and exp so that a local clock running ahead does not make tokens not yet valid.
  std::int64_t ClockOffset() const;
  /// Takes the server's time as the local clock plus `aSeconds`, read now. From then on the
  /// server's time is carried forward on the steady clock: a local clock set right (or wrong)
  /// later changes no token.
  void SetClockOffset(std::int64_t aSeconds);
  /// Takes `aServerMillis` (Unix milliseconds) as the server's time at `aReadAt`.
  void SetServerTime(std::int64_t aServerMillis, std::chrono::steady_clock::time_point aReadAt);
  /// The server's time now as Unix seconds: the local clock until a server time was set.
  std::int64_t ServerNow() const;

  /// A fresh token for one REST request, valid from now (plus the clock offset); its `uri`
  /// claim is RestURI(aMethod, aHost, aPath).
  std::string RestToken(std::string_view aMethod, std::string_view aHost,
                        std::string_view aPath) const;
  /// A fresh token for one feed subscribe or unsubscribe message (no `uri` claim).
  std::string WebSocketToken() const;
  /// A token valid from `aNotBefore` (Unix seconds, used as given), with a `uri` claim when
  /// `aURI` is given.
  std::string Token(std::int64_t aNotBefore, std::optional<std::string_view> aURI) const;

  /// "METHOD host/path": the method upper-cased, the host as given (with its port when the
  /// address has one), the path without its query.
  static std::string RestURI(std::string_view aMethod, std::string_view aHost,
                             std::string_view aPath);

private:
  std::string Sign(std::string_view aSigningInput) const;

  std::string FKeyName;
  const char *FAlgorithm = "ES256";
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> FKey;
  // Server time minus steady time, in milliseconds; valid once FSynced.
  std::atomic<std::int64_t> FServerMinusSteady{0};
  std::atomic<bool> FSynced{false};
};
