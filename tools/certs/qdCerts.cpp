/*
 * Builds EC P-256 keys and X.509 certificates with OpenSSL and returns them as PEM text. MakeCA
 * and MakeLeaf both run through Make, which creates a key, fills in the certificate, adds the
 * extensions and signs last. An issuer comes in as PEM and is parsed anew on each call, so calls
 * share no OpenSSL objects. Failed checks surface as std::runtime_error. WritePrivateFile stands
 * apart and stores whatever text it is given.
 */
#include "qdCerts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qdcerts {
namespace {

// Takes the OpenSSL free function as a template argument, so the smart pointers below need no
// function pointer at run time and release their object on a throw as well.
template <typename T, void (*F)(T *)> struct Deleter {
  void operator()(T *p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void Fail(const char *aWhat) {
  throw std::runtime_error(std::string("certificate: ") + aWhat + " failed");
}

void Check(bool aOk, const char *aWhat) {
  if (!aOk)
    Fail(aWhat);
}

PKey NewKey() {
  PKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

std::string BioText(BIO *aBio) {
  char *data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero. The text is
  // therefore copied by length, before the caller frees the BIO.
  long len = BIO_get_mem_data(aBio, &data);
  return std::string(data, size_t(len));
}

std::string KeyPem(EVP_PKEY *aKey) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher given the key is written unencrypted, so its protection depends on where the
  // text is stored.
  Check(PEM_write_bio_PrivateKey(bio.get(), aKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key encoding");
  return BioText(bio.get());
}

std::string CertPem(X509 *aCert) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), aCert) == 1, "certificate encoding");
  return BioText(bio.get());
}

PKey ReadKey(const std::string &aPem) {
  // The BIO reads straight from aPem without copying it, so the string must outlive the BIO.
  Bio bio(BIO_new_mem_buf(aPem.data(), int(aPem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "reading the issuer key");
  return key;
}

Cert ReadCert(const std::string &aPem) {
  Bio bio(BIO_new_mem_buf(aPem.data(), int(aPem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "reading the issuer certificate");
  return cert;
}

void AddExtension(X509 *aCert, X509V3_CTX *aCtx, int aNid, const std::string &aValue) {
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, aCtx, aNid, aValue.c_str());
  Check(ext != nullptr, "extension");
  const int added = X509_add_ext(aCert, ext, -1);
  // X509_add_ext stores a copy, so the extension is freed here in either case, before the check
  // can throw.
  X509_EXTENSION_free(ext);
  Check(added == 1, "adding an extension");
}

bool IsAddress(const std::string &aName) {
  unsigned char buf[16];
  return inet_pton(AF_INET, aName.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, aName.c_str(), buf) == 1;
}

// Builds and signs a certificate; with no issuer it signs itself.
TPem Make(const std::string &aCommonName, const std::vector<std::string> &aNames, bool aIsCA,
          const TPem *aIssuer) {
  PKey key = NewKey();
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  Check(X509_set_version(cert.get(), 2) == 1, "version");

  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // A clear top bit also spares the encoded integer a leading zero byte, so it fits in 16 bytes: a
  // first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F; // positive
  BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "serial");
  BN_free(bn);

  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  // Ten times 365 days from now, leap days not counted.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Quick Desk test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>(aCommonName.c_str()), -1, -1,
                             0);
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

  // These owners live outside the branch because issuer and signer below are plain pointers that
  // must stay valid until signing.
  Cert issuerCert;
  PKey issuerKey;
  X509 *issuer = cert.get();
  EVP_PKEY *signer = key.get();
  if (aIssuer) {
    issuerCert = ReadCert(aIssuer->Cert);
    issuerKey = ReadKey(aIssuer->Key);
    issuer = issuerCert.get();
    signer = issuerKey.get();
  }
  // A self-signed certificate reads its own subject here, so the subject name has to be complete
  // by now.
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extension code which certificates to take the key identifiers from.
  // "hash" is computed from the subject's public key, so the key must be set before.
  X509V3_set_ctx(&ctx, issuer, cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), &ctx, NID_basic_constraints,
               aIsCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert.get(), &ctx, NID_key_usage,
               aIsCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyAgreement");
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (aIssuer)
    AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (!aIsCA)
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth");
  if (!aNames.empty()) {
    std::string san;
    for (const auto &n : aNames)
      san += (san.empty() ? "" : ",") + std::string(IsAddress(n) ? "IP:" : "DNS:") + n;
    AddExtension(cert.get(), &ctx, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers all fields and extensions. The call returns
  // the signature's length, hence the test for more than zero.
  Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signing");
  return {CertPem(cert.get()), KeyPem(key.get())};
}

} // namespace

TPem MakeCA(const std::string &aCommonName) {
  return Make(aCommonName, {}, true, nullptr);
}

TPem MakeLeaf(const TPem &aIssuer, const std::string &aCommonName,
              const std::vector<std::string> &aNames, bool aIsCA) {
  return Make(aCommonName, aNames, aIsCA, &aIssuer);
}

void WritePrivateFile(const std::filesystem::path &aFile, const std::string &aText) {
  int fd = open(aFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write " + aFile.string());
  // The mode given to open counts only for a new file; a file that already existed gets its
  // permissions narrowed here, before any text goes in.
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < aText.size()) {
    // One write may take only part of the text, so the loop goes on from the bytes already stored.
    ssize_t n = write(fd, aText.data() + done, aText.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + aFile.string());
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (close(fd) != 0)
    throw std::runtime_error("cannot write " + aFile.string());
}

} // namespace qdcerts
