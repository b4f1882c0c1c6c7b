/*
 * Runs an OpenSSL client session over another layer, with two memory BIOs in place of a socket.
 * PullIn moves encrypted bytes from the lower layer into FIn, and FlushOut moves what OpenSSL left
 * in FOut down to it. The constructor completes the handshake, so a layer that exists is ready for
 * Send and Recv. These two share the session under FLock, while waits on the lower layer happen
 * outside it.
 */
#include "mrvSocket_TLS.h"

#include "mrvTLS_HostName.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>

namespace {

// Joins the errors queued for this thread, oldest first, and empties the queue, so that a later
// failure does not report them again.
std::string OpenSSLErrors() {
  std::string out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty())
      out += "; ";
    out += buf;
  }
  return out;
}

std::string Name(X509_NAME *aName) {
  if (!aName)
    return {};
  char buf[512];
  X509_NAME_oneline(aName, buf, sizeof buf);
  return buf;
}

// OpenSSL calls this during the handshake for the certificates of the chain and for the errors it
// finds. Unless VerifyCertificate is set and OnVerifyPeer assigned, its own verdict stands;
// otherwise the result of OnVerifyPeer decides, and 0 ends the handshake.
int VerifyCallback(int aOk, X509_STORE_CTX *aStore) {
  SSL *ssl =
      static_cast<SSL *>(X509_STORE_CTX_get_ex_data(aStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // The handler was attached to the session by Setup.
  auto *handler = ssl ? static_cast<TmrvTLSHandler *>(SSL_get_app_data(ssl)) : nullptr;
  if (!handler || !handler->VerifyCertificate || !handler->OnVerifyPeer)
    return aOk;
  X509 *cert = X509_STORE_CTX_get_current_cert(aStore);
  TmrvX509Info info;
  if (cert) {
    info.Subject = Name(X509_get_subject_name(cert));
    info.Issuer = Name(X509_get_issuer_name(cert));
  }
  bool accept = handler->OnVerifyPeer(info, aOk != 0, X509_STORE_CTX_get_error_depth(aStore),
                                      X509_STORE_CTX_get_error(aStore));
  // Clears the stored error too, since it would otherwise remain as the session's verification
  // result.
  if (accept && !aOk)
    X509_STORE_CTX_set_error(aStore, X509_V_OK);
  return accept ? 1 : 0;
}

// Gives OpenSSL the password of an encrypted key file. The result is a length, so no NUL is added;
// at most aSize bytes are copied, and 0 stands for no password.
int PasswordCallback(char *aBuf, int aSize, int, void *aUser) {
  auto *handler = static_cast<TmrvTLSHandler *>(aUser);
  std::string pw = handler && handler->OnPassword ? handler->OnPassword() : std::string();
  int n = std::min<int>(aSize, int(pw.size()));
  std::memcpy(aBuf, pw.data(), size_t(n));
  return n;
}

} // namespace

// Takes over aLower even on failure: when the handshake throws, the lower layer is destroyed with
// the half-made TLS layer.
std::unique_ptr<TmrvIOLayer> TmrvTLSHandler::Wrap(std::unique_ptr<TmrvIOLayer> aLower) {
  return std::make_unique<TmrvTLSLayer>(std::move(aLower), *this);
}

TmrvTLSLayer::TmrvTLSLayer(std::unique_ptr<TmrvIOLayer> aLower, TmrvTLSHandler &aHandler)
    : TmrvIOFilter(std::move(aLower)), FHandler(aHandler) {
  // A refused server ends construction: what was made so far is freed here.
  try {
    Setup();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    Release();
    throw;
  }
}

// Serves both the destructor and a failed Setup, so any of the pointers may still be null. They
// are reset at the end, which makes a second call harmless.
void TmrvTLSLayer::Release() {
  if (FSSL)
    SSL_free(FSSL); // frees both BIOs
  else {
    if (FIn)
      BIO_free(FIn);
    if (FOut)
      BIO_free(FOut);
  }
  if (FCtx)
    SSL_CTX_free(FCtx);
  FSSL = nullptr;
  FCtx = nullptr;
  FIn = FOut = nullptr;
}

// The order matters: the context is configured before SSL_new, because the session takes its
// settings from it, and host, SNI and BIOs are in place before the handshake.
void TmrvTLSLayer::Setup() {
  ERR_clear_error();
  FCtx = SSL_CTX_new(TLS_client_method());
  if (!FCtx)
    Fail("cannot create a TLS context");
  if (FHandler.Version != 0) {
    SSL_CTX_set_min_proto_version(FCtx, FHandler.Version);
    SSL_CTX_set_max_proto_version(FCtx, FHandler.Version);
  }
  // The server is always verified: a trusted chain and a certificate naming the host.
  if (!FHandler.RootCertFile.empty()) {
    if (SSL_CTX_load_verify_locations(FCtx, FHandler.RootCertFile.c_str(), nullptr) != 1)
      Fail("cannot load root certificates from " + FHandler.RootCertFile);
  } else {
    SSL_CTX_set_default_verify_paths(FCtx);
  }
  SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, VerifyCallback);
  if (FHandler.VerifyCertificate && FHandler.VerifyDepth >= 0)
    SSL_CTX_set_verify_depth(FCtx, FHandler.VerifyDepth);
  // Must precede the loading of the key file, which is when the password is asked for. OpenSSL
  // keeps the pointer to FHandler, so the handler has to outlive its use by the session.
  SSL_CTX_set_default_passwd_cb(FCtx, PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(FCtx, &FHandler);
  if (!FHandler.CertFile.empty() &&
      SSL_CTX_use_certificate_chain_file(FCtx, FHandler.CertFile.c_str()) != 1)
    Fail("cannot load the client certificate " + FHandler.CertFile);
  if (!FHandler.KeyFile.empty() &&
      SSL_CTX_use_PrivateKey_file(FCtx, FHandler.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    Fail("cannot load the client key " + FHandler.KeyFile);
  if (!FHandler.ALPNProtocols.empty()) {
    // ALPN wants each name behind a length byte: "h2" and "http/1.1" give 3 + 9 = 12 bytes.
    std::string wire;
    for (const auto &p : FHandler.ALPNProtocols) {
      wire.push_back(char(p.size()));
      wire += p;
    }
    SSL_CTX_set_alpn_protos(FCtx, reinterpret_cast<const unsigned char *>(wire.data()),
                            unsigned(wire.size()));
  }
  FSSL = SSL_new(FCtx);
  if (!FSSL)
    Fail("cannot create a TLS session");
  SSL_set_app_data(FSSL, &FHandler);
  RequireHostInSubjectAltNames(SSL_get0_param(FSSL), FHandler.Host);
  // SNI carries host names only, so none is sent for an IP address.
  if (!IsIPAddress(FHandler.Host))
    SSL_set_tlsext_host_name(FSSL, FHandler.Host.c_str());
  BIO *in = BIO_new(BIO_s_mem());
  BIO *out = BIO_new(BIO_s_mem());
  SSL_set_bio(FSSL, in, out); // the session owns them from here
  FIn = in;
  FOut = out;
  SSL_set_connect_state(FSSL);
  Handshake(FHandler.HandshakeTimeout);
  const unsigned char *alpn = nullptr;
  unsigned alpnLen = 0;
  SSL_get0_alpn_selected(FSSL, &alpn, &alpnLen);
  // The text belongs to the session and has no NUL, so it is copied by length. It is null when no
  // protocol was agreed, and FALPN stays empty.
  if (alpn)
    FALPN.assign(reinterpret_cast<const char *>(alpn), alpnLen);
}

TmrvTLSLayer::~TmrvTLSLayer() {
  Release();
}

void TmrvTLSLayer::Fail(const std::string &aWhat) {
  std::string detail = OpenSSLErrors();
  throw TmrvSocketError("TLS: " + aWhat + (detail.empty() ? "" : " (" + detail + ")"));
}

void TmrvTLSLayer::FlushOut() {
  char buf[16384];
  int n;
  // Reading an empty memory BIO gives a result of 0 or less, which ends the loop.
  while ((n = BIO_read(FOut, buf, sizeof buf)) > 0)
    FLower->Send(reinterpret_cast<uint8_t *>(buf), size_t(n));
}

// Makes one read from the lower layer; false means that nothing was there.
bool TmrvTLSLayer::PullIn() {
  uint8_t buf[16384];
  size_t n;
  try {
    n = FLower->Recv(buf, sizeof buf);
  } catch (const TmrvConnClosedGracefully &) {
    // Remembered because the close may surface in Send, while a later Recv or WaitReadable must
    // learn of it as well.
    FPeerClosed = true;
    throw;
  }
  if (n > 0)
    BIO_write(FIn, buf, int(n));
  return n > 0;
}

// Takes no lock, since it runs inside the constructor, before another thread can hold the layer.
void TmrvTLSLayer::Handshake(int aTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(FSSL);
    // Comes before the result is examined: a finished handshake may still have its last message in
    // FOut, and a failed one an alert for the server.
    FlushOut();
    if (r == 1)
      return;
    int err = SSL_get_error(FSSL, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      // A refused certificate surfaces as a general handshake error; the verification result gives
      // the actual reason.
      long verify = SSL_get_verify_result(FSSL);
      if (verify != X509_V_OK)
        Fail(std::string("server certificate refused: ") + X509_verify_cert_error_string(verify));
      Fail("handshake failed");
    }
    if (err == SSL_ERROR_WANT_READ) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0)
        throw TmrvSocketError("TLS: handshake timed out");
      try {
        // A wait without data goes round again, and the check above then ends it once the time is
        // used up.
        if (FLower->WaitReadable(left))
          PullIn();
      } catch (const TmrvConnClosedGracefully &) {
        throw TmrvSocketError("TLS: the server closed the connection during the handshake");
      }
    }
  }
}

