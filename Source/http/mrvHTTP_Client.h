// TmrvIdHTTP: one HTTP/1.1 request over libcurl, with server verification for https and an
// optional traffic log that never holds the exchange credentials.
#pragma once

#include "mrvBase_Classes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Lowest TLS version a connection may use; tlsUndefined leaves libcurl's own minimum.
enum class TmrvHTTPTLSVersion { tlsUndefined, tls1_0, tls1_1, tls1_2, tls1_3 };

/// Which TLS implementation serves the connection. Only OpenSSL exists here; the other value
/// is kept so that stored option sets keep their meaning.
enum class TmrvTLSIOHandler { iohOpenSSL, iohSystem };

/// OpenSSL is linked at build time, so neither of these options has an effect: they are kept
/// so that option sets written for other platforms still read.
enum class TmrvOpenSSLAPIVersion { osslAPI_1_0, osslAPI_1_1 };
enum class TmrvOpenSSLLibPath { osslLibNone, osslLibExecutableFolder };

struct TmrvOpenSSL_Options {
  TmrvOpenSSLAPIVersion APIVersion = TmrvOpenSSLAPIVersion::osslAPI_1_0;
  TmrvOpenSSLLibPath LibPath = TmrvOpenSSLLibPath::osslLibNone;
};

/// TLS settings of one HTTP client.
struct TmrvIdHTTPTLS_Options {
  TmrvHTTPTLSVersion Version = TmrvHTTPTLSVersion::tlsUndefined;
  /// The server's chain and host name are verified on every https request whatever this
  /// says: a trading client has no business talking to an unverified peer. The field stays
  /// so that callers setting it (to true) keep compiling and reading naturally.
  bool VerifyCertificate = false;
  int VerifyDepth = 0;      ///< not used by the HTTP client
  std::string RootCertFile; ///< PEM file of trusted roots; empty: the system's trust store
  std::string CertFile;     ///< client certificate (PEM), optional
  std::string KeyFile;      ///< its private key (PEM), optional
  std::string Password;     ///< password of KeyFile, if it has one
  /// libcurl negotiates ALPN itself (http/1.1 here); the list is kept but not sent.
  std::vector<std::string> ALPNProtocols;
  TmrvTLSIOHandler IOHandler = TmrvTLSIOHandler::iohOpenSSL;
  TmrvOpenSSL_Options OpenSSL_Options;
};

/// Where the request log goes.
struct TmrvHttpLogFile {
  std::string FileName;
};

/// A failed HTTP request: transport, TLS, local file or protocol. The message can be extended
/// on its way to the caller (the API client appends the response body).
class TmrvHTTPException : public TmrvException {
public:
  explicit TmrvHTTPException(const std::string &aMessage)
      : TmrvException(aMessage), FMessage(aMessage) {}
  const char *what() const noexcept override { return FMessage.c_str(); }
  void SetMessage(std::string aMessage) { FMessage = std::move(aMessage); }
  /// False only when the request provably never left this process (refused before sending,
  /// no connection, TLS handshake failed); a request that may have reached the server must
  /// not be sent again blindly.
  bool MayHaveBeenSent() const { return FMayHaveBeenSent; }
  void SetMayHaveBeenSent(bool aValue) { FMayHaveBeenSent = aValue; }

private:
  std::string FMessage;
  bool FMayHaveBeenSent = true;
};

/// The server answered with a status outside 200-299. The message starts as the status line
/// ("HTTP/1.1 404 Not Found"); ErrorMessage is the whole response body.
class TmrvHTTPProtocolException : public TmrvHTTPException {
public:
  TmrvHTTPProtocolException(const std::string &aStatusLine, int aErrorCode,
                            std::string aErrorMessage,
                            std::optional<long long> aRetryAfter = std::nullopt)
      : TmrvHTTPException(aStatusLine), FErrorCode(aErrorCode),
        FErrorMessage(std::move(aErrorMessage)), FRetryAfter(aRetryAfter) {}
  int ErrorCode() const { return FErrorCode; }
  const std::string &ErrorMessage() const { return FErrorMessage; }
  /// Seconds the server asked the client to wait before trying again ("Retry-After" of a 429
  /// or 503, given as seconds or as a date); nullopt when it named none it could read.
  std::optional<long long> RetryAfter() const { return FRetryAfter; }

private:
  int FErrorCode;
  std::string FErrorMessage;
  std::optional<long long> FRetryAfter;
};

/// The seconds a "Retry-After" value asks for: delta-seconds, or an HTTP date counted from
/// `aNow` (Unix seconds; a date in the past gives 0). nullopt for anything else.
std::optional<long long> ParseRetryAfter(std::string_view aValue, long long aNow);

/// A kept libcurl handle whose connection cache outlives single requests, so that requests
/// made through it in turn reuse one verified connection (HTTP keep-alive) and open a new one
/// only when the old one has gone. Requests through one connection run one at a time (its
/// lock); any thread may use it.
class TmrvHTTPConnection {
public:
  TmrvHTTPConnection();
  ~TmrvHTTPConnection();
  TmrvHTTPConnection(const TmrvHTTPConnection &) = delete;
  TmrvHTTPConnection &operator=(const TmrvHTTPConnection &) = delete;

  /// New connections opened for the requests so far (1 while the first one stays usable).
  long ConnectionsOpened() const { return FOpened; }

