// Advanced Trade credentials of the simulator: a CDP key (a key name and a P-256 EC key pair)
// and the check of the ES256 JSON Web Tokens that clients sign with it.
#pragma once

#include "simConfig.h"

#include <memory>
#include <optional>
#include <string>

namespace qdsim {

class TCdpKey {
public:
  // Takes the key name and public key given in aConfig, or makes a demo key pair and keeps its
  // private key in <aStateDir>/cdp-key.pem (mode 0600) for clients to sign with.
  TCdpKey(const TConfig &aConfig, const std::string &aStateDir);
  ~TCdpKey();
  TCdpKey(const TCdpKey &) = delete;
  TCdpKey &operator=(const TCdpKey &) = delete;

  const std::string &Name() const { return FName; }
  const std::string &PrivateKeyFile() const { return FKeyFile; } // empty for a given key

  // Why aToken is refused, or nothing when it is valid: ES256 over the demo key, "kid" and
  // "sub" equal to the key name, "iss" "cdp", now within [nbf - skew, exp + skew]. aUri is the
  // "METHOD host/path" a REST token must name; nullptr for feed tokens, which carry none.
  std::optional<std::string> Verify(const std::string &aToken, const std::string *aUri) const;

private:
  std::string FName, FKeyFile;
  double FSkew;
  struct TKey;
  std::unique_ptr<TKey> FKey;
};

} // namespace qdsim
