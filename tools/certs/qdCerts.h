// Makes certificate authorities and the certificates they sign, for local servers and tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qdcerts {

/// A certificate and its private key, both PEM text.
struct TPem {
  std::string Cert;
  std::string Key;
};

/// A self-signed certificate authority (EC P-256, valid ten years from a day ago).
TPem MakeCA(const std::string &aCommonName);

/// A certificate signed by `aIssuer`. Each of `aNames` becomes a subjectAltName entry: an IP
/// address where it parses as one, a DNS name otherwise. With `aIsCA` it is an intermediate
/// CA; otherwise it serves TLS servers and clients.
TPem MakeLeaf(const TPem &aIssuer, const std::string &aCommonName,
              const std::vector<std::string> &aNames, bool aIsCA = false);

/// Writes `aText` to `aFile`, readable by its owner only. Throws std::runtime_error on failure.
void WritePrivateFile(const std::filesystem::path &aFile, const std::string &aText);

} // namespace qdcerts
