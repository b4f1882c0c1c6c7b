// The Advanced Trade dialect: routing, bearer-token check, accounts, products, best bid/ask
// and the server time.

#include "simAdvanced.h"

#include <cmath>

namespace qdsim {

namespace {

// The trailing slash is part of the test in Handles, and the length of this prefix is where
// Dispatch starts to split a path into segments.
const std::string Base = "/api/v3/brokerage/";

std::string Text(TDec aValue, TDec aIncrement) {
  return aValue.Text(TExchange::Decimals(aIncrement));
}

} // namespace

TReply AtJson(int aStatus, const TJson &aBody) {
  TReply r;
  r.Status = aStatus;
  r.Body = aBody.dump();
  return r;
}

// The message appears under both "error_details" and "message", and once more in Info beside the
// body.
TReply AtError(int aStatus, const std::string &aError, const std::string &aMessage) {
  TReply r =
      AtJson(aStatus, {{"error", aError}, {"error_details", aMessage}, {"message", aMessage}});
  r.Info["error"] = aMessage;
  return r;
}

// A query parameter is read, as the gateway reads it, under the field's proto name
// ("order_status") and under its lowerCamelCase JSON name ("orderStatus").
std::vector<std::string> QueryValues(const TQuery &aQuery, const std::string &aName) {
  // Builds the second spelling: an underscore is dropped and the character after it is raised, so
  // "product_ids" becomes "productIds". A name without underscores comes out unchanged and still
  // matches each parameter only once.
  std::string jsonName;
  bool upper = false;
  for (char c : aName) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values, which a plain char above 127 can have, hence the
    // cast to unsigned char.
    jsonName += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  std::vector<std::string> values;
  // Repeated parameters are all kept, in the order they came. Empty values are skipped, so
  // "product_ids=" counts as not given.
  for (const auto &[name, value] : aQuery)
    if ((name == aName || name == jsonName) && !value.empty())
      values.push_back(value);
  return values;
}

TAdvancedApi::TAdvancedApi(const TConfig &aConfig, TExchange &aExchange, const TCdpKey &aKey)
    : FConfig(aConfig), FExchange(aExchange), FKey(aKey) {
  TDec::Parse(aConfig.FeeRate, FFeeRate);
  PendingMs = aConfig.AtPendingMs;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. The
// bare prefix without its final slash is not taken.
bool TAdvancedApi::Handles(const std::string &aTarget) {
  return aTarget.rfind(Base, 0) == 0;
}

TReply TAdvancedApi::Route(const TRestRequest &aRequest, TJson &aLog) {
  aLog["dialect"] = "advanced";
  // Whatever a request holds must not end the exchange: a fault here becomes a 500.
  try {
    return Dispatch(aRequest, aLog);
  } catch (const std::exception &e) {
    // The detail goes to the log only. The reply uses fixed text, so it can be built even when the
    // fault came from bytes in the request, such as an id that is not valid UTF-8 and makes dump()
    // throw. What Dispatch had already logged stays in aLog.
    aLog["exception"] = e.what();
    return AtError(500, "INTERNAL", "internal error");
  }
}

TReply TAdvancedApi::Dispatch(const TRestRequest &aRequest, TJson &aLog) {
  const std::string &target = aRequest.Target;
  const size_t q = target.find('?');
  // Without a '?' q is npos, and substr then takes the whole target as the path.
  const std::string path = target.substr(0, q);
  const TQuery query = ParseQuery(q == std::string::npos ? "" : target.substr(q + 1));
  const std::vector<std::string> parts = PathSegments(path, Base.size());
  const std::string &method = aRequest.Method;
  const size_t n = parts.size();
  // Tests the method, the exact number of segments and then each segment, where "*" stands for any
  // single one. {"accounts", "*"} takes accounts/abc but neither accounts nor accounts/abc/x, so
  // parts[1] can be read after a match.
  auto is = [&](const char *aMethod, std::initializer_list<const char *> aParts) {
    if (method != aMethod || n != aParts.size())
      return false;
    size_t i = 0;
    for (const char *p : aParts) {
      if (*p != '*' && parts[i] != p)
        return false;
      ++i;
    }
    return true;
  };

  // Public: the server time and the market/ copies of product data need no token.
  if (is("GET", {"time"})) {
    aLog["auth"] = "public";
    const double now = EpochSeconds();
    return AtJson(200, {{"iso", IsoTime()},
                        {"epochSeconds", std::to_string(static_cast<int64_t>(now))},
                        {"epochMillis", std::to_string(static_cast<int64_t>(now * 1000))}});
  }
  // A GET below market/ is answered here in any case: an unknown path there gets 404 without a
  // token, never 401. Other methods fall through to the token check.
  if (n >= 2 && parts[0] == "market" && method == "GET") {
    aLog["auth"] = "public";
    if (n == 2 && parts[1] == "products")
      return Products();
    if (n == 3 && parts[1] == "products")
      return Product(parts[2]);
    return AtError(404, "NOT_FOUND", "Not Found");
  }

  // Everything else is private: "Authorization: Bearer <jwt>" whose uri names this request.
  auto header = aRequest.Headers.find("authorization");
  // Starts out as a refusal. Only a Verify call that returns no reason clears it, so a missing
  // header or another scheme ends in the 401 below.
  std::optional<std::string> failure = "no bearer token";
  if (header != aRequest.Headers.end() && header->second.rfind("Bearer ", 0) == 0) {
    auto host = aRequest.Headers.find("host");
    // The expected uri is the method, a blank, the host and the path, for example "GET
    // localhost/api/v3/brokerage/accounts". The query string is left out, so one token fits
    // different queries on the same path. Without a Host header that piece is empty.
    const std::string uri =
        method + " " + (host == aRequest.Headers.end() ? std::string() : host->second) + path;
    // Seven is the length of "Bearer ", blank included.
    failure = FKey.Verify(header->second.substr(7), &uri);
  }
  if (failure) {
    // The reason is written to the log only; the client sees a plain text body, not the JSON that
    // AtError makes.
    aLog["auth"] = *failure;
    TReply r;
    r.Status = 401;
    r.Body = "Unauthorized";
    r.ContentType = "text/plain; charset=utf-8";
    return r;
  }
  aLog["auth"] = "ok";

  if (is("GET", {"accounts"}))
    return Accounts(query);
  if (is("GET", {"accounts", "*"}))
    return Account(parts[1]);
  if (is("GET", {"products"}))
    return Products();
  if (is("GET", {"products", "*"}))
    return Product(parts[1]);
  if (is("GET", {"best_bid_ask"}))
    return BestBidAsk(query);
  if (is("GET", {"portfolios"}))
    return Portfolios();
  if (is("GET", {"portfolios", "*"}))
    return Portfolio(parts[1]);
  if (is("POST", {"orders"}))
    return CreateOrder(aRequest.Body, false);
  if (is("POST", {"orders", "preview"}))
    return CreateOrder(aRequest.Body, true);
  if (is("POST", {"orders", "batch_cancel"}))
    return BatchCancel(aRequest.Body);
  if (is("GET", {"orders", "historical", "batch"}))
    return ListOrders(query);
  if (is("GET", {"orders", "historical", "fills"}))
    return ListFills(query);
  // Must stay below the "batch" and "fills" routes: its wildcard matches those words too and would
  // look them up as order ids.
  if (is("GET", {"orders", "historical", "*"}))
    return GetOrder(parts[2]);
  return AtError(404, "NOT_FOUND", "Not Found");
}

// ---------------------------------------------------------------------------------------------

TReply TAdvancedApi::Accounts(const TQuery &aQuery) {
  // Builds the list from the exchange's own JSON, whose amounts are strings that are parsed again
  // and written with fewer digits. Paging is by position: the cursor is the index of the next
  // account as decimal text.
  const TJson all = TJson::parse(FExchange.AccountsJson());
  size_t limit = 49;
  size_t start = 0;
  for (const auto &[name, value] : aQuery) {
    // At most eight digits pass, which keeps stoul within range. Signs, blanks and an empty value
    // are refused, so "limit=-1" is an error and not a huge number.
    const bool digits = !value.empty() && value.size() < 9 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    // Other parameters are ignored. When a name is repeated the last value counts.
    if (name == "limit" || name == "cursor") {
      if (!digits)
        return AtError(400, "INVALID_ARGUMENT", "invalid " + name);
      (name == "limit" ? limit : start) = std::stoul(value);
    }
  }
  // A limit of 0 would give an empty page whose cursor never moves on, so a client following it
  // would loop for ever.
  if (limit < 1 || limit > 250)
    return AtError(400, "INVALID_ARGUMENT", "limit must be between 1 and 250");
  TJson list = TJson::array();
  // A cursor beyond the end is no error: the page is empty and has_next is false.
  for (size_t i = start; i < all.size() && list.size() < limit; ++i) {
    const TJson &a = all[i];
    const std::string currency = a["currency"];
    TDec available, hold;
    TDec::Parse(a["available"], available);
    TDec::Parse(a["hold"], hold);
    const int decimals = currency == "USD" ? 2 : 8;
    list.push_back(
        {{"uuid", a["id"]},
         {"name", currency + " Wallet"},
         {"currency", currency},
         {"available_balance", {{"value", available.Text(decimals)}, {"currency", currency}}},
         {"default", true},
         {"active", true},
         {"created_at", "2024-01-01T00:00:00Z"},
         {"updated_at", IsoTime()},
         {"deleted_at", nullptr},
         {"type", currency == "USD" ? "ACCOUNT_TYPE_FIAT" : "ACCOUNT_TYPE_CRYPTO"},
         {"ready", true},
         {"hold", {{"value", hold.Text(decimals)}, {"currency", currency}}},
         {"retail_portfolio_id", a["profile_id"]}});
  }
  // Counts what was really added, not the limit. With six accounts and a limit of 4 the first page
  // gives cursor "4"; the second holds two, next becomes 6, has_next is false and the cursor is
  // empty.
  const size_t next = start + list.size();
  const bool more = next < all.size();
  return AtJson(200, {{"accounts", list},
                      {"has_next", more},
                      {"cursor", more ? std::to_string(next) : ""},
                      {"size", list.size()}});
}

// Searches the output of Accounts, so the single view and the list cannot differ in form. The
// limit of 250 is the highest that Accounts accepts.
TReply TAdvancedApi::Account(const std::string &aId) {
  // One page holds every account the simulator has.
  const TJson page = TJson::parse(Accounts({{"limit", "250"}}).Body);
  for (const TJson &a : page["accounts"])
    if (a["uuid"] == aId)
      return AtJson(200, {{"account", a}});
  return AtError(404, "NOT_FOUND", "account not found");
}

TJson TAdvancedApi::ProductView(const TProduct &p) const {
  // Percent change since the opening price: from 40000 to 43000 it is 3000 * 100 / 40000, shown as
  // "7.50". Multiplying first keeps digits that the division, which rounds down, would lose. An
  // opening price of zero gives 0, because Div must not get a zero divisor.
  const TDec change =
      p.Open24h.U == 0 ? TDec{} : Div(Mul(p.Price - p.Open24h, TDec::FromInt(100)), p.Open24h);
  // The two alias members point in opposite directions: for BTC-USDC "alias" is BTC-USD, while for
  // BTC-USD "alias_to" lists BTC-USDC. The smallest base size is one base increment, and
  // "trading_disabled" follows from any status other than "online".
  return {{"product_id", p.Id},
          {"price", Text(p.Price, p.QuoteIncrement)},
          {"price_percentage_change_24h", change.Text(2)},
          {"volume_24h", p.Volume24h.Text(8)},
          {"volume_percentage_change_24h", "0"},
          {"base_increment", Text(p.BaseIncrement, p.BaseIncrement)},
          {"quote_increment", Text(p.QuoteIncrement, p.QuoteIncrement)},
          {"quote_min_size", Text(p.MinMarketFunds, p.MinMarketFunds)},
          {"quote_max_size", "150000000"},
          {"base_min_size", Text(p.BaseIncrement, p.BaseIncrement)},
          {"base_max_size", "3400"},
          {"base_name", p.Base},
          {"quote_name", p.Quote},
          {"watched", false},
          {"is_disabled", false},
          {"new", false},
          {"status", p.Status},
          {"cancel_only", false},
          {"limit_only", false},
          {"post_only", false},
          {"trading_disabled", p.Status != "online"},
          {"auction_mode", false},
          {"product_type", "SPOT"},
          {"quote_currency_id", p.Quote},
          {"base_currency_id", p.Base},
          {"mid_market_price", ""},
          {"alias", p.AliasOf},
          {"alias_to", FExchange.AliasesOf(p.Id)},
          {"base_display_symbol", p.Base},
          {"quote_display_symbol", p.Quote},
          {"view_only", false},
          {"price_increment", Text(p.QuoteIncrement, p.QuoteIncrement)},
          {"display_name", p.Id},
          {"product_venue", "CBE"}};
}

TReply TAdvancedApi::Product(const std::string &aId) {
  const TProduct *p = FExchange.FindProduct(aId);
  if (!p)
    return AtError(404, "NOT_FOUND", "ProductID " + aId + " could not be found");
  return AtJson(200, ProductView(*p));
}

TReply TAdvancedApi::Products() {
  TJson list = TJson::array();
  for (const TProduct &p : FExchange.Products())
    list.push_back(ProductView(p));
  return AtJson(200, {{"products", list}, {"num_products", list.size()}});
}

TReply TAdvancedApi::BestBidAsk(const TQuery &aQuery) {
  std::vector<std::string> ids = QueryValues(aQuery, "product_ids");
  // No usable id means all products, including those that are not trading.
  if (ids.empty())
    for (const TProduct &p : FExchange.Products())
      ids.push_back(p.Id);
  TJson books = TJson::array();
  for (const std::string &id : ids) {
    const TProduct *p = FExchange.FindProduct(id);
    // One unknown id refuses the whole request, and the books gathered so far are dropped.
    if (!p)
      return AtError(400, "INVALID_ARGUMENT", "valid product_id is required");
    books.push_back(
        {{"product_id", p->Id},
         {"bids",
          {{{"price", Text(p->BestBid, p->QuoteIncrement)}, {"size", p->BestBidSize.Text(8)}}}},
         {"asks",
          {{{"price", Text(p->BestAsk, p->QuoteIncrement)}, {"size", p->BestAskSize.Text(8)}}}},
         {"time", IsoTime()}});
  }
  return AtJson(200, {{"pricebooks", books}});
}

// ---------------------------------------------------------------------------------------------

namespace {

// Shared by the list and the breakdown, so both describe the one portfolio alike.
TJson PortfolioHead(const std::string &aUuid) {
  return {{"name", "Default"}, {"uuid", aUuid}, {"type", "DEFAULT"}, {"deleted", false}};
}

TJson Money(TDec aValue, const std::string &aCurrency) {
  return {{"value", aValue.Text(2)}, {"currency", aCurrency}};
}

// The breakdown's figures are JSON numbers; the amounts with a currency are strings.
double Number(TDec aValue) {
  return aValue.ToDouble();
}

} // namespace

TReply TAdvancedApi::Portfolios() {
  return AtJson(200, {{"portfolios", TJson::array({PortfolioHead(FExchange.ProfileId())})}});
}

TReply TAdvancedApi::Portfolio(const std::string &aUuid) {
  if (aUuid != FExchange.ProfileId())
    return AtError(404, "NOT_FOUND", "portfolio not found");
  // These start at zero and stay so if there is no USD account; the total is then the crypto value
  // alone.
  TDec cash, cashAvailable, crypto;
  std::string cashAccount;
  for (const TJson &a : TJson::parse(FExchange.AccountsJson()))
    if (a["currency"] == "USD") {
      // The balance includes what open orders hold; the available amount does not.
      TDec::Parse(a["balance"], cash);
      TDec::Parse(a["available"], cashAvailable);
      cashAccount = a["id"];
    }
  // Taken once, so that the total and the rows below are worked out from the same balances and
  // prices.
  const std::vector<TSpotPosition> held = FExchange.SpotPositions();
  for (const TSpotPosition &s : held)
    crypto = crypto + Mul(s.Balance, s.Price);
  const TDec total = cash + crypto;
  // A fraction of the total, not a percentage. At the default starting prices and balances, cash
  // is 100000 of 845000, about 0.118. The test avoids dividing by a zero total.
  auto share = [&](TDec aValue) { return total.U > 0 ? Number(Div(aValue, total)) : 0.0; };
  TJson positions = TJson::array();
  for (const TSpotPosition &s : held) {
    const TDec value = Mul(s.Balance, s.Price);
    // The total figures use the whole balance and the "available" ones the balance less holds,
    // each valued at the last price. Unrealized profit is the current value less the cost basis.
    TJson position = {{"asset", s.Asset},
                      {"account_uuid", s.AccountId},
                      {"total_balance_fiat", Number(value)},
                      {"total_balance_crypto", Number(s.Balance)},
                      {"available_to_trade_fiat", Number(Mul(s.Available, s.Price))},
                      {"allocation", share(value)},
                      {"cost_basis", Money(s.CostBasis, "USD")},
                      {"asset_img_url", ""},
                      {"is_cash", false},
                      {"average_entry_price", Money(s.AverageEntry, "USD")},
                      {"asset_uuid", ""},
                      {"available_to_trade_crypto", Number(s.Available)},
                      {"unrealized_pnl", Number(value - s.CostBasis)},
                      {"available_to_transfer_fiat", Number(Mul(s.Available, s.Price))},
                      {"available_to_transfer_crypto", Number(s.Available)},
                      {"asset_color", ""},
                      {"account_type", "ACCOUNT_TYPE_CRYPTO"}};
    if (s.Balance.U == 0) // nothing held: the exchange leaves the average out
      position.erase("average_entry_price");
    positions.push_back(position);
  }
  // Cash comes last, as a position of its own. A dollar is worth a dollar, so the fiat and crypto
  // figures are equal, the cost basis is the balance and the profit is 0; there is no average
  // entry price.
  positions.push_back({{"asset", "USD"},
                       {"account_uuid", cashAccount},
                       {"total_balance_fiat", Number(cash)},
                       {"total_balance_crypto", Number(cash)},
                       {"available_to_trade_fiat", Number(cashAvailable)},
                       {"allocation", share(cash)},
                       {"cost_basis", Money(cash, "USD")},
                       {"asset_img_url", ""},
                       {"is_cash", true},
                       {"asset_uuid", ""},
                       {"available_to_trade_crypto", Number(cashAvailable)},
                       {"unrealized_pnl", 0},
                       {"available_to_transfer_fiat", Number(cashAvailable)},
                       {"available_to_transfer_crypto", Number(cashAvailable)},
                       {"asset_color", ""},
                       {"account_type", "ACCOUNT_TYPE_FIAT"}});
  TJson balances = {{"total_balance", Money(total, "USD")},
                    {"total_futures_balance", Money(TDec{}, "USD")},
                    {"total_cash_equivalent_balance", Money(cash, "USD")},
                    {"total_crypto_balance", Money(crypto, "USD")},
                    {"futures_unrealized_pnl", Money(TDec{}, "USD")},
                    {"perp_unrealized_pnl", Money(TDec{}, "USD")}};
  return AtJson(200, {{"breakdown",
                       {{"portfolio", PortfolioHead(aUuid)},
                        {"portfolio_balances", balances},
                        {"spot_positions", positions},
                        {"perp_positions", TJson::array()},
                        {"futures_positions", TJson::array()}}}});
}

} // namespace qdsim