// Returns 0 when no complete record has arrived yet, which is not an end of the stream. The end is
// reported by TmrvConnClosedGracefully, after the records already received have been read.
size_t TmrvTLSLayer::Recv(uint8_t *aBuffer, size_t aSize) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (;;) {
    ERR_clear_error();
    // SSL_read takes an int, so one call asks for at most 2^30 bytes.
    int n = SSL_read(FSSL, aBuffer, int(std::min<size_t>(aSize, 1 << 30)));
    if (n > 0)
      return size_t(n);
    int err = SSL_get_error(FSSL, n);
    if (err == SSL_ERROR_ZERO_RETURN)
      throw TmrvConnClosedGracefully();
    if (err == SSL_ERROR_WANT_WRITE) {
      FlushOut();
      continue;
    }
    if (err != SSL_ERROR_WANT_READ)
      Fail("read failed");
    // Reading can produce output of its own, such as the answer to a key update, and the peer must
    // get it before more is awaited.
    FlushOut();
    // Take what the socket has; nothing more means nothing decrypted yet.
    if (FPeerClosed)
      throw TmrvConnClosedGracefully();
    if (!PullIn())
      return 0;
  }
}

bool TmrvTLSLayer::WaitReadable(int aMs) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Bytes may already have left the socket and sit decrypted in the session or encrypted in FIn.
    // Polling the socket would not see them and could sleep although there is data.
    if (SSL_pending(FSSL) > 0 || BIO_ctrl_pending(FIn) > 0 || FPeerClosed)
      return true;
  }
  // Outside the lock, so that another thread can send while this one waits.
  return FLower->WaitReadable(aMs);
}

bool TmrvTLSLayer::WaitReadableOrWoken(int aMs, int aWakeFd) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (SSL_pending(FSSL) > 0 || BIO_ctrl_pending(FIn) > 0 || FPeerClosed)
      return true;
  }
  return FLower->WaitReadableOrWoken(aMs, aWakeFd);
}

// Encrypts and hands down everything or throws. FlushOut runs under the same lock, so records
// leave in the order in which they were encrypted.
void TmrvTLSLayer::Send(const uint8_t *aData, size_t aSize) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  while (aSize > 0) {
    ERR_clear_error();
    int n = SSL_write(FSSL, aData, int(std::min<size_t>(aSize, 1 << 30)));
    FlushOut();
    if (n <= 0) {
      int err = SSL_get_error(FSSL, n);
      if (err == SSL_ERROR_WANT_READ) {
        PullIn();
        // The retry passes the same data and length, as OpenSSL requires after an unfinished
        // write.
        continue;
      }
      if (err == SSL_ERROR_WANT_WRITE)
        continue;
      Fail("write failed");
    }
    aData += n;
    aSize -= size_t(n);
  }
}
