#include "mrvHTTP_Client.h"

#include "mrvBase_Helpers.h"
#include "mrvTLS_HostName.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <iconv.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

namespace {

// A response larger than this is refused rather than held in memory: no answer of the
// exchange comes near it, and a broken or hostile server must not exhaust the process.
constexpr size_t kMaxResponseSize = 64u << 20;

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- Stopping the reads --------------------------------------------------------------

// A read under way and the socket it uses now (CURL_SOCKET_BAD before it has one).
struct TReadRequest {
  CURL *Handle = nullptr;
  curl_socket_t Socket = CURL_SOCKET_BAD;
};

// Every read under way, and whether reads are stopped. The sockets are shut down under the
// lock, and a socket leaves its request under the lock before it is closed, so a shutdown
// never hits a descriptor number that meanwhile belongs to something else.
struct TReads {
  std::mutex Lock;
  std::set<TReadRequest *> Requests;
  std::atomic<bool> Stopped{false};
};

TReads &Reads() {
  static TReads reads;
  return reads;
}

curl_socket_t OnOpenSocket(void *aClient, curlsocktype, curl_sockaddr *aAddress) {
  const curl_socket_t s =
      socket(aAddress->family, aAddress->socktype | SOCK_CLOEXEC, aAddress->protocol);
  if (s == CURL_SOCKET_BAD || !aClient)
    return s;
  TReads &reads = Reads();
  std::lock_guard lock(reads.Lock);
  static_cast<TReadRequest *>(aClient)->Socket = s;
  if (reads.Stopped)
    shutdown(s, SHUT_RDWR);
  return s;
}

int OnCloseSocket(void *, curl_socket_t aSocket) {
  TReads &reads = Reads();
  std::lock_guard lock(reads.Lock);
  for (TReadRequest *r : reads.Requests)
    if (r->Socket == aSocket)
      r->Socket = CURL_SOCKET_BAD;
  return close(aSocket);
}

// A kept connection is not opened again: its socket is taken once the request is about to go.
int OnPrerequest(void *aClient, char *, char *, int, int) {
  auto *request = static_cast<TReadRequest *>(aClient);
  curl_socket_t s = CURL_SOCKET_BAD;
  curl_easy_getinfo(request->Handle, CURLINFO_ACTIVESOCKET, &s);
  TReads &reads = Reads();
  std::lock_guard lock(reads.Lock);
  if (s != CURL_SOCKET_BAD)
    request->Socket = s;
  return reads.Stopped ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

int OnTransferInfo(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Reads().Stopped ? 1 : 0;
}

// Registers a read for the time of its request.
class TReadScope {
public:
  TReadScope(TReadRequest &aRequest) : FRequest(aRequest) {
    TReads &reads = Reads();
    std::lock_guard lock(reads.Lock);
    reads.Requests.insert(&FRequest);
  }
  ~TReadScope() {
    TReads &reads = Reads();
    std::lock_guard lock(reads.Lock);
    reads.Requests.erase(&FRequest);
  }
  TReadScope(const TReadScope &) = delete;
  TReadScope &operator=(const TReadScope &) = delete;

private:
  TReadRequest &FRequest;
};

constexpr const char *kReadStopped = "Request aborted: the program is closing";

// ---- Request log ------------------------------------------------------------------------

// One lock for every log writer of the process: several requests (of several components)
// may append to the same file, and each entry must reach it whole.
std::mutex &LogLock() {
  static std::mutex lock;
  return lock;
}

std::string LocalDateTimeText() {
  return FormatLocalTimestamp(NowLocal());
}

// Replaces the value of every credential header line in a block of request text, and every
// literal occurrence of a credential value anywhere (a server echoing it back, a header split
// across blocks), by the mask.
std::string MaskCredentials(std::string_view aData, const std::vector<std::string> &aSecrets) {
  std::string out;
  out.reserve(aData.size());
  size_t pos = 0;
  while (pos < aData.size()) {
    size_t end = aData.find('\n', pos);
    end = end == std::string_view::npos ? aData.size() : end + 1;
    std::string_view line = aData.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && IsCredentialHeader(TrimmedView(line.substr(0, colon)))) {
      std::string_view eol = line.substr(line.find_last_not_of("\r\n") + 1);
      out.append(line.substr(0, colon));
      out.append(": ");
      out.append(kLogMask);
      out.append(eol);
    } else {
      out.append(line);
    }
    pos = end;
  }
  for (const std::string &secret : aSecrets) {
    if (secret.empty())
      continue;
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + std::strlen(kLogMask)))
      out.replace(at, secret.size(), kLogMask);
  }
  return out;
}