  /// When the connection was last opened and why; safe from any thread, also during a request.
  struct THealth {
    long Opened = 0;                                  ///< connections opened so far
    std::chrono::system_clock::time_point LastOpened; ///< the last one (epoch: none yet)
    /// "first request", "the previous one had closed" (the server ended it while it was
    /// idle), or "the previous one failed: <reason>".
    std::string Why;
    uint64_t Failures = 0;   ///< requests that failed on the way (no answer came)
    std::string LastFailure; ///< the last one's reason
  };
  THealth Health() const;

private:
  friend class TmrvIdHTTP;
  /// After a request: `aOpened` new connections, and its transport failure (empty: it came).
  void Record(long aOpened, const std::string &aFailure);

  mutable std::mutex FHealthLock;
  THealth FHealth;
  bool FPreviousFailed = false; // the last request failed: the next new connection is its due
  std::mutex FLock;
  void *FHandle = nullptr; // CURL *, used under FLock
  int FSocket = -1;        // the kept connection's socket after the last request; FLock
  std::atomic<long> FOpened{0};
};

/// One HTTP/1.1 client for one request at a time. Without a kept connection each request
/// opens its own connection and closes it, so nothing (connections, cookies) carries over.
/// Redirects are not followed; a status outside 200-299 raises TmrvHTTPProtocolException; transport
/// and TLS failures raise TmrvHTTPException with libcurl's message. No proxy is used, whatever the
/// environment says.
class TmrvIdHTTP {
public:
  static constexpr const char *kVersion = KmrvVersion;
  static inline const std::string kUserAgent =
      std::string("Mozilla/5.0 (mrvWebSockets ") + KmrvVersion + ")";
  static constexpr int kDefaultConnectTimeout = 10000; ///< ms
  static constexpr int kDefaultRequestTimeout = 30000; ///< ms, the whole request

  TmrvIdHTTP() = default;
  virtual ~TmrvIdHTTP() = default;
  TmrvIdHTTP(const TmrvIdHTTP &) = delete;
  TmrvIdHTTP &operator=(const TmrvIdHTTP &) = delete;

  const char *Version() const { return kVersion; }

  bool Log() const { return FLog; }
  void SetLog(bool aValue) { FLog = aValue; }
  TmrvHttpLogFile &LogOptions() { return FLogOptions; }
  void SetLogOptions(const TmrvHttpLogFile &aValue) { FLogOptions = aValue; }
  TmrvIdHTTPTLS_Options &TLSOptions() { return FTLSOptions; }
  void SetTLSOptions(const TmrvIdHTTPTLS_Options &aValue) { FTLSOptions = aValue; }

  /// Extra request header lines ("name: value"), sent verbatim and in this order after the
  /// client's own (Host, User-Agent, Accept, Content-Length). A line holding CR, LF or NUL is
  /// refused before anything is sent, so a value cannot smuggle in further header lines.
  std::vector<std::string> &CustomHeaders() { return FCustomHeaders; }

  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int aMilliseconds) { FConnectTimeout = aMilliseconds; }
  int RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(int aMilliseconds) { FRequestTimeout = aMilliseconds; }

  /// The kept connection to use, or null (the default) for a connection of its own per
  /// request. The connection must outlive this client.
  void SetConnection(TmrvHTTPConnection *aConnection) { FConnection = aConnection; }

  /// The response body, decoded to UTF-8 from the character set the response names.
  std::string Get(const std::string &aURL);
  std::string Post(const std::string &aURL, const std::string &aBody);
  /// DELETE; the body is sent only when it is not empty.
  std::string Delete(const std::string &aURL, const std::string &aBody = {});

  /// The value of a header line of the last request's answer (any case of the name; the
  /// first such line), empty when it had none or no answer came.
  std::string ResponseHeader(std::string_view aName) const;
  const std::vector<std::string> &ResponseHeaders() const { return FResponseHeaders; }

protected:
  /// Password for a protected KeyFile.
  virtual std::string GetTLSPassword() { return FTLSOptions.Password; }
  /// Performs one request; aBody null sends no body.
  virtual std::string DoRequest(const std::string &aMethod, const std::string &aURL,
                                const std::string *aBody);

private:
  bool FLog = false;
  TmrvHttpLogFile FLogOptions;
  TmrvIdHTTPTLS_Options FTLSOptions;
  std::vector<std::string> FCustomHeaders;
  int FConnectTimeout = kDefaultConnectTimeout;
  int FRequestTimeout = kDefaultRequestTimeout;
  TmrvHTTPConnection *FConnection = nullptr;
  std::vector<std::string> FResponseHeaders;
};

/// The program is closing: every request of this process that only reads (GET) and is under
/// way is aborted at once (its socket is shut down and libcurl's transfer-info callback stops
/// it), and every later one fails before it is sent. Requests that change something (orders,
/// cancels) are not touched: they run to their end, bounded by their own time-outs.
void StopReadRequests();
/// Reads are allowed again (a program that stopped them and goes on, such as a test).
void AllowReadRequests();
bool ReadRequestsStopped();

/// Header lines whose values are credentials; the request log shows them masked.
bool IsCredentialHeader(std::string_view aName);

/// What the log shows in place of a credential.
inline constexpr const char *kLogMask = "********";
