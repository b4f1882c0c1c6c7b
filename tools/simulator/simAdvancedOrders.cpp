// The Advanced Trade dialect's orders: create and preview with every order configuration the
// bar uses, batch cancel, list, get and fills, translated onto the shared paper-trading book.

#include "simAdvanced.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

namespace qdsim {

namespace {

// The order configurations this exchange takes, with the members each one allows.
struct TConfigKind {
  // Matched whole against the single member name inside "order_configuration". CreateOrder also
  // reads meaning from its spelling: a "stop_limit" prefix demands a stop price and direction, and
  // a "_gtd" suffix demands an end time.
  const char *Key;
  // The members allowed, not the members required; CreateOrder checks separately which ones must
  // be there. A member missing from this set is refused as an unknown field, so "post_only" on
  // "limit_limit_fok" is an error even when it is false.
  std::set<std::string> Fields;
};
// BodyFieldNames gathers its names from this table, so a field added here is also accepted in its
// camelCase spelling. A new field is taken to be a string unless CreateOrder's list of boolean
// names is extended as well.
const TConfigKind Kinds[] = {
    {"market_market_ioc", {"quote_size", "base_size", "rfq_disabled", "reduce_only"}},
    {"limit_limit_gtc", {"base_size", "limit_price", "post_only", "rfq_disabled", "reduce_only"}},
    {"limit_limit_gtd",
     {"base_size", "limit_price", "end_time", "post_only", "rfq_disabled", "reduce_only"}},
    {"limit_limit_fok", {"base_size", "limit_price", "rfq_disabled", "reduce_only"}},
    {"sor_limit_ioc", {"base_size", "limit_price", "rfq_disabled", "reduce_only"}},
    {"stop_limit_stop_limit_gtc",
     {"base_size", "limit_price", "stop_price", "stop_direction", "reduce_only"}},
    {"stop_limit_stop_limit_gtd",
     {"base_size", "limit_price", "stop_price", "stop_direction", "end_time", "reduce_only"}},
};

// Any other member at the top of an order body is refused. CreateOrder reads the first four; the
// rest are accepted without affecting the order.
const std::set<std::string> TopLevel = {"client_order_id",
                                        "product_id",
                                        "side",
                                        "order_configuration",
                                        "self_trade_prevention_id",
                                        "leverage",
                                        "margin_type",
                                        "retail_portfolio_id",
                                        "preview_id"};

// "2026-12-15T10:00:00Z", with an optional fraction and a "Z" or "+HH:MM" zone.
bool ParseRfc3339(const std::string &aText, double &aOut) {
  std::tm tm{};
  // %n stores how many characters were read and does not count towards the six conversions.
  // Requiring 19 forces full-width fields: "2026-1-5T10:00:00" also converts six numbers but stops
  // at 17, and is refused.
  int consumed = 0;
  if (std::sscanf(aText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19)
    return false;
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  size_t i = 19;
  // Each digit is worth a tenth of the one before it: ".25" adds 2 * 0.1 and then 5 * 0.01, giving
  // 0.25.
  double fraction = 0, scale = 0.1;
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    const size_t digits = i;
    for (; i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])); ++i, scale /= 10)
      fraction += (aText[i] - '0') * scale;
    // A dot with no digit after it is refused.
    if (i == digits)
      return false;
  }
  double offset = 0;
  // Everything left after the seconds and fraction must be the zone. A missing zone leaves an
  // empty string, which matches neither form and is refused, as is any trailing text.
  const std::string zone = aText.substr(i);
  int hh = 0, mm = 0;
  if (zone == "Z" || zone == "z")
    offset = 0;
  else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
           std::sscanf(zone.c_str() + 1, "%2d:%2d", &hh, &mm) == 2)
    offset = (zone[0] == '+' ? 1 : -1) * (hh * 3600.0 + mm * 60.0);
  else
    return false;
  // timegm reads the fields as UTC whatever the machine's own time zone is. Local time runs ahead
  // of UTC by the offset, so the offset is subtracted: 10:00:00+02:00 becomes 08:00:00 UTC.
  aOut = static_cast<double>(timegm(&tm)) + fraction - offset;
  return true;
}

