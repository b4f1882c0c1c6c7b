// The TLS layer of the transport on OpenSSL: client handshake with server verification always on.
#pragma once

#include "mrvTCP_Classes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

/// What a verification step shows of a certificate.
struct TmrvX509Info {
  std::string Subject, Issuer;
};

/// Settings of one TLS client handler; Wrap puts a TLS layer on a connected stream.
class TmrvTLSHandler {
public:
  /// 0 = OpenSSL's default; else TLS1_VERSION .. TLS1_3_VERSION for exactly that version.
  int Version = 0;
  std::vector<std::string> ALPNProtocols;
  std::string RootCertFile, CertFile, KeyFile;
  /// The host the certificate must name and the server name sent (SNI).
  std::string Host;
  bool VerifyCertificate = false;
  int VerifyDepth = 0;
  int HandshakeTimeout = 30000; // ms
  std::function<std::string()> OnPassword;
  std::function<bool(const TmrvX509Info &, bool aOk, int aDepth, int aError)> OnVerifyPeer;

  /// Runs the handshake over aLower; raises TmrvSocketError when it fails or the server is refused.
  std::unique_ptr<TmrvIOLayer> Wrap(std::unique_ptr<TmrvIOLayer> aLower);
};

/// A TLS session over the layer below.
class TmrvTLSLayer : public TmrvIOFilter {
public:
  TmrvTLSLayer(std::unique_ptr<TmrvIOLayer> aLower, TmrvTLSHandler &aHandler);
  ~TmrvTLSLayer() override;
  size_t Recv(uint8_t *aBuffer, size_t aSize) override;
  bool WaitReadable(int aMs) override;
  bool WaitReadableOrWoken(int aMs, int aWakeFd) override;
  void Send(const uint8_t *aData, size_t aSize) override;
  /// The protocol ALPN selected, or empty.
  std::string ALPNProtocol() const { return FALPN; }

private:
  void Setup();
  void Release();
  void Handshake(int aTimeoutMs);
  void FlushOut();
  bool PullIn();
  [[noreturn]] void Fail(const std::string &aWhat);
  SSL_CTX *FCtx = nullptr;
  SSL *FSSL = nullptr;
  BIO *FIn = nullptr, *FOut = nullptr;
  std::recursive_mutex FLock;
  TmrvTLSHandler &FHandler;
  std::string FALPN;
  bool FPeerClosed = false;
};
