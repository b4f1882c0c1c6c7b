/*
 * Sends REST requests through a TmrvIdHTTP made for each one, and turns failures into an exception
 * for the caller or a call of the assigned handler. The Do methods differ only in what they pass
 * to Perform, which sets up the client, sends, and improves the text of an HTTP error status.
 * Perform also refills the header lines that ResponseHeader searches, so they must be read before
 * the next request. The free functions build error texts and URL parts and share no state with the
 * class.
 */
#include "mrvHTTP_API.h"

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"

#include <cctype>
#include <string_view>

std::string TmrvHTTPAPI_client::DoGet(const std::string &aURL, const TmrvHeaderLines *aHeaders) {
  return Perform("GET", aURL, nullptr, aHeaders);
}

std::string TmrvHTTPAPI_client::DoPost(const std::string &aURL, const std::string &aBody,
                                       const TmrvHeaderLines *aHeaders) {
  return Perform("POST", aURL, &aBody, aHeaders);
}

std::string TmrvHTTPAPI_client::DoDelete(const std::string &aURL, const TmrvHeaderLines *aHeaders,
                                         const std::string &aBody) {
  // An empty body becomes null, meaning no body at all, whereas DoPost passes its body even when
  // empty.
  return Perform("DELETE", aURL, aBody.empty() ? nullptr : &aBody, aHeaders);
}

std::string TmrvHTTPAPI_client::ReportFailure(const TmrvHTTPException &E) {
  if (!OnHTTPAPIException)
    throw E;
  OnHTTPAPIException(*this, E);
  return {};
}

std::string TmrvHTTPAPI_client::Perform(const char *aMethod, const std::string &aURL,
                                        const std::string *aBody, const TmrvHeaderLines *aHeaders) {
  std::string result;
  FResponseHeaders.clear();
  TmrvIdHTTP http;
  // Whatever the request's end, the answer's header lines (if any came) stay readable.
  struct TKeepHeaders {
    // Declared after http and so destroyed before it: the destructor reads http's headers while
    // http still exists, both on return and on a throw.
    const TmrvIdHTTP &Http;
    std::vector<std::string> &Into;
    ~TKeepHeaders() { Into = Http.ResponseHeaders(); }
  } keepHeaders{http, FResponseHeaders};
  try {
    if (aURL.size() >= 5) {
      std::string scheme = aURL.substr(0, 5);
      for (char &c : scheme)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (scheme == "HTTPS") {
        http.TLSOptions().Version = TmrvHTTPTLSVersion::tls1_2;
        http.TLSOptions().VerifyCertificate = true;
      }
    }
    http.TLSOptions().RootCertFile = FRootCertFile;
    http.SetConnectTimeout(FConnectTimeout);
    http.SetRequestTimeout(FRequestTimeout);
    // Null unless SetKeepConnection(true) was called; the client then opens a connection for this
    // request alone.
    http.SetConnection(FConnection.get());
    http.SetLog(FLog);
    http.LogOptions().FileName = FLogFileName;
    if (aHeaders != nullptr)
      http.CustomHeaders() = *aHeaders;
    // The view makes this a comparison of text, not of pointers. The POST branch dereferences
    // aBody, so a POST must come with a body pointer; any method other than these two goes out as
    // DELETE.
    if (std::string_view(aMethod) == "GET")
      result = http.Get(aURL);
    else if (std::string_view(aMethod) == "POST")
      result = http.Post(aURL, *aBody);
    else
      result = http.Delete(aURL, aBody != nullptr ? *aBody : std::string());
  } catch (TmrvHTTPProtocolException &E) {
    // The status line alone rarely says why; the exchange explains in the body.
    E.SetMessage(HTTPErrorText(E.what(), E.ErrorMessage()));
    // The bare throw passes on the same exception object, with its new message and its own type
    // intact.
    if (!OnHTTPAPIException)
      throw;
    OnHTTPAPIException(*this, E);
    return {};
  } catch (std::exception &E) {
    if (!OnHTTPAPIException)
      throw;
    OnHTTPAPIException(*this, E);
    return {};
  }
  return result;
}

std::string TmrvHTTPAPI_client::ResponseHeader(std::string_view aName) const {
  for (const std::string &line : FResponseHeaders) {
    // The split is at the first colon, so a value may contain more of them: "X-Time: 10:30" gives
    // "10:30". The first line with a matching name wins.
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        SameText(TrimmedView(std::string_view(line).substr(0, colon)), aName))
      return std::string(TrimmedView(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

void TmrvHTTPAPI_client::SetKeepConnection(bool aValue) {
  // Switching on twice keeps the open connection and its counters; switching off destroys both.
  if (aValue && !FConnection)
    FConnection = std::make_unique<TmrvHTTPConnection>();
  else if (!aValue)
    FConnection.reset();
}

namespace {

// At most kMaxErrorPart bytes of `aText`, never cutting a UTF-8 sequence in two.
std::string Shortened(std::string_view aText) {
  if (aText.size() <= kMaxErrorPart)
    return std::string(aText);
  size_t end = kMaxErrorPart;
  // aText[end] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's start: with a two-byte character at 299 and 300, end becomes 299 and the
  // whole character goes.
  while (end > 0 && (static_cast<unsigned char>(aText[end]) & 0xC0) == 0x80)
    --end;
  return std::string(aText.substr(0, end)) + "...";
}

} // namespace

std::string ExchangeMessage(std::string_view aBody) {
  TmrvJSON json;
  const size_t first = aBody.find_first_not_of(" \t\r\n");
  // Testing for the brace first spares parsing an HTML page or plain text, and leaves arrays out.
  if (first == std::string_view::npos || aBody[first] != '{' || !json.Read(aBody.substr(first)))
    return {};
  const ImrvObjectJSON member = json.GetNode("message");
  if (!member || member->JSONType() != mrvJSONString)
    return {};
  return JSONUnescape(member->Value());
}

std::string HTTPErrorText(std::string_view aStatusLine, std::string_view aBody) {
  const std::string message = ExchangeMessage(aBody);
  // The parts are cut separately, so a long body cannot push out the status line. "HTTP/1.1 400
  // Bad Request" with {"message":"Invalid size"} gives "HTTP/1.1 400 Bad Request. Invalid size".
  return Shortened(aStatusLine) + ". " + Shortened(message.empty() ? aBody : message);
}

std::string JoinQuery(const std::vector<std::string> &aItems) {
  std::string query;
  for (const std::string &item : aItems) {
    if (!query.empty())
      query += '&';
    query += item;
  }
  return query;
}

bool IsHttpsURL(std::string_view aURL) {
  static constexpr std::string_view kScheme = "https://";
  // This length test keeps the loop below from reading past the end of a short address.
  if (aURL.size() < kScheme.size())
    return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aURL[i])) != kScheme[i])
      return false;
  return true;
}

std::string PercentEncode(std::string_view aText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size());
  // The byte must be unsigned: a negative char would shift to a negative index into kHex. A slash,
  // 0x2F, becomes "%2F", so a path has to be encoded segment by segment, and text already encoded
  // would be encoded again ("%20" to "%2520").
  for (unsigned char c : aText) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