// Works on its own copy of the text. The cast to unsigned char matters because toupper is
// undefined for negative char values.
std::string Upper(std::string aText) {
  for (char &c : aText)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

// A refused order: {"success":false,...} with the reason in every member clients read.
TReply Failure(const std::string &aReason, const std::string &aMessage, const TJson &aConfig) {
  // The status is 200 although the order was refused, so a client has to look at "success". One
  // reason fills several members: INVALID_SIDE also appears as PREVIEW_INVALID_SIDE. The
  // configuration is echoed back as the caller passes it in.
  TReply r = AtJson(200, {{"success", false},
                          {"failure_reason", "UNKNOWN_FAILURE_REASON"},
                          {"order_id", ""},
                          {"error_response",
                           {{"error", aReason},
                            {"message", aMessage},
                            {"error_details", ""},
                            {"preview_failure_reason", "PREVIEW_" + aReason},
                            {"new_order_failure_reason", aReason}}},
                          {"order_configuration", aConfig}});
  r.Info = {{"order", "rejected"}, {"reason", aReason}};
  return r;
}

// The gRPC gateway's answer to a body its message type does not describe.
TReply ProtoError(const std::string &aMessage) {
  // Used where the body has the wrong shape, such as an unknown field or a wrong JSON type. A
  // well-formed order that breaks a trading rule gets Failure instead, with status 200.
  return AtError(400, "unknown", "proto: " + aMessage);
}

// protojson reads every field under its proto name ("client_order_id") and under its
// lowerCamelCase JSON name ("clientOrderId"), and refuses a body that names a field twice,
// under either spelling. The field names of the bodies this exchange reads:
const std::set<std::string> &BodyFieldNames() {
  // Built once, on the first call, from the tables above. "order_ids" is added by hand because it
  // belongs to the batch cancel body, which has no table here.
  static const std::set<std::string> names = [] {
    std::set<std::string> all(TopLevel.begin(), TopLevel.end());
    all.insert("order_ids");
    for (const TConfigKind &k : Kinds) {
      all.insert(k.Key);
      all.insert(k.Fields.begin(), k.Fields.end());
    }
    return all;
  }();
  return names;
}

// The JSON name protoc gives a field: each "_" dropped and the letter after it capitalised.
std::string JsonName(const std::string &aProtoName) {
  // "client_order_id" gives "clientOrderId", and a name without an underscore, such as "side",
  // comes out unchanged.
  std::string out;
  bool upper = false;
  for (char c : aProtoName) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// The proto name of a member as written: a known field's JSON name becomes its proto name;
// anything else stays as it was written, so that a refusal names it so.
std::string ProtoName(const std::string &aKey) {
  // The reverse of JsonName, built once for the known fields. It cannot be computed from the
  // spelling alone, since an unknown camelCase name must stay as the client wrote it.
  static const std::map<std::string, std::string> byJsonName = [] {
    std::map<std::string, std::string> m;
    for (const std::string &name : BodyFieldNames())
      m[JsonName(name)] = name;
    return m;
  }();
  if (BodyFieldNames().count(aKey))
    return aKey;
  auto it = byJsonName.find(aKey);
  return it == byJsonName.end() ? aKey : it->second;
}

// Renames members at every depth, through objects and arrays, and copies other values unchanged.
// Two spellings of one field would collapse into a single member here, which is why ReadProtoBody
// looks for duplicates before calling it.
TJson WithProtoNames(const TJson &aValue) {
  if (aValue.is_array()) {
    TJson out = TJson::array();
    for (const TJson &item : aValue)
      out.push_back(WithProtoNames(item));
    return out;
  }
  if (!aValue.is_object())
    return aValue;
  TJson out = TJson::object();
  for (auto it = aValue.begin(); it != aValue.end(); ++it)
    out[ProtoName(it.key())] = WithProtoNames(it.value());
  return out;
}

// A request body as protojson reads it, with every member under its proto name; a body that
// is no JSON object, or that names a field twice, is refused as the gateway refuses it.
std::optional<TReply> ReadProtoBody(const std::string &aBody, TJson &aOut) {
  // A stack with one set per nesting level, so the same name may appear in an outer and an inner
  // object, but not twice in one object.
  std::vector<std::set<std::string>> seen; // the names of each open object
  std::string duplicate;
  // Duplicates have to be caught while parsing, because the finished object keeps one value per
  // name. The last argument turns off exceptions, so malformed text yields a discarded value that
  // is tested below.
  const TJson parsed = TJson::parse(
      aBody,
      [&](int, TJson::parse_event_t aEvent, TJson &aParsed) {
        // Names are compared in their proto form but reported as written. With "client_order_id"
        // followed by "clientOrderId", the second insert fails and "clientOrderId" is reported.
        // Once a duplicate is recorded, later ones do not replace it.
        if (aEvent == TJson::parse_event_t::object_start)
          seen.emplace_back();
        else if (aEvent == TJson::parse_event_t::object_end && !seen.empty())
          seen.pop_back();
        else if (aEvent == TJson::parse_event_t::key && !seen.empty() && duplicate.empty() &&
                 aParsed.is_string() &&
                 !seen.back().insert(ProtoName(aParsed.get<std::string>())).second)
          duplicate = aParsed.get<std::string>();
        // Returning false would make the parser drop the value just read.
        return true;
      },
      false);
  if (parsed.is_discarded() || !parsed.is_object())
    return ProtoError("syntax error: the body is not a JSON object");
  if (!duplicate.empty())
    return ProtoError("duplicate field \"" + duplicate + "\"");
  // aOut is written on success alone; the refusals above leave it untouched.
  aOut = WithProtoNames(parsed);
  return std::nullopt;
}

// A member that is absent or not a string reads as "0", so callers can ask for amounts that an
// order may not carry, such as "size" on a market order placed by funds.
std::string DecText(const TJson &aOrder, const char *aName) {
  auto it = aOrder.find(aName);
  return it != aOrder.end() && it->is_string() ? it->get<std::string>() : "0";
}

TDec DecOf(const TJson &aOrder, const char *aName) {
  TDec d;
  TDec::Parse(DecText(aOrder, aName), d);
  return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TReply TAdvancedApi::CreateOrder(const std::string &aBody, bool aPreview) {
  // Placing and previewing share all the checks up to the translated order. A preview returns
  // before FPending is set and before the book is called, so it leaves no order behind.
  TJson body;
  if (auto refused = ReadProtoBody(aBody, body))
    return *refused;
  for (auto it = body.begin(); it != body.end(); ++it)
    if (!TopLevel.count(it.key()))
      return ProtoError("unknown field \"" + it.key() + "\"");
  // Checked before any of these members is read, because value() with a string default throws when
  // the member exists with another type.
  for (const char *name : {"client_order_id", "product_id", "side"})
    if (body.contains(name) && !body[name].is_string())
      return ProtoError(std::string("invalid value for string field ") + name);

  // A missing configuration becomes an empty object, which the test for exactly one member then
  // refuses.
  const TJson config = body.value("order_configuration", TJson::object());
  const TProduct *product = FExchange.FindProduct(body.value("product_id", std::string()));
  // An unknown product is a request error with status 400, unlike the refusals after it, which are
  // Failure replies.
  if (!product)
    return AtError(400, "INVALID_ARGUMENT", "valid product_id is required");
  const TProduct &p = *product;
  const std::string side = body.value("side", std::string());
  if (side != "BUY" && side != "SELL")
    return Failure("INVALID_SIDE", "side must be BUY or SELL", config);
  if (!config.is_object() || config.size() != 1)
    return Failure("UNSUPPORTED_ORDER_CONFIGURATION",
                   "order_configuration must hold exactly one configuration", config);
  // Exactly one member is known to be present, so the first one is the configuration. c refers
  // into config, which lives until the end of the function.
  const std::string key = config.begin().key();
  const TJson &c = config.begin().value();
  const TConfigKind *kind = nullptr;
  for (const TConfigKind &k : Kinds)
    if (key == k.Key)
      kind = &k;
  if (!kind)
    return Failure("UNSUPPORTED_ORDER_CONFIGURATION", key + " is not supported", config);
  if (!c.is_object())
    return ProtoError("invalid value for message field " + key);
  for (auto it = c.begin(); it != c.end(); ++it) {
    if (!kind->Fields.count(it.key()))
      return ProtoError("unknown field \"" + it.key() + "\"");
    // Three members are booleans and the others are strings, amounts included: "base_size": "0.5"
    // passes and "base_size": 0.5 is refused. The later string reads of these members rely on this
    // check.
    const bool boolean =
        it.key() == "post_only" || it.key() == "rfq_disabled" || it.key() == "reduce_only";
    if (boolean ? !it->is_boolean() : !it->is_string())
      return ProtoError("invalid value for field " + it.key());
  }

  // Amounts against the product's increments.
  std::optional<TReply> refusal;
  // Returns true when the member is present and valid. An absent member gives false without a
  // refusal, since whether it is required is decided later. After the first refusal the remaining
  // calls do nothing, so the order of the calls below decides which problem is reported.
  auto amount = [&](const char *aName, TDec aStep, const char *aSmall, TDec &aOut) {
    if (refusal || !c.contains(aName))
      return false;
    bool tooFine = false;
    if (!TDec::Parse(c[aName].get<std::string>(), aOut, &tooFine)) {
      refusal = Failure("INVALID_REQUEST", std::string(aName) + " is not a decimal number", config);
      return false;
    }
    // A value with too many decimals may parse to zero units, so tooFine is excluded here and the
    // client is told about precision rather than about a size that is too small.
    if (aOut.U <= 0 && !tooFine) {
      refusal = Failure(aSmall, std::string(aName) + " must be greater than zero", config);
      return false;
    }
    // With an increment of 0.01, 10.01 passes and 10.005 is refused. The member name picks the
    // reason: "limit_price" and "stop_price" give the price one, the two sizes give the size one.
    if (tooFine || !aOut.IsMultipleOf(aStep)) {
      const bool price = std::string(aName).find("price") != std::string::npos;
      refusal = Failure(price ? "INVALID_PRICE_PRECISION" : "INVALID_SIZE_PRECISION",
                        std::string(aName) + " is too precise: the increment is " +
                            aStep.Text(TExchange::Decimals(aStep)),
                        config);
      return false;
    }
    return true;
  };
  TDec base, quote, limit, stop;
  const bool hasBase = amount("base_size", p.BaseIncrement, "INVALID_BASE_SIZE_TOO_SMALL", base);
  const bool hasQuote =
      amount("quote_size", p.QuoteIncrement, "INVALID_QUOTE_SIZE_TOO_SMALL", quote);
  const bool hasLimit = amount("limit_price", p.QuoteIncrement, "INVALID_LIMIT_PRICE", limit);
  const bool hasStop = amount("stop_price", p.QuoteIncrement, "INVALID_STOP_PRICE", stop);
  if (refusal)
    return *refusal;

  const bool market = key == "market_market_ioc";
  const bool stopLimit = key.rfind("stop_limit", 0) == 0;
  // For a market order, equality catches both bad cases, neither size given and both given. The
  // other kinds need base_size; they cannot carry quote_size, because their field sets do not
  // allow it.
  if (market ? hasBase == hasQuote : !hasBase)
    return Failure("INVALID_REQUEST",
                   market ? "exactly one of base_size and quote_size is required"
                          : "base_size is required",
                   config);
  if (!market && !hasLimit)
    return Failure("INVALID_LIMIT_PRICE", "limit_price is required", config);
  if (stopLimit && !hasStop)
    return Failure("INVALID_STOP_PRICE", "stop_price is required", config);
  const std::string direction = c.value("stop_direction", std::string());
  if (stopLimit && direction != "STOP_DIRECTION_STOP_UP" && direction != "STOP_DIRECTION_STOP_DOWN")
    return Failure("UNSUPPORTED_ORDER_CONFIGURATION",
                   "stop_direction must be STOP_DIRECTION_STOP_UP or STOP_DIRECTION_STOP_DOWN",
                   config);
  // Zero stands for an order without an end time, and ExpireOrders skips such orders.
  double endTime = 0;
  // The length test comes first because key.size() - 4 would wrap around for a shorter key.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, "_gtd") == 0) {
    if (!c.contains("end_time"))
      return Failure("GTD_ORDERS_MUST_HAVE_END_TIME", "end_time is required", config);
    if (!ParseRfc3339(c["end_time"].get<std::string>(), endTime))
      return ProtoError("invalid google.protobuf.Timestamp value for end_time");
    // An end time equal to the current time already counts as past.
    if (endTime <= EpochSeconds())
      return Failure("END_TIME_IS_IN_THE_PAST", "end_time is in the past", config);
  }

  // The same order in the Exchange dialect, for the shared book.
  TJson order = {{"product_id", p.Id}, {"side", side == "BUY" ? "buy" : "sell"}};
  if (market) {
    order["type"] = "market";
    if (hasBase)
      order["size"] = base.Text(10);
    else
      order["funds"] = quote.Text(10);
  } else {
    order["type"] = "limit";
    order["price"] = limit.Text(10);
    order["size"] = base.Text(10);
    // A "_gtd" order goes to the book as GTC. Its end time is kept in FPending and then in
    // FOrders, and ExpireOrders cancels the order when that time comes.
    order["time_in_force"] = key == "limit_limit_fok" ? "FOK"
                             : key == "sor_limit_ioc" ? "IOC"
                                                      : "GTC";
    order["post_only"] = c.value("post_only", false);
    if (stopLimit) {
      // Up: triggers once the price reaches the stop from below; down: from above.
      order["stop"] = direction == "STOP_DIRECTION_STOP_UP" ? "entry" : "loss";
      order["stop_price"] = stop.Text(10);
    }
  }

  if (aPreview) {
    // A market order is estimated at the product's current price, a limit or stop-limit order at
    // its own limit.
    const TDec price = market ? p.Price : limit;
    TDec size = base, value;
    // A quote amount is turned into a base size rounded down to the increment: 100 at a price of
    // 30 with increment 0.01 gives 3.33, worth 99.90. The price test avoids a division by zero.
    if (!hasBase && price.U > 0)
      size = Div(quote, price).FloorTo(p.BaseIncrement);
    // When the product does not fit in a TDec, the fee is left at zero and the preview reports
    // insufficient funds.
    const bool fits = CheckedMul(size, price, value);
    const TDec fee = fits ? Mul(value, FFeeRate) : TDec{};
    const std::string currency = side == "BUY" ? p.Quote : p.Base;
    TDec available;
    for (const TJson &a : TJson::parse(FExchange.AccountsJson()))
      if (a["currency"] == currency)
        TDec::Parse(a["available"], available);
    // A buy spends quote currency and must cover the fee too; a sell spends base currency, and its
    // fee comes out of the proceeds. With value 100 and fee 0.60, a buy needs 100.60 and its total
    // is 100.60, while a sell's total is 99.40.
    const TDec need = side == "BUY" ? value + fee : size;
    TJson errs = TJson::array();
    if (!fits || available < need)
      errs.push_back("PREVIEW_INSUFFICIENT_FUND");
    const int qd = TExchange::Decimals(p.QuoteIncrement);
    TReply r = AtJson(200, {{"order_total", (side == "BUY" ? value + fee : value - fee).Text(qd)},
                            {"commission_total", fee.Text(qd)},
                            {"errs", errs},
                            {"warning", TJson::array()},
                            {"quote_size", value.Text(qd)},
                            {"base_size", size.Text(TExchange::Decimals(p.BaseIncrement))},
                            {"best_bid", p.BestBid.Text(qd)},
                            {"best_ask", p.BestAsk.Text(qd)},
                            {"is_max", false},
                            {"slippage", "0"},
                            {"preview_id", NewUuid()}});
    r.Info = {{"preview", errs.empty() ? "ok" : "refused"}};
    return r;
  }

  // The book emits the order's first feed messages while placing it, before its id is known
  // here; they adopt this pending information.
  FPending.emplace();
  FPending->ClientOrderId = body.value("client_order_id", std::string());
  FPending->Configuration = config;
  FPending->EndTime = endTime;
  // An order sent without a client id gets a generated one, which the reply and later views then
  // show.
  if (FPending->ClientOrderId.empty())
    FPending->ClientOrderId = NewUuid();
  // UserOrder may run during this call and move the pending information into FOrders under the new
  // id.
  TReply placed = FExchange.PlaceOrder(order.dump());
  // Moving from an optional leaves it engaged, so the reset on the next line is needed; otherwise
  // a later message about an unknown order would adopt this one's information. If UserOrder has
  // already adopted it, info is empty.
  std::optional<TAtOrderInfo> info = std::move(FPending);
  FPending.reset();
  if (placed.Status != 200) {
    const std::string message = placed.Info.value("error", std::string());
    // The book's refusals are told apart by their message text, this one by the exact wording and
    // the next by the words "too small". Rewording them in the book turns both into
    // INVALID_REQUEST.
    if (message == "Insufficient funds")
      return Failure("INSUFFICIENT_FUND", "Insufficient balance in source account", config);
    if (message.find("too small") != std::string::npos)
      return Failure(hasBase ? "INVALID_BASE_SIZE_TOO_SMALL" : "INVALID_QUOTE_SIZE_TOO_SMALL",
                     message, config);
    return Failure("INVALID_REQUEST", message, config);
  }
  const TJson accepted = TJson::parse(placed.Body);
  const std::string id = accepted["id"];
  // The book can answer 200 and still have rejected the order, so the status inside the body is
  // tested as well.
  if (accepted["status"] == "rejected")
    return Failure("INVALID_LIMIT_PRICE_POST_ONLY",
                   "the post-only limit price would take liquidity", config);
  // Covers an order for which no feed message adopted the pending information.
  if (!FOrders.count(id) && info)
    FOrders[id] = *info;
  // OrderView shows an open order as PENDING until this moment; a PendingMs of 1500 means 1.5
  // seconds from now. The book itself is not held back.
  if (PendingMs > 0 && FOrders.count(id))
    FOrders[id].PendingUntil = EpochSeconds() + PendingMs / 1000.0;
  const TAtOrderInfo &stored = FOrders[id];
  TReply r = AtJson(200, {{"success", true},
                          {"failure_reason", "UNKNOWN_FAILURE_REASON"},
                          {"order_id", id},
                          {"success_response",
                           {{"order_id", id},
                            {"product_id", p.Id},
                            {"side", side},
                            {"client_order_id", stored.ClientOrderId}}},
                          {"order_configuration", config}});
  r.Info = {{"order", "accepted"},
            {"id", id},
            {"configuration", key},
            {"side", side},
            {"product_id", p.Id}};
  for (const char *amount : {"base_size", "quote_size"}) // as they came, for the records
    if (c.contains(amount))
      r.Info[amount] = c[amount];
  return r;
}

// ---------------------------------------------------------------------------------------------

TJson TAdvancedApi::OrderView(const TJson &o) const {
  // Combines the book's own record of an order with what FOrders remembers about it. An order
  // without an entry there has its configuration and client id derived from the book's fields.
  const std::string id = o["id"];
  auto info = FOrders.find(id);
  const std::string state = o.value("status", std::string());
  const std::string type = o.value("type", std::string());
  const std::string tif = o.value("time_in_force", std::string("GTC"));
  const bool stop = o.contains("stop");
  // The cases are tried in order. Anything not pending, open, active or rejected is treated as
  // finished, and a fill takes precedence over the Expired mark, so a filled order never shows as
  // EXPIRED.
  std::string status = state == "pending"                                  ? "PENDING"
                       : state == "open"                                   ? "OPEN"
                       : state == "active"                                 ? "OPEN"
                       : state == "rejected"                               ? "FAILED"
                       : o.value("done_reason", std::string()) == "filled" ? "FILLED"
                       : info != FOrders.end() && info->second.Expired     ? "EXPIRED"
                                                                           : "CANCELLED";
  // Held for a while as the exchange holds an order it has taken but not yet booked.
  if (status == "OPEN" && info != FOrders.end() && info->second.PendingUntil > EpochSeconds())
    status = "PENDING";
  TJson config;
  // The stored configuration is preferred because the book's record cannot tell a "_gtd" order
  // from a "_gtc" one: both were placed as GTC.
  if (info != FOrders.end()) {
    config = info->second.Configuration;
  } else if (type == "market") {
    config = o.contains("size")
                 ? TJson{{"market_market_ioc", {{"base_size", o["size"]}}}}
                 : TJson{{"market_market_ioc", {{"quote_size", o["specified_funds"]}}}};
  } else if (stop) {
    config = {{"stop_limit_stop_limit_gtc",
               {{"base_size", o["size"]},
                {"limit_price", o["price"]},
                {"stop_price", o["stop_price"]},
                {"stop_direction",
                 o["stop"] == "entry" ? "STOP_DIRECTION_STOP_UP" : "STOP_DIRECTION_STOP_DOWN"}}}};
  } else {
    const char *k = tif == "IOC"   ? "sor_limit_ioc"
                    : tif == "FOK" ? "limit_limit_fok"
                    : tif == "GTT" ? "limit_limit_gtd"
                                   : "limit_limit_gtc";
    config = {{k, {{"base_size", o["size"]}, {"limit_price", o["price"]}}}};
    // "post_only" is added just to the two kinds whose field sets in Kinds allow it.
    if (tif == "GTC" || tif == "GTT")
      config[k]["post_only"] = o.value("post_only", false);
    if (tif == "GTT")
      config[k]["end_time"] = o.value("expire_time", std::string());
  }
  // Taken from the configuration's name, since the book reports GTC for these orders. This needs a
  // configuration with at least one member.
  const bool gtd = config.begin().key().find("_gtd") != std::string::npos;
  const TDec filled = DecOf(o, "filled_size"), value = DecOf(o, "executed_value");
  const TDec size = DecOf(o, "size");
  // Nothing filled gives an average of zero instead of a division by zero. A filled size of 0.5
  // worth 15000 gives 30000.
  const TDec average = filled.U > 0 ? Div(value, filled) : TDec{};
  // 0.25 filled out of a size of 1 gives 25.00. Without a size, as for an order placed by funds,
  // there is nothing to divide by, so the result is 100 once filled and 0 before.
  const TDec percent = size.U > 0 ? Div(Mul(filled, TDec::FromInt(100)), size)
                                  : TDec::FromInt(status == "FILLED" ? 100 : 0);
  return {{"order_id", id},
          {"product_id", o["product_id"]},
          {"user_id", ""},
          {"order_configuration", config},
          {"side", Upper(o.value("side", std::string()))},
          {"client_order_id", info != FOrders.end() ? info->second.ClientOrderId
                                                    : o.value("client_oid", std::string())},
          {"status", status},
          {"time_in_force", type == "market" || tif == "IOC" ? "IMMEDIATE_OR_CANCEL"
                            : tif == "FOK"                   ? "FILL_OR_KILL"
                            : gtd || tif == "GTT"            ? "GOOD_UNTIL_DATE_TIME"
                                                             : "GOOD_UNTIL_CANCELLED"},
          {"created_time", o["created_at"]},
          {"completion_percentage", percent.Text(2)},
          {"filled_size", filled.Text(8)},
          {"average_filled_price", average.Text(8)},
          {"fee", ""},
          {"number_of_fills", filled.U > 0 ? "1" : "0"},
          {"filled_value", value.Text(8)},
          {"pending_cancel", false},
          {"size_in_quote", o.contains("funds")},
          {"total_fees", DecOf(o, "fill_fees").Text(8)},
          {"size_inclusive_of_fees", false},
          {"total_value_after_fees",
           (o["side"] == "buy" ? value + DecOf(o, "fill_fees") : value - DecOf(o, "fill_fees"))
               .Text(8)},
          {"trigger_status", !stop               ? "INVALID_ORDER_TYPE"
                             : state == "active" ? "STOP_PENDING"
                                                 : "STOP_TRIGGERED"},
          {"order_type", stop ? "STOP_LIMIT" : Upper(type)},
          {"reject_reason", o.value("reject_reason", std::string())},
          {"settled", o.value("settled", false)},
          {"product_type", "SPOT"},
          {"reject_message", ""},
          {"cancel_message", ""},
          {"order_placement_source", "RETAIL_ADVANCED"},
          {"outstanding_hold_amount", "0"},
          {"is_liquidation", false},
          {"last_fill_time", o.contains("done_at") && filled.U > 0 ? o["done_at"] : TJson()},
          {"edit_history", TJson::array()}};
}

// The book's current record comes first. If the book no longer has the order, the last view saved
// by UserOrder answers, which keeps cancelled and expired orders visible. Nothing is returned for
// an id unknown to both.
std::optional<TJson> TAdvancedApi::FindOrder(const std::string &aId) {
  if (aId.empty() || aId.rfind("client:", 0) == 0) // the book's own way to look up client ids
    return std::nullopt;
  const TReply r = FExchange.GetOrder(aId);
  if (r.Status == 200)
    return OrderView(TJson::parse(r.Body));
  auto info = FOrders.find(aId);
  if (info != FOrders.end() && !info->second.Gone.is_null())
    return info->second.Gone;
  return std::nullopt;
}

TReply TAdvancedApi::GetOrder(const std::string &aId) {
  if (auto view = FindOrder(aId))
    return AtJson(200, {{"order", *view}});
  return AtError(404, "NOT_FOUND", "order with this orderID was not found");
}

TReply TAdvancedApi::BatchCancel(const std::string &aBody) {
  TJson body;
  if (auto refused = ReadProtoBody(aBody, body))
    return *refused;
  if (!body.contains("order_ids") || !body["order_ids"].is_array())
    return ProtoError("order_ids must be an array of strings");
  // A refused batch (control command) cancels none of its orders, as the exchange says.
  const bool refused = FExchange.CancelRefused();
  // Each id gets its own result, in the order sent, and the reply is 200 even when every cancel
  // fails.
  TJson results = TJson::array();
  for (const TJson &item : body["order_ids"]) {
    if (!item.is_string())
      return ProtoError("order_ids must be an array of strings");
    const std::string id = item;
    const auto view = FindOrder(id);
    // This value doubles as the mark of success: if no branch below replaces it, the cancel went
    // through. The book is asked to cancel only when the order is still OPEN or PENDING and the
    // batch is not refused. An order already cancelled, expired or failed gets
    // DUPLICATE_CANCEL_REQUEST.
    std::string reason = "UNKNOWN_CANCEL_FAILURE_REASON";
    if (!view)
      reason = "UNKNOWN_CANCEL_ORDER";
    else if ((*view)["status"] == "FILLED")
      reason = "ORDER_IS_FULLY_FILLED";
    else if ((*view)["status"] != "OPEN" && (*view)["status"] != "PENDING")
      reason = "DUPLICATE_CANCEL_REQUEST";
    else if (refused || FExchange.CancelOrder(id).Status != 200)
      reason = "COMMANDER_REJECTED_CANCEL_ORDER";
    const bool ok = reason == "UNKNOWN_CANCEL_FAILURE_REASON";
    results.push_back({{"success", ok}, {"failure_reason", reason}, {"order_id", id}});
  }
  TReply r = AtJson(200, {{"results", results}});
  r.Info = {{"cancel", results}};
  return r;
}

// Nothing is remembered between pages: the cursor is simply the number of matching orders to skip,
// and each call rebuilds, sorts and filters the whole list.
TReply TAdvancedApi::ListOrders(const TQuery &aQuery) {
  static const std::set<std::string> statuses = {
      "OPEN",    "FILLED", "CANCELLED",     "EXPIRED",     "FAILED",
      "PENDING", "QUEUED", "CANCEL_QUEUED", "EDIT_QUEUED", "UNKNOWN_ORDER_STATUS"};
  const auto wantedStatus = QueryValues(aQuery, "order_status");
  for (const std::string &s : wantedStatus)
    if (!statuses.count(s))
      return AtError(400, "INVALID_ARGUMENT", "invalid order_status " + s);
  auto products = QueryValues(aQuery, "product_ids");
  for (const std::string &legacy : QueryValues(aQuery, "product_id"))
    products.push_back(legacy);
  for (const std::string &id : products)
    if (!FExchange.FindProduct(id))
      return AtError(400, "INVALID_ARGUMENT", "valid product_id is required");
  const auto ids = QueryValues(aQuery, "order_ids");
  const auto sides = QueryValues(aQuery, "order_side");
  size_t limit = 1000, start = 0;
  for (const auto &[name, value] : aQuery)
    if ((name == "limit" || name == "cursor") && !value.empty()) {
      // Signs and spaces are refused because stoul would accept them, and eight digits at most
      // keep the number within its range.
      if (value.size() > 8 || value.find_first_not_of("0123456789") != std::string::npos)
        return AtError(400, "INVALID_ARGUMENT", "invalid " + name);
      (name == "limit" ? limit : start) = std::stoul(value);
    }
  // A limit of zero falls back to the default. Taken literally, it would give empty pages that
  // claim there is more, with a cursor that never advances.
  if (limit == 0)
    limit = 1000;

  std::vector<TJson> all;
  // Keeps an order that is still in the book from being listed a second time from its saved view.
  std::set<std::string> inBook;
  for (const TJson &o : TJson::parse(FExchange.ListOrders({"all"}, "").Body)) {
    inBook.insert(o["id"].get<std::string>());
    all.push_back(OrderView(o));
  }
  for (const auto &[id, info] : FOrders)
    if (!inBook.count(id) && !info.Gone.is_null())
      all.push_back(info.Gone);
  // Newest first. The timestamps are compared as text, which follows time as long as they share
  // one format. Orders with equal times stay in the sequence in which they were collected.
  std::stable_sort(all.begin(), all.end(), [](const TJson &a, const TJson &b) {
    return a["created_time"].get<std::string>() > b["created_time"].get<std::string>();
  });
  // An empty filter lets every order through.
  auto in = [](const std::vector<std::string> &aSet, const TJson &aValue) {
    return aSet.empty() ||
           std::find(aSet.begin(), aSet.end(), aValue.get<std::string>()) != aSet.end();
  };
  TJson page = TJson::array();
  size_t matched = 0;
  bool more = false;
  for (const TJson &v : all) {
    if (!in(wantedStatus, v["status"]) || !in(products, v["product_id"]) ||
        !in(ids, v["order_id"]) || !in(sides, v["side"]))
      continue;
    // Counts every match, including the ones skipped. With five matches, limit 2 and cursor 2, two
    // are skipped and two returned; the fifth finds the page full, so has_next is true and the
    // next cursor is "4".
    if (matched++ < start)
      continue;
    if (page.size() == limit) {
      more = true;
      break;
    }
    page.push_back(v);
  }
  return AtJson(200, {{"orders", page},
                      {"sequence", "0"},
                      {"has_next", more},
                      {"cursor", more ? std::to_string(start + page.size()) : ""}});
}

TReply TAdvancedApi::ListFills(const TQuery &aQuery) {
  auto ids = QueryValues(aQuery, "order_ids");
  for (const std::string &legacy : QueryValues(aQuery, "order_id"))
    ids.push_back(legacy);
  auto products = QueryValues(aQuery, "product_ids");
  for (const std::string &legacy : QueryValues(aQuery, "product_id"))
    products.push_back(legacy);
  std::vector<TJson> fills;
  // Fills are asked for one product at a time, so the product filter also saves the requests for
  // unwanted products.
  for (const TProduct &p : FExchange.Products()) {
    if (!products.empty() && std::find(products.begin(), products.end(), p.Id) == products.end())
      continue;
    for (const TJson &f : TJson::parse(FExchange.ListFills("", p.Id).Body)) {
      if (!ids.empty() && std::find(ids.begin(), ids.end(), f["order_id"]) == ids.end())
        continue;
      const std::string tradeId = std::to_string(f["trade_id"].get<int64_t>());
      // The trade id alone would not tell apart two orders that met in the same trade, so the
      // entry id adds the order id: trade 42 of order "abc" becomes "42-abc".
      fills.push_back({{"entry_id", tradeId + "-" + f["order_id"].get<std::string>()},
                       {"trade_id", tradeId},
                       {"order_id", f["order_id"]},
                       {"trade_time", f["created_at"]},
                       {"trade_type", "FILL"},
                       {"price", f["price"]},
                       {"size", f["size"]},
                       {"commission", f["fee"]},
                       {"product_id", f["product_id"]},
                       {"sequence_timestamp", f["created_at"]},
                       {"liquidity_indicator", f["liquidity"] == "M" ? "MAKER" : "TAKER"},
                       {"size_in_quote", false},
                       {"user_id", f["user_id"]},
                       {"side", Upper(f["side"])},
                       {"retail_portfolio_id", f["profile_id"]}});
    }
  }
  // The fills were gathered product by product, so they have to be sorted to run newest first
  // across products.
  std::stable_sort(fills.begin(), fills.end(), [](const TJson &a, const TJson &b) {
    return a["trade_time"].get<std::string>() > b["trade_time"].get<std::string>();
  });
  return AtJson(200, {{"fills", fills}, {"cursor", ""}});
}

// ---------------------------------------------------------------------------------------------

std::optional<TJson> TAdvancedApi::UserOrder(const TJson &aMessage) {
  const std::string type = aMessage.value("type", std::string());
  const std::string id = aMessage.value("order_id", std::string());
  // The first message with an id not yet in FOrders belongs to the order being placed. This comes
  // before the type test, so a message that produces no view can still hand over the pending
  // information. Messages about orders already in FOrders leave it alone.
  if (FPending && !FOrders.count(id)) {
    FOrders[id] = *FPending;
    FPending.reset();
  }
  if (type != "open" && type != "activate" && type != "done")
    return std::nullopt;
  const TReply r = FExchange.GetOrder(id);
  if (r.Status != 200)
    return std::nullopt;
  TJson view = OrderView(TJson::parse(r.Body));
  // At this point the book may still show the order in its earlier state, so the final status is
  // written into the view. The view is then saved in Gone, from which FindOrder and ListOrders
  // answer later.
  if (type == "done" && view["status"] != "FILLED" && view["status"] != "FAILED") {
    // The book announces a cancel before it forgets the order.
    view["status"] = FOrders.count(id) && FOrders[id].Expired ? "EXPIRED" : "CANCELLED";
    FOrders[id].Gone = view;
    if (FOrders[id].ClientOrderId.empty())
      FOrders[id].ClientOrderId = view["client_order_id"];
    // OrderView takes the first member of a stored configuration, so an entry created here must
    // not be left without one.
    if (FOrders[id].Configuration.is_null())
      FOrders[id].Configuration = view["order_configuration"];
  }
  return view;
}

// An empty product list means all products. Active orders, the stops not yet triggered, are
// included because clients see them as OPEN.
std::vector<TJson> TAdvancedApi::OpenUserOrders(const std::vector<std::string> &aProducts) {
  std::vector<TJson> open;
  for (const TJson &o : TJson::parse(FExchange.ListOrders({"open", "active"}, "").Body)) {
    if (!aProducts.empty() &&
        std::find(aProducts.begin(), aProducts.end(), o["product_id"]) == aProducts.end())
      continue;
    open.push_back(OrderView(o));
  }
  return open;
}

void TAdvancedApi::ExpireOrders() {
  const double now = EpochSeconds();
  std::vector<std::string> due;
  // Orders without an end time, already marked expired or already saved as gone are passed over.
  // The ids are collected first, so no cancel runs while FOrders is being iterated.
  for (const auto &[id, info] : FOrders)
    if (info.EndTime > 0 && info.EndTime <= now && !info.Expired && info.Gone.is_null())
      due.push_back(id);
  for (const std::string &id : due) {
    TAtOrderInfo &info = FOrders[id];
    // Set before the cancel, because UserOrder reads it while the book announces the cancel; set
    // afterwards, the saved view would say CANCELLED instead of EXPIRED.
    info.Expired = true;
    if (FExchange.CancelOrder(id).Status == 200) {
      Log({{"event", "order_done"}, {"id", id}, {"reason", "expired"}});
    } else { // it ended otherwise (filled)
      // Taking the mark back and clearing the end time keeps the order from showing as expired and
      // from being tried again on the next call.
      info.Expired = false;
      info.EndTime = 0;
    }
  }
}

} // namespace qdsim
