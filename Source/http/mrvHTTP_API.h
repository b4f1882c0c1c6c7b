// TmrvHTTPAPI_client: the base of every REST component; one HTTP request per call, the
// response body returned as text, failures raised or handed to OnHTTPAPIException.
#pragma once

#include "mrvHTTP_Client.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TmrvHTTPAPI_client;

/// Header lines of one request ("name: value"), sent in this order.
using TmrvHeaderLines = std::vector<std::string>;

/// Receives a failed request's exception. The exception belongs to the caller: the handler
/// must not keep a reference to it after returning.
using TmrvHTTPAPIExceptionEvent =
    std::function<void(TmrvHTTPAPI_client &Sender, const std::exception &E)>;

/// Base of the REST components. Every request makes its own TmrvIdHTTP; by default each has its
/// own connection, while with `SetKeepConnection(true)` they share one kept connection.
class TmrvHTTPAPI_client {
public:
  static constexpr const char *kVersion = KmrvVersion;

  TmrvHTTPAPI_client() = default;
  virtual ~TmrvHTTPAPI_client() = default;
  TmrvHTTPAPI_client(const TmrvHTTPAPI_client &) = delete;
  TmrvHTTPAPI_client &operator=(const TmrvHTTPAPI_client &) = delete;

  const char *Version() const { return kVersion; }

  /// Each returns the response body, or empty text when the request failed and
  /// OnHTTPAPIException took the failure. aHeaders null sends no extra header lines.
  std::string Get(const std::string &aURL, const TmrvHeaderLines *aHeaders = nullptr) {
    return DoGet(aURL, aHeaders);
  }
  std::string Post(const std::string &aURL, const std::string &aBody,
                   const TmrvHeaderLines *aHeaders = nullptr) {
    return DoPost(aURL, aBody, aHeaders);
  }
  std::string Delete(const std::string &aURL, const TmrvHeaderLines *aHeader = nullptr,
                     const std::string &aBody = {}) {
    return DoDelete(aURL, aHeader, aBody);
  }

  /// Called with a failed request's exception instead of raising it; `HTTPErrorText` for an
  /// HTTP error status (the whole body stays on the exception's ErrorMessage), the transport's
  /// own message otherwise.
  TmrvHTTPAPIExceptionEvent OnHTTPAPIException;

  /// Trusted roots for https (PEM file); empty means the system's trust store.
  const std::string &RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const std::string &aValue) { FRootCertFile = aValue; }
  /// Bounds on one request, so a silent server cannot block the caller for ever (ms).
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int aMilliseconds) { FConnectTimeout = aMilliseconds; }
  int RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(int aMilliseconds) { FRequestTimeout = aMilliseconds; }

  /// Keep one verified connection open and reuse it for every request (HTTP keep-alive): a
  /// request then costs one round trip instead of three. A connection that dropped is opened
  /// anew by the next request; a request whose body went out on a connection that turned out
  /// dead fails instead of being sent again. Switch it before requests run, not during one.
  void SetKeepConnection(bool aValue);
  bool KeepConnection() const { return FConnection != nullptr; }
  /// The value of a header line of the last request's answer (an error answer's too; any
  /// case of the name), empty when it had none; e.g. a page cursor the server sends there.
  std::string ResponseHeader(std::string_view aName) const;

  /// Connections the kept connection has opened so far; 0 without one.
  long ConnectionsOpened() const { return FConnection ? FConnection->ConnectionsOpened() : 0; }
  /// When the kept connection was last opened and why; empty without one.
  TmrvHTTPConnection::THealth ConnectionHealth() const {
    return FConnection ? FConnection->Health() : TmrvHTTPConnection::THealth{};
  }

protected:
  virtual std::string DoGet(const std::string &aURL, const TmrvHeaderLines *aHeaders);
  virtual std::string DoPost(const std::string &aURL, const std::string &aBody,
                             const TmrvHeaderLines *aHeaders);
  virtual std::string DoDelete(const std::string &aURL, const TmrvHeaderLines *aHeaders,
                               const std::string &aBody);

  /// Reports a failure found before any request went out: hands it to OnHTTPAPIException
  /// and returns empty text, or raises it when no handler is assigned.
  std::string ReportFailure(const TmrvHTTPException &E);

  /// Log every request of this component to FLogFileName (subclasses set both).
  bool FLog = false;
  std::string FLogFileName;

private:
  std::string Perform(const char *aMethod, const std::string &aURL, const std::string *aBody,
                      const TmrvHeaderLines *aHeaders);

  std::string FRootCertFile;
  int FConnectTimeout = TmrvIdHTTP::kDefaultConnectTimeout;
  int FRequestTimeout = TmrvIdHTTP::kDefaultRequestTimeout;
  std::unique_ptr<TmrvHTTPConnection> FConnection;
  std::vector<std::string> FResponseHeaders; // of the last request
};

/// The message of a failed request, short enough for an error box: the status line, ". " and
/// the server's explanation, which is the "message" member when the body is a JSON object
/// that has one, otherwise the start of the body. Each part is cut to at most
/// `kMaxErrorPart` bytes (at a character boundary, "..." marking the cut), so even a whole
/// HTML page makes a message of a few hundred characters.
std::string HTTPErrorText(std::string_view aStatusLine, std::string_view aBody);
/// The server's own explanation in an error body: the "message" member of a JSON object,
/// decoded; empty when the body is not such an object.
std::string ExchangeMessage(std::string_view aBody);
inline constexpr size_t kMaxErrorPart = 300;

/// Query items ("key=value", already encoded) joined with "&".
std::string JoinQuery(const std::vector<std::string> &aItems);

/// True when `aURL` starts with "https://" (in any case): the only addresses a signed request
/// may go to.
bool IsHttpsURL(std::string_view aURL);

/// `aText` with every byte other than the RFC 3986 unreserved characters (letters, digits,
/// "-", ".", "_", "~") written as %XX, for use as one path segment or one query value.
std::string PercentEncode(std::string_view aText);
