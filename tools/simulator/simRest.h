// The exchange's REST interface without the transport: request authentication as the exchange
// does it, rate limits, and routing of each endpoint to the paper-trading exchange.
#pragma once

#include "simConfig.h"
#include "simExchange.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qdsim {

std::string PercentDecode(const std::string &aText);
// The name/value pairs of a query string, decoded, in order (repeated names stay repeated).
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string &aQuery);
// The "/"-separated segments of a path from offset aFrom on, each decoded.
std::vector<std::string> PathSegments(const std::string &aPath, size_t aFrom);

class TAdvancedApi;

struct TRestRequest {
  std::string Method;                         // upper case, as received
  std::string Target;                         // path with query, exactly as received
  std::string Body;                           // exact bytes received
  std::string Remote;                         // peer address
  std::map<std::string, std::string> Headers; // names in lower case
};

// Checks the four "CB-ACCESS-" values of a signed request (REST headers, or the members of an
// authenticated feed subscription). Holds the demo credentials; the secret is decoded once.
class TAuth {
public:
  explicit TAuth(const TConfig &aConfig);
  // Empty when the request is authentic; otherwise the exchange's error answer.
  // aPrehashTail is method + request path + body (what follows the time stamp in the prehash).
  std::optional<TReply> Check(const std::string *aKey, const std::string *aSign,
                              const std::string *aTimestamp, const std::string *aPassphrase,
                              const std::string &aPrehashTail) const;
  static bool DecodeBase64(const std::string &aText, std::string &aOut);
  static std::string Sign(const std::string &aKey, const std::string &aMessage);

private:
  const TConfig &FConfig;
  std::string FSecretBytes;
};

// Token buckets: aRate tokens per second, at most aBurst stored.
class TRateLimiter {
public:
  TRateLimiter(double aRate, double aBurst) : FRate(aRate), FBurst(aBurst) {}
  bool Allow(const std::string &aWho);

private:
  struct TBucket {
    double Tokens;
    std::chrono::steady_clock::time_point Last;
  };
  double FRate, FBurst;
  std::map<std::string, TBucket> FBuckets;
};

class TRestApi {
public:
  TRestApi(const TConfig &aConfig, TExchange &aExchange, const TAuth &aAuth);
  // Answers one request and writes its log line.
  TReply Handle(const TRestRequest &aRequest);
  // The Advanced Trade dialect, which answers the paths under /api/v3/brokerage/.
  void SetAdvanced(TAdvancedApi *aAdvanced) { FAdvanced = aAdvanced; }

private:
  TReply Route(const TRestRequest &aRequest, TJson &aLog);

  const TConfig &FConfig;
  TExchange &FExchange;
  const TAuth &FAuth;
  TRateLimiter FPrivate, FPublic;
  TAdvancedApi *FAdvanced = nullptr;
};

} // namespace qdsim