// Appends "Sent ", "Recv " and "Stat " entries to the log file, each with the local date and
// time, the data as it went over the wire (line breaks kept) and CR LF.
class TmrvIdLogFileClient {
public:
  TmrvIdLogFileClient(const std::string &aFileName, std::vector<std::string> aSecrets)
      : FSecrets(std::move(aSecrets)) {
    // 0600: the log holds account data (balances, orders) even with credentials masked.
    FFile = ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (FFile < 0) {
      const int error = errno;
      throw TmrvHTTPException("Cannot open file \"" + aFileName + "\". " + std::strerror(error));
    }
  }
  ~TmrvIdLogFileClient() { ::close(FFile); }
  TmrvIdLogFileClient(const TmrvIdLogFileClient &) = delete;
  TmrvIdLogFileClient &operator=(const TmrvIdLogFileClient &) = delete;

  void Write(const char *aKind, std::string_view aData) {
    std::string entry = aKind;
    entry += LocalDateTimeText();
    entry += ": ";
    entry += MaskCredentials(aData, FSecrets);
    entry += "\r\n";
    std::lock_guard<std::mutex> guard(LogLock());
    const char *p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
      const ssize_t n = ::write(FFile, p, left);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return; // a full disk must not fail the order itself
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

private:
  int FFile = -1;
  std::vector<std::string> FSecrets;
};

// ---- Response decoding ------------------------------------------------------------------

// The charset parameter of a Content-Type value, lower case, without quotes.
std::string CharsetOf(std::string_view aContentType) {
  size_t pos = 0;
  while ((pos = aContentType.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = TrimmedView(aContentType.substr(pos));
    if (StartsWithText(param, "charset=")) {
      std::string_view value = param.substr(8);
      value = value.substr(0, value.find(';'));
      value = TrimmedView(value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return LowerCase(std::string(value));
    }
  }
  return {};
}

// The body as UTF-8 text. Without a charset the bytes are taken as UTF-8 (JSON's own
// encoding); a charset iconv does not know leaves the bytes unchanged.
std::string DecodeBody(const std::string &aBody, const std::string &aContentType) {
  const std::string charset = CharsetOf(aContentType);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" ||
      charset == "ascii" || aBody.empty())
    return aBody;
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return aBody;
  std::string out(aBody.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(aBody.data());
  size_t inLeft = aBody.size();
  char *dst = out.data();
  size_t outLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1))
    return aBody;
  out.resize(out.size() - outLeft);
  return out;
}

// ---- libcurl glue -----------------------------------------------------------------------

struct TRequestState {
  std::string Body;
  bool TooLarge = false;
  std::string StatusLine;
  std::string ContentType;
  std::string RetryAfter;
  std::vector<std::string> Headers; // of the last response, "name: value"
  TmrvIdLogFileClient *Log = nullptr;
};

size_t OnBody(char *aData, size_t aSize, size_t aCount, void *aUser) {
  auto *state = static_cast<TRequestState *>(aUser);
  const size_t n = aSize * aCount;
  if (state->Body.size() + n > kMaxResponseSize) {
    state->TooLarge = true;
    return 0; // aborts the transfer
  }
  state->Body.append(aData, n);
  return n;
}

size_t OnHeader(char *aData, size_t aSize, size_t aCount, void *aUser) {
  auto *state = static_cast<TRequestState *>(aUser);
  const size_t n = aSize * aCount;
  std::string_view line(aData, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 100 Continue, for instance): its headers replace the
    // previous ones.
    state->StatusLine = std::string(TrimmedView(line));
    state->ContentType.clear();
    state->RetryAfter.clear();
    state->Headers.clear();
    return n;
  }
  if (const std::string_view trimmed = TrimmedView(line); !trimmed.empty())
    state->Headers.emplace_back(trimmed);
  if (StartsWithText(line, "content-type:")) {
    state->ContentType = std::string(TrimmedView(line.substr(13)));
  } else if (StartsWithText(line, "retry-after:")) {
    state->RetryAfter = std::string(TrimmedView(line.substr(12)));
  }
  return n;
}

