/*
 * Turns one already parsed REST request into a reply. Handle gives the request to the Advanced
 * Trade router when one is set and claims the target, otherwise to Route, and then logs the
 * outcome. Route splits the target into decoded segments, answers public market data under a limit
 * per address, and for private endpoints checks rate and signature before it calls the exchange.
 * Requests change the token buckets without a lock, so calls have to come from one thread.
 * Configuration, exchange and authenticator are held by reference and must outlive the objects
 * that use them.
 */
#include "simRest.h"

#include "simAdvanced.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qdsim {

std::string PercentDecode(const std::string &aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    // Both hex digits must be present: "%41" becomes "A", while "%4" at the end or "%zz" is copied
    // as it stands.
    if (aText[i] == '%' && i + 2 < aText.size() && std::isxdigit(aText[i + 1]) &&
        std::isxdigit(aText[i + 2])) {
      out += static_cast<char>(std::stoi(aText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (aText[i] == '+') {
      out += ' ';
    } else {
      out += aText[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string &aQuery) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  // A trailing "&" leads to one more pass with an empty item, which is skipped. An empty query
  // gives no pairs.
  while (start <= aQuery.size() && !aQuery.empty()) {
    size_t end = aQuery.find('&', start);
    if (end == std::string::npos)
      end = aQuery.size();
    const std::string item = aQuery.substr(start, end - start);
    // The first "=" splits the item, before decoding, so an encoded "=" or "&" stays part of its
    // name or value. "a=b=c" gives "a" and "b=c"; "a" alone gives an empty value.
    const size_t eq = item.find('=');
    if (!item.empty())
      items.emplace_back(PercentDecode(item.substr(0, eq)),
                         eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1)));
    start = end + 1;
  }
  return items;
}

// Splits before decoding, so "%2F" stays inside its segment. From offset 1, "/orders/abc" gives
// "orders" and "abc", "/orders/" gives "orders" and an empty segment, and "/" gives one empty
// segment.
std::vector<std::string> PathSegments(const std::string &aPath, size_t aFrom) {
  std::vector<std::string> parts;
  for (size_t start = aFrom; start <= aPath.size();) {
    size_t end = aPath.find('/', start);
    if (end == std::string::npos)
      end = aPath.size();
    parts.push_back(PercentDecode(aPath.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

namespace {

// The first match wins for a repeated name. A missing name and an empty value both come back as an
// empty string, so callers treat them alike.
std::string QueryValue(const std::vector<std::pair<std::string, std::string>> &aItems,
                       const std::string &aName) {
  for (const auto &[name, value] : aItems)
    if (name == aName)
      return value;
  return {};
}

// Seconds since 1970, whole or with a fraction: up to 12 digits, optionally "." and 1 to 9 more.
bool IsTimestamp(const std::string &aText) {
  const size_t dot = aText.find('.');
  const size_t whole = dot == std::string::npos ? aText.size() : dot;
  if (whole == 0 || whole > 12)
    return false;
  if (dot != std::string::npos && (aText.size() - dot - 1 == 0 || aText.size() - dot - 1 > 9))
    return false;
  // Just the first dot is exempt, so a second one fails, as do signs, exponents and blanks. What
  // passes can go to std::stod without an exception.
  for (size_t i = 0; i < aText.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(aText[i])))
      return false;
  return true;
}

// aName must be in lower case, as the keys of the map are. The pointer refers into aRequest;
// nullptr means the header is absent.
const std::string *Header(const TRestRequest &aRequest, const char *aName) {
  auto it = aRequest.Headers.find(aName);
  return it == aRequest.Headers.end() ? nullptr : &it->second;
}

TReply Ok(std::string aBody) {
  TReply r;
  r.Body = std::move(aBody);
  return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TAuth::TAuth(const TConfig &aConfig) : FConfig(aConfig) {
  // The decoded bytes, not the Base64 text, are the HMAC key.
  DecodeBase64(aConfig.Secret, FSecretBytes);
}

// Strict decoding: no line breaks, nothing but "=" after the first "=", and a length that is a
// multiple of 4. On failure aOut may hold the part decoded so far.
bool TAuth::DecodeBase64(const std::string &aText, std::string &aOut) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  aOut.clear();
  unsigned value = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : aText) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const size_t pos = alphabet.find(c);
    if (pos == std::string::npos || padding > 0)
      return false;
    // Each character adds 6 bits and a byte leaves once 8 are there. "TWE=" collects 6, 12 (a byte
    // out, 4 left), then 10 (a byte out, 2 left) and gives "Ma". Old bits shifted out at the top
    // of value are already written.
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aOut += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return padding <= 2 && (aText.size() % 4 == 0);
}

std::string TAuth::Sign(const std::string &aKey, const std::string &aMessage) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()),
       reinterpret_cast<const unsigned char *>(aMessage.data()), aMessage.size(), mac, &macLength);
  // Base64 needs 4 characters for every 3 bytes begun, plus the terminating zero that
  // EVP_EncodeBlock writes. The 32 bytes of SHA-256 need 4 * 11 + 1 = 45; the resize below drops
  // the zero and leaves 44.
  std::string out(4 * ((macLength + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), mac,
                                static_cast<int>(macLength));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The first failure decides the answer: absent or empty values give 400 before anything is
// compared, then come key, time stamp, signature and passphrase. A null pointer stands for an
// absent value.
std::optional<TReply> TAuth::Check(const std::string *aKey, const std::string *aSign,
                                   const std::string *aTimestamp, const std::string *aPassphrase,
                                   const std::string &aPrehashTail) const {
  if (!aKey || aKey->empty())
    return ErrorReply(400, "CB-ACCESS-KEY header is required");
  if (!aSign || aSign->empty())
    return ErrorReply(400, "CB-ACCESS-SIGN header is required");
  if (!aTimestamp || aTimestamp->empty())
    return ErrorReply(400, "CB-ACCESS-TIMESTAMP header is required");
  if (!aPassphrase || aPassphrase->empty())
    return ErrorReply(400, "CB-ACCESS-PASSPHRASE header is required");
  if (*aKey != FConfig.Key)
    return ErrorReply(401, "Invalid API Key");
  if (!IsTimestamp(*aTimestamp))
    return ErrorReply(400, "invalid timestamp");
  const double stamp = std::stod(*aTimestamp);
  // The window applies both ways, so a stamp too far in the future is refused like an old one.
  if (std::fabs(stamp - EpochSeconds()) > FConfig.TimestampWindow)
    return ErrorReply(401, "request timestamp expired");
  // The time stamp enters the prehash as the client's text, not as the parsed number:
  // "1700000000.50" and "1700000000.5" are the same time but give different signatures.
  const std::string expected = Sign(FSecretBytes, *aTimestamp + aPrehashTail);
  // CRYPTO_memcmp reads the given length from both buffers, so the sizes must be equal first. Its
  // run time does not show where the first difference lies.
  if (aSign->size() != expected.size() ||
      CRYPTO_memcmp(aSign->data(), expected.data(), expected.size()) != 0)
    return ErrorReply(401, "invalid signature");
  if (aPassphrase->size() != FConfig.Passphrase.size() ||
      CRYPTO_memcmp(aPassphrase->data(), FConfig.Passphrase.data(), aPassphrase->size()) != 0)
    return ErrorReply(401, "Invalid Passphrase");
  return std::nullopt;
}

// Buckets are refilled on demand, without a timer. A name seen for the first time starts with a
// full bucket and pays for its request from it.
bool TRateLimiter::Allow(const std::string &aWho) {
  const auto now = std::chrono::steady_clock::now();
  auto [it, fresh] = FBuckets.try_emplace(aWho, TBucket{FBurst, now});
  TBucket &b = it->second;
  if (!fresh) {
    const double elapsed = std::chrono::duration<double>(now - b.Last).count();
    // With a rate of 10 and a burst of 15, a bucket at 0.4 tokens holds 0.9 after 0.05 s and
    // refuses, then 1.4 after another 0.05 s and allows. Fractions are kept across refusals, and a
    // refusal costs nothing.
    b.Tokens = std::min(FBurst, b.Tokens + elapsed * FRate);
    b.Last = now;
  }
  if (b.Tokens < 1.0)
    return false;
  b.Tokens -= 1.0;
  return true;
}

// ---------------------------------------------------------------------------------------------

TRestApi::TRestApi(const TConfig &aConfig, TExchange &aExchange, const TAuth &aAuth)
    : FConfig(aConfig), FExchange(aExchange), FAuth(aAuth),
      FPrivate(aConfig.PrivateRate, aConfig.PrivateBurst),
      FPublic(aConfig.PublicRate, aConfig.PublicBurst) {}

TReply TRestApi::Handle(const TRestRequest &aRequest) {
  TJson log = {{"event", "rest"},
               {"method", aRequest.Method},
               {"path", aRequest.Target},
               {"remote", aRequest.Remote}};
  TReply reply = FAdvanced && TAdvancedApi::Handles(aRequest.Target)
                     ? FAdvanced->Route(aRequest, log)
                     : Route(aRequest, log);
  log["status"] = reply.Status;
  // Info goes to the log line, not to the client. It is merged last, so a member of the same name
  // replaces the one set above.
  for (auto it = reply.Info.begin(); it != reply.Info.end(); ++it)
    log[it.key()] = it.value();
  Log(log);
  return reply;
}

TReply TRestApi::Route(const TRestRequest &aRequest, TJson &aLog) {
  const std::string &target = aRequest.Target;
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const auto query = ParseQuery(q == std::string::npos ? "" : target.substr(q + 1));
  const std::vector<std::string> parts = PathSegments(path, 1);
  const std::string &method = aRequest.Method;
  const size_t n = parts.size();
  // The count is compared first, so parts[0] is not read when a path has no segments.
  auto is = [&](size_t aCount, const char *aFirst) { return n == aCount && parts[0] == aFirst; };

  // Public market data: no credentials, limited per address.
  const bool isPublic = method == "GET" && n >= 1 &&
                        (is(1, "time") || is(1, "currencies") || is(2, "currencies") ||
                         is(1, "products") || is(2, "products") ||
                         (n == 3 && parts[0] == "products" &&
                          (parts[2] == "ticker" || parts[2] == "book" || parts[2] == "stats")));
  if (isPublic) {
    aLog["auth"] = "public";
    // The token is spent before the lookup, so unknown products and currencies count against the
    // address too.
    if (!FPublic.Allow(aRequest.Remote))
      return ErrorReply(429, "Public rate limit exceeded");
    if (parts[0] == "time")
      return Ok(FExchange.TimeJson());
    if (parts[0] == "currencies") {
      if (n == 1)
        return Ok(FExchange.CurrenciesJson());
      TJson all = TJson::parse(FExchange.CurrenciesJson());
      for (const TJson &c : all)
        if (c["id"] == parts[1])
          return Ok(c.dump());
      return ErrorReply(404, "NotFound");
    }
    if (n == 1)
      return Ok(FExchange.ProductsJson());
    TProduct *p = FExchange.FindProduct(parts[1]);
    if (!p)
      return ErrorReply(404, "NotFound");
    if (n == 2)
      return Ok(FExchange.ProductJson(*p));
    if (parts[2] == "ticker")
      return Ok(FExchange.TickerJson(*p));
    if (parts[2] == "stats") {
      // Prices are printed with as many decimals as the quote increment has.
      const int qd = TExchange::Decimals(p->QuoteIncrement);
      return Ok(TJson{{"open", p->Open24h.Text(qd)},
                      {"high", p->High24h.Text(qd)},
                      {"low", p->Low24h.Text(qd)},
                      {"last", p->Price.Text(qd)},
                      {"volume", p->Volume24h.Text(8)},
                      {"volume_30day", p->Volume30d.Text(8)}}
                    .dump());
    }
    const std::string levelText = QueryValue(query, "level");
    // An absent or empty level means 1. The text must match exactly, so "01" is refused.
    const int level = levelText.empty()  ? 1
                      : levelText == "1" ? 1
                      : levelText == "2" ? 2
                      : levelText == "3" ? 3
                                         : 0;
    if (level == 0)
      return ErrorReply(400, "Invalid level");
    return Ok(FExchange.BookJson(*p, level));
  }

  // Private endpoints: the request must carry a valid signature.
  enum { None, Accounts, Account, PlaceOrder, CancelAll, ListOrders, GetOrder, CancelOrder, Fills };
  int endpoint = None;
  if (method == "GET" && is(1, "accounts"))
    endpoint = Accounts;
  else if (method == "GET" && is(2, "accounts"))
    endpoint = Account;
  else if (is(1, "orders"))
    endpoint = method == "POST"     ? PlaceOrder
               : method == "DELETE" ? CancelAll
               : method == "GET"    ? ListOrders
                                    : None;
  else if (is(2, "orders"))
    endpoint = method == "GET" ? GetOrder : method == "DELETE" ? CancelOrder : None;
  else if (method == "GET" && is(1, "fills"))
    endpoint = Fills;
  // Unknown paths and methods get 404 before any credentials are looked at, and spend no private
  // token.
  if (endpoint == None) {
    aLog["auth"] = "not checked";
    return ErrorReply(404, "NotFound");
  }

  const std::string *key = Header(aRequest, "cb-access-key");
  // Only the configured key draws on the bucket; a wrong or absent key goes on to Check for its
  // error. A request with the right key spends its token even if the signature then fails.
  if (key && *key == FConfig.Key && !FPrivate.Allow(*key)) {
    aLog["auth"] = "rate limited";
    return ErrorReply(429, "Private rate limit exceeded");
  }
  // The signature covers the target with its query as received, not the decoded segments, so any
  // rewriting of the target would break it.
  if (auto failure = FAuth.Check(
          key, Header(aRequest, "cb-access-sign"), Header(aRequest, "cb-access-timestamp"),
          Header(aRequest, "cb-access-passphrase"), method + target + aRequest.Body)) {
    aLog["auth"] = failure->Info["error"];
    // A refused order is logged in the same form whether the credentials or the exchange refused
    // it. The right side reads the old Info before the assignment replaces it.
    if (endpoint == PlaceOrder)
      failure->Info = {{"order", "rejected"}, {"reason", failure->Info["error"]}};
    return *failure;
  }
  aLog["auth"] = "ok";

  switch (endpoint) {
  case Accounts:
    return Ok(FExchange.AccountsJson());
  case Account: {
    TJson all = TJson::parse(FExchange.AccountsJson());
    for (const TJson &a : all)
      if (a["id"] == parts[1])
        return Ok(a.dump());
    return ErrorReply(404, "NotFound");
  }
  case PlaceOrder: {
    TReply r = FExchange.PlaceOrder(aRequest.Body);
    if (r.Status != 200)
      r.Info = {{"order", "rejected"}, {"reason", r.Info["error"]}};
    return r;
  }
  case CancelAll:
    // Asked before the exchange is told to cancel, so a refusal leaves the orders as they are.
    if (FExchange.CancelRefused())
      return ErrorReply(503, "cancel refused: the exchange is busy");
    return FExchange.CancelAll(QueryValue(query, "product_id"));
  case ListOrders: {
    std::vector<std::string> statuses;
    // Repeated names add up: "status=open&status=done" passes both values on.
    for (const auto &[name, value] : query)
      if (name == "status")
        statuses.push_back(value);
    return FExchange.ListOrders(statuses, QueryValue(query, "product_id"));
  }
  case GetOrder:
    return FExchange.GetOrder(parts[1]);
  case CancelOrder:
    if (FExchange.CancelRefused())
      return ErrorReply(503, "cancel refused: the exchange is busy");
    return FExchange.CancelOrder(parts[1]);
  case Fills: {
    // Pages of at most "limit" fills, newest first, with trade ids as the "before" and
    // "after" cursors.
    TPageQuery page;
    // Returns true for an absent value and leaves aOut at its default. Values out of range are
    // refused, not clamped: a limit of 0 or 101 gives 400.
    auto number = [&](const char *aName, int64_t aMax, int64_t &aOut) {
      const std::string text = QueryValue(query, aName);
      if (text.empty())
        return true;
      // 18 digits stay below INT64_MAX, which has 19, so std::stoll cannot overflow.
      if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
      aOut = std::stoll(text);
      return aOut >= 1 && aOut <= aMax;
    };
    int64_t limit = 100;
    if (!number("limit", 100, limit))
      return ErrorReply(400, "Invalid limit");
    if (!number("before", INT64_MAX, page.Before))
      return ErrorReply(400, "Invalid before");
    if (!number("after", INT64_MAX, page.After))
      return ErrorReply(400, "Invalid after");
    page.Limit = static_cast<size_t>(limit);
    return FExchange.ListFills(QueryValue(query, "order_id"), QueryValue(query, "product_id"),
                               page);
  }
  }
  return ErrorReply(404, "NotFound");
}

} // namespace qdsim
