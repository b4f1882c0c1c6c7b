#include "mrvHTTP_API.h"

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
  return Perform("DELETE", aURL, aBody.empty() ? nullptr : &aBody, aHeaders);
}

std::string TmrvHTTPAPI_client::Perform(const char *aMethod, const std::string &aURL,
                                        const std::string *aBody, const TmrvHeaderLines *aHeaders) {
  std::string result;
  try {
    TmrvIdHTTP http;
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
    http.SetConnection(FConnection.get());
    http.SetLog(FLog);
    http.LogOptions().FileName = FLogFileName;
    if (aHeaders != nullptr)
      http.CustomHeaders() = *aHeaders;
    if (std::string_view(aMethod) == "GET")
      result = http.Get(aURL);
    else if (std::string_view(aMethod) == "POST")
      result = http.Post(aURL, *aBody);
    else
      result = http.Delete(aURL, aBody != nullptr ? *aBody : std::string());
  } catch (TmrvHTTPProtocolException &E) {
    // The status line alone rarely says why; the exchange explains in the body.
    E.SetMessage(std::string(E.what()) + ". " + E.ErrorMessage());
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

void TmrvHTTPAPI_client::SetKeepConnection(bool aValue) {
  // Switching on twice keeps the connection already open; switching off destroys it, and its count
  // of opened connections with it.
  if (aValue && !FConnection)
    FConnection = std::make_unique<TmrvHTTPConnection>();
  else if (!aValue)
    FConnection.reset();
}

// Encode a value just once: "a/b" becomes "a%2Fb", and a second pass would turn that into
// "a%252Fb".
std::string PercentEncode(std::string_view aText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size());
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