int OnDebug(CURL *, curl_infotype aType, char *aData, size_t aSize, void *aUser) {
  auto *state = static_cast<TRequestState *>(aUser);
  if (state->Log == nullptr)
    return 0;
  const std::string_view data(aData, aSize);
  switch (aType) {
  case CURLINFO_HEADER_OUT:
  case CURLINFO_DATA_OUT:
    state->Log->Write("Sent ", data);
    break;
  case CURLINFO_HEADER_IN:
  case CURLINFO_DATA_IN:
    state->Log->Write("Recv ", data);
    break;
  case CURLINFO_TEXT:
    state->Log->Write("Stat ", TrimmedView(data));
    break;
  default: // encrypted TLS records say nothing a reader could use
    break;
  }
  return 0;
}

struct TCurlDeleter {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

// The request body handed to libcurl piece by piece. On a reused connection that turns out
// dead libcurl sends the whole request again when no answer byte came, even after the body
// went out; a POST (an order) must never go twice, so rewinding is refused once any of the
// body was handed over, and the request then fails as one that may have reached the server.
struct TUpload {
  const std::string *Body = nullptr;
  size_t Pos = 0;
  bool Started = false;
};

size_t OnUploadRead(char *aBuffer, size_t aSize, size_t aCount, void *aUser) {
  auto *upload = static_cast<TUpload *>(aUser);
  const size_t n = std::min(aSize * aCount, upload->Body->size() - upload->Pos);
  std::memcpy(aBuffer, upload->Body->data() + upload->Pos, n);
  upload->Pos += n;
  upload->Started = upload->Started || n > 0;
  return n;
}

int OnUploadSeek(void *aUser, curl_off_t aOffset, int aOrigin) {
  auto *upload = static_cast<TUpload *>(aUser);
  if (upload->Started || aOrigin != SEEK_SET || aOffset != 0)
    return CURL_SEEKFUNC_FAIL;
  upload->Pos = 0;
  return CURL_SEEKFUNC_OK;
}

// Failures that prove nothing of the request left: no connection, no TLS session, or a
// time-out before the transfer had begun. Anything else may have reached the server.
bool NeverSent(CURL *h, CURLcode aCode) {
  switch (aCode) {
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
    return true;
  case CURLE_OPERATION_TIMEDOUT: {
    curl_off_t pretransfer = 0;
    long requestSize = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
    return pretransfer == 0 && requestSize == 0;
  }
  default:
    return false;
  }
}
struct TSlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// The host of an URL as the certificate must name it (an IPv6 address without brackets);
// empty when the URL cannot be read, which libcurl then refuses itself.
std::string HostOf(const std::string &aURL) {
  CURLU *url = curl_url();
  std::string host;
  char *part = nullptr;
  if (url && curl_url_set(url, CURLUPART_URL, aURL.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(url);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

// libcurl falls back to the subject's common name when a certificate has no alternative
// names; the WebSocket transport never does. OpenSSL checks the host here by the library's
// one rule during the handshake, on top of libcurl's own check.
CURLcode OnSSLContext(CURL *, void *aContext, void *aHost) {
  const auto &host = *static_cast<const std::string *>(aHost);
  if (host.empty())
    return CURLE_URL_MALFORMAT;
  auto *ctx = static_cast<SSL_CTX *>(aContext);
  RequireHostInSubjectAltNames(SSL_CTX_get0_param(ctx), host);
  return CURLE_OK;
}

long CurlSSLVersion(TmrvHTTPTLSVersion aVersion) {
  switch (aVersion) {
  case TmrvHTTPTLSVersion::tls1_0:
    return CURL_SSLVERSION_TLSv1_0;
  case TmrvHTTPTLSVersion::tls1_1:
    return CURL_SSLVERSION_TLSv1_1;
  case TmrvHTTPTLSVersion::tls1_2:
    return CURL_SSLVERSION_TLSv1_2;
  case TmrvHTTPTLSVersion::tls1_3:
    return CURL_SSLVERSION_TLSv1_3;
  default:
    return CURL_SSLVERSION_DEFAULT;
  }
}

} // namespace

TmrvHTTPConnection::TmrvHTTPConnection() {
  EnsureCurlInitialised();
  FHandle = curl_easy_init();
}

TmrvHTTPConnection::~TmrvHTTPConnection() {
  if (FHandle)
    curl_easy_cleanup(static_cast<CURL *>(FHandle));
}

std::string TmrvIdHTTP::ResponseHeader(std::string_view aName) const {
  for (const std::string &line : FResponseHeaders) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        SameText(TrimmedView(std::string_view(line).substr(0, colon)), aName))
      return std::string(TrimmedView(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

bool IsCredentialHeader(std::string_view aName) {
  return SameText(aName, "CB-ACCESS-KEY") || SameText(aName, "CB-ACCESS-PASSPHRASE") ||
         SameText(aName, "Authorization") || SameText(aName, "Proxy-Authorization");
}

std::optional<long long> ParseRetryAfter(std::string_view aValue, long long aNow) {
  const std::string_view value = TrimmedView(aValue);
  if (value.empty())
    return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    for (char c : value) {
      if (seconds > (1LL << 40)) // far beyond any sensible wait; do not overflow
        return std::nullopt;
      seconds = seconds * 10 + (c - '0');
    }
    return seconds;
  }
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0)
    return std::nullopt;
  return static_cast<long long>(when) > aNow ? static_cast<long long>(when) - aNow : 0;
}

std::string TmrvIdHTTP::Get(const std::string &aURL) {
  return DoRequest("GET", aURL, nullptr);
}

std::string TmrvIdHTTP::Post(const std::string &aURL, const std::string &aBody) {
  return DoRequest("POST", aURL, &aBody);
}

std::string TmrvIdHTTP::Delete(const std::string &aURL, const std::string &aBody) {
  return DoRequest("DELETE", aURL, aBody.empty() ? nullptr : &aBody);
}

std::string TmrvIdHTTP::DoRequest(const std::string &aMethod, const std::string &aURL,
                                  const std::string *aBody) {
  EnsureCurlInitialised();
  FResponseHeaders.clear();

  // Header lines are checked before anything else happens, so a refused line never reaches
  // the log or the wire.
  std::vector<std::string> secrets;
  bool hasContentType = false;
  for (const std::string &line : FCustomHeaders) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw TmrvHTTPException("Invalid header line: it contains a line break or NUL");
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string_view name = TrimmedView(std::string_view(line).substr(0, colon));
    if (IsCredentialHeader(name))
      secrets.emplace_back(TrimmedView(std::string_view(line).substr(colon + 1)));
    if (SameText(name, "content-type"))
      hasContentType = true;
  }

  // The log file is opened before the connection, so a log that cannot be written fails the
  // request before anything is sent.
  std::unique_ptr<TmrvIdLogFileClient> log;
  if (FLog)
    log = std::make_unique<TmrvIdLogFileClient>(FLogOptions.FileName, secrets);

  // A kept connection lends its handle (and with it the open connection) for this request;
  // resetting the options keeps the connection cache.
  std::unique_lock<std::mutex> kept;
  std::unique_ptr<CURL, TCurlDeleter> curl;
  CURL *h = nullptr;
  if (FConnection) {
    kept = std::unique_lock(FConnection->FLock);
    h = static_cast<CURL *>(FConnection->FHandle);
    curl_easy_reset(h);
  } else {
    curl.reset(curl_easy_init());
    h = curl.get();
  }
  if (!h)
    throw TmrvHTTPException("Cannot create an HTTP client");
  // The kept handle must not keep pointers into this call (error text, header list).
  struct TResetOnExit {
    CURL *Handle;
    ~TResetOnExit() {
      if (Handle)
        curl_easy_reset(Handle);
    }
  } resetOnExit{FConnection ? h : nullptr};
  TRequestState state;
  state.Log = log.get();
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, ""); // not even from http_proxy / https_proxy
  if (!FConnection) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  } else {
    // Probes keep an idle kept connection (and the routers on its way) alive.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(FRequestTimeout));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  if (log) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &state);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  const std::string password = GetTLSPassword();
  const std::string host = HostOf(aURL);
  if (StartsWithText(aURL, "HTTPS")) {
    // The chain must lead to a trusted root and the certificate must name the host; this is
    // not optional (see TmrvIdHTTPTLS_Options::VerifyCertificate).
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CurlSSLVersion(FTLSOptions.Version));
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &host);
    if (!FTLSOptions.RootCertFile.empty()) {
      // Only the given roots: the system's store is not consulted as well.
      curl_easy_setopt(h, CURLOPT_CAINFO, FTLSOptions.RootCertFile.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (!FTLSOptions.CertFile.empty())
      curl_easy_setopt(h, CURLOPT_SSLCERT, FTLSOptions.CertFile.c_str());
    if (!FTLSOptions.KeyFile.empty())
      curl_easy_setopt(h, CURLOPT_SSLKEY, FTLSOptions.KeyFile.c_str());
    if (!password.empty())
      curl_easy_setopt(h, CURLOPT_KEYPASSWD, password.c_str());
  }

  // The caller's lines go out verbatim. libcurl drops a line whose value is empty, so such a
  // line is written in its "name;" form, which it sends as "name:" with the empty value.
  std::unique_ptr<curl_slist, TSlistDeleter> headers;
  auto addHeader = [&headers](const std::string &aLine) {
    curl_slist *next = curl_slist_append(headers.get(), aLine.c_str());
    if (next == nullptr)
      throw TmrvHTTPException("Out of memory");
    headers.release();
    headers.reset(next);
  };
  for (const std::string &line : FCustomHeaders) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && TrimmedView(std::string_view(line).substr(colon + 1)).empty())
      addHeader(line.substr(0, colon) + ";");
    else
      addHeader(line);
  }
  addHeader("Expect:"); // no 100-continue round trip before a body
  if (aBody != nullptr && !hasContentType)
    addHeader("Content-Type:"); // libcurl would otherwise claim a form body
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  TUpload upload;
  upload.Body = aBody;
  if (aMethod == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (aMethod != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, aMethod.c_str());
    if (aBody != nullptr) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody->size()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnUploadRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &upload);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnUploadSeek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
    }
  }

  // Every socket closes through the registry, whoever opened it; a read can be stopped.
  TReadRequest read;
  read.Handle = h;
  const bool reading = aMethod == "GET";
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, reading ? &read : nullptr);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, nullptr);
  // A kept connection goes on with the socket it had; a new one is taken when it opens.
  if (FConnection)
    read.Socket = FConnection->FSocket;
  std::optional<TReadScope> readScope;
  if (reading) {
    if (Reads().Stopped) {
      TmrvHTTPException stopped(kReadStopped);
      stopped.SetMayHaveBeenSent(false);
      throw stopped;
    }
    readScope.emplace(read);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &read);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(h);
  readScope.reset();
  if (FConnection) {
    curl_socket_t active = CURL_SOCKET_BAD;
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &active);
    FConnection->FSocket = active;
    long opened = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened);
    FConnection->FOpened += opened;
    FConnection->Record(
        opened, rc == CURLE_OK
                    ? std::string()
                    : std::string(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc)));
  }
  if (state.TooLarge)
    throw TmrvHTTPException("Response too large");
  if (rc != CURLE_OK && reading && Reads().Stopped) {
    TmrvHTTPException stopped(kReadStopped);
    stopped.SetMayHaveBeenSent(!NeverSent(h, rc));
    throw stopped;
  }
  if (rc != CURLE_OK) {
    TmrvHTTPException failure(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
    failure.SetMayHaveBeenSent(!NeverSent(h, rc));
    throw failure;
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  FResponseHeaders = std::move(state.Headers);
  std::string body = DecodeBody(state.Body, state.ContentType);
  if (status < 200 || status > 299)
    throw TmrvHTTPProtocolException(
        state.StatusLine, static_cast<int>(status), std::move(body),
        state.RetryAfter.empty()
            ? std::nullopt
            : ParseRetryAfter(state.RetryAfter, static_cast<long long>(std::time(nullptr))));
  return body;
}

void StopReadRequests() {
  TReads &reads = Reads();
  std::lock_guard lock(reads.Lock);
  reads.Stopped = true;
  // Shut down, not closed: the descriptor stays libcurl's, whose wait wakes at once.
  for (TReadRequest *r : reads.Requests)
    if (r->Socket != CURL_SOCKET_BAD)
      shutdown(r->Socket, SHUT_RDWR);
}

void AllowReadRequests() {
  Reads().Stopped = false;
}

bool ReadRequestsStopped() {
  return Reads().Stopped;
}

TmrvHTTPConnection::THealth TmrvHTTPConnection::Health() const {
  std::lock_guard lock(FHealthLock);
  return FHealth;
}

void TmrvHTTPConnection::Record(long aOpened, const std::string &aFailure) {
  std::lock_guard lock(FHealthLock);
  if (aOpened > 0) {
    FHealth.Why = FHealth.Opened == 0 ? "first request"
                  : FPreviousFailed   ? "the previous one failed: " + FHealth.LastFailure
                                      : "the previous one had closed";
    FHealth.Opened += aOpened;
    FHealth.LastOpened = std::chrono::system_clock::now();
  }
  FPreviousFailed = !aFailure.empty();
  if (!aFailure.empty()) {
    ++FHealth.Failures;
    FHealth.LastFailure = aFailure;
  }
}
