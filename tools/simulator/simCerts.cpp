/*
 * Keeps a local CA and a server certificate signed by it in the state folder, making them only
 * when the stored ones will not do. PrepareCertificates settles the folder, reads the files, has
 * Sound judge each pair and returns the paths. A missing file reads as empty text, which fails to
 * parse and so leads to a new pair. The CA must be settled first, because the server certificate
 * is checked against it and signed with it.
 */
#include "simCerts.h"

#include "qdCerts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fs = std::filesystem;

namespace qdsim {

namespace {

std::string ReadFile(const fs::path &aFile) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in)
    return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inner scope closes the stream, and so flushes it, before the rename puts the file under its
// final name.
void WritePublicFile(const fs::path &aFile, const std::string &aText) {
  // Written beside and renamed, so that a reader never sees half a certificate.
  const fs::path temp = aFile.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << aText;
    if (!out)
      throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, aFile);
}

using TX509 = std::unique_ptr<X509, decltype(&X509_free)>;
using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The BIO reads the string in place, so the text must outlive it. Text that does not parse gives a
// null pointer, which Sound tests for.
TX509 ParseCert(const std::string &aPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(aPem.data(), static_cast<int>(aPem.size())), BIO_free);
  return TX509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

TKey ParseKey(const std::string &aPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(aPem.data(), static_cast<int>(aPem.size())), BIO_free);
  return TKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
              EVP_PKEY_free);
}

// A certificate is reused when it parses, matches its key, is valid for at least another day,
// (for the server) is signed by our CA and names every loopback address we serve.
bool Sound(const qdcerts::TPem &aPem, const qdcerts::TPem *aIssuer) {
  TX509 cert = ParseCert(aPem.Cert);
  TKey key = ParseKey(aPem.Key);
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
    return false;
  time_t tomorrow = time(nullptr) + 24 * 3600;
  // The result is also 0 when the date cannot be read, so "<= 0" refuses that too. A certificate
  // with ten hours left is replaced, one with three days left is kept.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) <= 0 ||
      X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0)
    return false;
  // No issuer means that the CA itself is being judged, and it must be marked as able to sign.
  if (!aIssuer)
    return X509_check_ca(cert.get()) >= 1;
  TX509 issuer = ParseCert(aIssuer->Cert);
  if (!issuer)
    return false;
  // Borrowed from issuer, so it is not freed here and is valid only while issuer lives.
  EVP_PKEY *issuerKey = X509_get0_pubkey(issuer.get());
  if (!issuerKey || X509_verify(cert.get(), issuerKey) != 1)
    return false;
  // These names must match the list given to MakeLeaf below; a name missing there would cause a
  // new certificate at every start.
  return X509_check_ip_asc(cert.get(), "127.0.0.1", 0) == 1 &&
         X509_check_ip_asc(cert.get(), "::1", 0) == 1 &&
         X509_check_host(cert.get(), "localhost", 0, 0, nullptr) == 1;
}

fs::path DefaultStateDir() {
  if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state)
    return fs::path(state) / "qd-exchange-sim";
  if (const char *home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "state" / "qd-exchange-sim";
  throw std::runtime_error("no state folder: give --state-dir");
}

} // namespace

TTlsFiles PrepareCertificates(TConfig &aConfig) {
  const fs::path dir = aConfig.StateDir.empty() ? DefaultStateDir() : fs::path(aConfig.StateDir);
  fs::create_directories(dir);
  // Sets the mode exactly, also on a folder that already existed, and does so before a key is
  // written into it.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  // Stored back so that later users of the configuration see the folder actually chosen.
  aConfig.StateDir = dir.string();

  const fs::path caFile = dir / "ca.pem", caKeyFile = dir / "ca-key.pem";
  const fs::path serverFile = dir / "server.pem", serverKeyFile = dir / "server-key.pem";

  qdcerts::TPem ca{ReadFile(caFile), ReadFile(caKeyFile)};
  bool freshCA = false;
  if (!Sound(ca, nullptr)) {
    ca = qdcerts::MakeCA("Quick Desk exchange simulator CA");
    // If the program stops between these writes, the key and certificate do not match and Sound
    // refuses them at the next start.
    qdcerts::WritePrivateFile(caKeyFile, ca.Key);
    WritePublicFile(caFile, ca.Cert);
    freshCA = true;
  }
  qdcerts::TPem server{ReadFile(serverFile), ReadFile(serverKeyFile)};
  if (freshCA || !Sound(server, &ca)) {
    server = qdcerts::MakeLeaf(ca, "localhost", {"127.0.0.1", "::1", "localhost"});
    qdcerts::WritePrivateFile(serverKeyFile, server.Key);
    WritePublicFile(serverFile, server.Cert);
  }
  return TTlsFiles{fs::absolute(caFile).string(), fs::absolute(serverFile).string(),
                   fs::absolute(serverKeyFile).string()};
}

} // namespace qdsim
