/*
 * Runs a small exchange in memory: products with a simulated market, one user's accounts, and the
 * orders and fills that link them. PlaceOrder checks an order, holds the funds it needs and stores
 * it; Fill later settles it whole, never in part, moves the balances and reports the trade through
 * RecordTrade. Price changes come from WalkStep, SetPrice or a fill, and after each one Match must
 * run so that stops and resting orders see the new price. Products that follow another get its
 * market copied by FollowAliases. The callbacks run in the middle of this work, at times while
 * Match loops over FOrders, so adding or removing orders from them would change the container
 * under that loop.
 */
#include "simExchange.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qdsim {

namespace {

// For amounts written as literals in the code. Order amounts from clients go through Parse in
// PlaceOrder, which tests the result.
TDec D(const char *aText) {
  TDec d;
  TDec::Parse(aText, d);
  return d;
}

// The exchange accepts amounts as JSON strings (what every client sends) or as numbers.
bool AmountMember(const TJson &aBody, const char *aName, std::string &aText) {
  auto it = aBody.find(aName);
  // A JSON null counts as absent, so a required amount is then reported as missing.
  if (it == aBody.end() || it->is_null())
    return false;
  // A value of another type becomes "?", which Parse refuses, so the client reads "Invalid size"
  // and not "size is required". A number is read from its dumped text: 0.5 works, while 1e-7 dumps
  // with an exponent and is refused.
  if (it->is_string())
    aText = it->get<std::string>();
  else if (it->is_number())
    aText = it->dump();
  else
    aText = "?";
  return true;
}

std::string TextMember(const TJson &aBody, const char *aName) {
  // Absent, null and non-string members all give an empty text, which the callers' checks then
  // treat as no valid value.
  auto it = aBody.find(aName);
  if (it == aBody.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

// A rate as a plain decimal: "0.005", "0".
std::string RateText(TDec aRate) {
  // Strips zeros from the end, then a point left bare: "0.0050000000" becomes "0.005" and
  // "0.0000000000" goes by way of "0." to "0". The point stops the first loop, so the zero before
  // it survives.
  std::string text = aRate.Text(10);
  while (text.back() == '0')
    text.pop_back();
  if (text.back() == '.')
    text.pop_back();
  return text;
}

std::string Opposite(const std::string &aSide) {
  return aSide == "buy" ? "sell" : "buy";
}

bool IsUuid(const std::string &aText) {
  if (aText.size() != 36)
    return false;
  // Checks the form only: dashes at the four fixed places and hex digits of either case elsewhere.
  // The version digit is not looked at.
  for (size_t i = 0; i < aText.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? aText[i] != '-' : !std::isxdigit(static_cast<unsigned char>(aText[i])))
      return false;
  }
  return true;
}

} // namespace

TReply ErrorReply(int aStatus, const std::string &aMessage) {
  TReply r;
  r.Status = aStatus;
  r.Body = TJson{{"message", aMessage}}.dump();
  r.Info["error"] = aMessage;
  return r;
}

// Counts the decimals an increment needs by removing trailing zeros from its ten-digit integer
// form: 0.01 is 100000000 units, eight zeros go, and 10 - 8 leaves 2. A whole number such as 1
// gives 0. Zero has no last digit to find and gives 10.
int TExchange::Decimals(TDec aIncrement) {
  int decimals = 10;
  int64_t u = aIncrement.U;
  while (decimals > 0 && u != 0 && u % 10 == 0) {
    u /= 10;
    --decimals;
  }
  return decimals;
}

// Builds the market first and the accounts after it, because the starting cost of each holding
// needs the product prices. A given seed starts the generator in the same state on each run.
TExchange::TExchange(const TConfig &aConfig)
    : FConfig(aConfig), FRng(aConfig.SeedGiven ? aConfig.Seed : std::random_device{}()) {
  TDec::Parse(aConfig.FeeRate, FFeeRate);
  // Makers pay the takers' rate unless a rate of their own is set.
  FMakerFeeRate = FFeeRate;
  if (!aConfig.MakerFeeRate.empty())
    TDec::Parse(aConfig.MakerFeeRate, FMakerFeeRate);
  FProfileId = NewUuid();
  FUserId = NewUuid().substr(0, 24);
  FCurrencies = {{"USD", "United States Dollar", "fiat", D("0.01")},
                 {"BTC", "Bitcoin", "crypto", D("0.00000001")},
                 {"ETH", "Ether", "crypto", D("0.00000001")},
                 {"LTC", "Litecoin", "crypto", D("0.00000001")},
                 {"SOL", "Solana", "crypto", D("0.00000001")},
                 {"USDC", "USD Coin", "crypto", D("0.000001")}};
  struct TSeed {
    const char *Id, *Base, *Quote, *QuoteInc, *BaseInc, *MinFunds, *Price;
  };
  const TSeed seeds[] = {
      {"BTC-USD", "BTC", "USD", "0.01", "0.00000001", "1", "43000.00"},
      {"ETH-USD", "ETH", "USD", "0.01", "0.00000001", "1", "2300.00"},
      {"LTC-USD", "LTC", "USD", "0.01", "0.00000001", "1", "72.00"},
      {"SOL-USD", "SOL", "USD", "0.01", "0.00000001", "1", "98.00"},
      {"ETH-BTC", "ETH", "BTC", "0.00001", "0.00000001", "0.00001", "0.05350"},
      // Follows BTC-USD's market; its public feed is BTC-USD's, as the exchange documents.
      {"BTC-USDC", "BTC", "USDC", "0.01", "0.00000001", "1", "43000.00"},
      // Listed, and not trading.
      {"LTC-BTC", "LTC", "BTC", "0.000001", "0.00000001", "0.000001", "0.001600"},
  };
  for (const TSeed &s : seeds) {
    TProduct p;
    p.Id = s.Id;
    p.Base = s.Base;
    p.Quote = s.Quote;
    p.QuoteIncrement = D(s.QuoteInc);
    p.BaseIncrement = D(s.BaseInc);
    p.MinMarketFunds = D(s.MinFunds);
    p.Price = D(s.Price);
    for (const auto &[id, text] : aConfig.Prices) {
      TDec given;
      // A starting price that does not parse or is not above zero is passed over and the built-in
      // one stays. Others are cut to the price step: 43000.127 becomes 43000.12 for a step of
      // 0.01.
      if (id == p.Id && TDec::Parse(text, given) && given.U > 0)
        p.Price = given.FloorTo(p.QuoteIncrement);
    }
    p.Open24h = p.High24h = p.Low24h = p.Price;
    p.Volume24h = D("1234.56789000");
    p.Volume30d = D("45678.12345678");
    // The narrow book: the ask sits at the last price and the bid one step below. CentreBook
    // replaces both when a spread is configured.
    p.BestBid = p.Price - p.QuoteIncrement;
    p.BestAsk = p.Price;
    CentreBook(p);
    p.BestBidSize = p.BestAskSize = D("0.5");
    p.LastSize = D("0.01");
    p.TradeId = 1000000 + static_cast<int64_t>(FRng() % 1000);
    p.Sequence = 5000000;
    if (p.Id == "BTC-USDC")
      p.AliasOf = "BTC-USD";
    if (p.Id == "LTC-BTC")
      p.Status = "offline";
    FProducts.push_back(p);
  }
  // Needs the complete list, since a product and the one it follows may stand in any order. The
  // copy also carries over a starting price given for the followed product.
  for (const TProduct &p : FProducts)
    if (!p.AliasOf.empty())
      if (TProduct *followed = FindProduct(p.AliasOf))
        FollowAliases(*followed);
  const std::pair<const char *, const char *> balances[] = {{"USD", "100000"}, {"BTC", "10"},
                                                            {"ETH", "100"},    {"LTC", "500"},
                                                            {"SOL", "500"},    {"USDC", "100000"}};
  for (const auto &[currency, amount] : balances)
    FAccounts.push_back(TAccount{NewUuid(), currency, D(amount), TDec{}});
  // The starting holdings count as bought at the starting price.
  for (const TProduct &p : FProducts)
    if (p.Quote == "USD")
      if (const TAccount *a = Account(p.Base))
        FCosts[p.Base] = TCost{a->Balance, Mul(a->Balance, p.Price)};
}

TProduct *TExchange::FindProduct(const std::string &aId) {
  for (TProduct &p : FProducts)
    if (p.Id == aId)
      return &p;
  return nullptr;
}

TAccount *TExchange::Account(const std::string &aCurrency) {
  for (TAccount &a : FAccounts)
    if (a.Currency == aCurrency)
      return &a;
  return nullptr;
}

// Takes an order id or "client:" followed by the client's own id. An empty key finds nothing;
// otherwise a bare "client:" would match the first order that has no client id.
TOrder *TExchange::Find(const std::string &aIdOrClient) {
  const bool byClient = aIdOrClient.rfind("client:", 0) == 0;
  const std::string key = byClient ? aIdOrClient.substr(7) : aIdOrClient;
  for (TOrder &o : FOrders)
    if ((byClient ? o.ClientOid : o.Id) == key && !key.empty())
      return &o;
  return nullptr;
}

void TExchange::Emit(TJson aEvent) {
  if (OnEvent)
    OnEvent(aEvent);
}

// Builds the members common to the user's order messages and then lays aExtra over them.
void TExchange::EmitUser(const char *aType, const TOrder &aOrder, const TJson &aExtra) {
  if (!OnUserMessage)
    return;
  const TProduct *p = FindProduct(aOrder.ProductId);
  TJson j = {{"type", aType},
             {"time", IsoTime()},
             {"product_id", aOrder.ProductId},
             {"sequence", p ? p->Sequence : 0},
             {"order_id", aOrder.Id},
             {"side", aOrder.Side},
             {"user_id", FUserId},
             {"profile_id", FProfileId}};
  // An extra member replaces a common one of the same name. Fill relies on this to send the
  // maker's side in a match instead of the order's own.
  for (auto it = aExtra.begin(); it != aExtra.end(); ++it)
    j[it.key()] = it.value();
  OnUserMessage(j);
}

void TExchange::EmitDone(const TOrder &aOrder, const std::string &aReason) {
  TJson extra = {{"reason", aReason}};
  // Orders given by funds have no size, so they report no remainder. Fill must set FilledSize
  // before calling this, or a filled order would show its full size as remaining.
  if (aOrder.HasSize)
    extra["remaining_size"] = (aOrder.Size - aOrder.FilledSize).Text(8);
  if (aOrder.Type == "limit")
    extra["price"] = aOrder.Price.Text(8);
  EmitUser("done", aOrder, extra);
}

// ---------------------------------------------------------------------------------------------
// Market data

std::string TExchange::ProductJson(const TProduct &p) const {
  TJson j = {{"id", p.Id},
             {"base_currency", p.Base},
             {"quote_currency", p.Quote},
             {"quote_increment", p.QuoteIncrement.Text(Decimals(p.QuoteIncrement))},
             {"base_increment", p.BaseIncrement.Text(Decimals(p.BaseIncrement))},
             {"display_name", p.Base + "/" + p.Quote},
             {"min_market_funds", p.MinMarketFunds.Text(Decimals(p.MinMarketFunds))},
             {"base_max_size", "10000.00000000"},
             {"max_market_funds", "1000000"},
             {"margin_enabled", false},
             {"post_only", false},
             {"limit_only", false},
             {"cancel_only", false},
             {"status", p.Status},
             {"status_message", ""},
             {"trading_disabled", p.Status != "online"},
             {"fx_stablecoin", false},
             {"max_slippage_percentage", "0.03000000"},
             {"auction_mode", false},
             {"high_bid_limit_percentage", ""}};
  return j.dump();
}

std::string TExchange::ProductsJson() const {
  std::string out = "[";
  // ProductJson already returns finished JSON text, so the pieces are only joined with commas.
  for (size_t i = 0; i < FProducts.size(); ++i)
    out += (i ? "," : "") + ProductJson(FProducts[i]);
  return out + "]";
}

std::string TExchange::TickerJson(const TProduct &p) const {
  const int qd = Decimals(p.QuoteIncrement);
  TJson j = {
      {"ask", p.BestAsk.Text(qd)}, {"bid", p.BestBid.Text(qd)}, {"volume", p.Volume24h.Text(8)},
      {"trade_id", p.TradeId},     {"price", p.Price.Text(qd)}, {"size", p.LastSize.Text(8)},
      {"time", IsoTime()},         {"rfq_volume", "0.000000"}};
  return j.dump();
}

std::string TExchange::BookJson(const TProduct &p, int aLevel) {
  const int qd = Decimals(p.QuoteIncrement);
  const int depth = aLevel == 1 ? 1 : 50;
  TJson bids = TJson::array(), asks = TJson::array();
  std::mt19937_64 rng(static_cast<uint64_t>(p.Sequence)); // same book for the same sequence
  // Level 0 shows the product's real best prices and sizes. Deeper levels step away by one price
  // increment each, with random sizes below 0.02.
  for (int i = 0; i < depth; ++i) {
    const TDec step = TDec{p.QuoteIncrement.U * i};
    const TDec bidSize = i == 0 ? p.BestBidSize : TDec{static_cast<int64_t>(rng() % 200000000)};
    const TDec askSize = i == 0 ? p.BestAskSize : TDec{static_cast<int64_t>(rng() % 200000000)};
    // Level 3 lists single orders with an id; the others list a count of 1 to 5 orders in that
    // place. The ids are new on each call, even for an unchanged sequence.
    if (aLevel == 3) {
      bids.push_back({(p.BestBid - step).Text(qd), bidSize.Text(8), NewUuid()});
      asks.push_back({(p.BestAsk + step).Text(qd), askSize.Text(8), NewUuid()});
    } else {
      bids.push_back({(p.BestBid - step).Text(qd), bidSize.Text(8), 1 + rng() % 5});
      asks.push_back({(p.BestAsk + step).Text(qd), askSize.Text(8), 1 + rng() % 5});
    }
  }
  TJson j = {{"bids", bids},          {"asks", asks},       {"sequence", p.Sequence},
             {"auction_mode", false}, {"auction", nullptr}, {"time", IsoTime()}};
  return j.dump();
}

std::string TExchange::CurrenciesJson() const {
  TJson list = TJson::array();
  for (const TCurrency &c : FCurrencies)
    list.push_back({{"id", c.Id},
                    {"name", c.Name},
                    {"min_size", c.MinSize.Text(Decimals(c.MinSize))},
                    {"status", "online"},
                    {"message", ""},
                    {"max_precision", c.MinSize.Text(Decimals(c.MinSize))},
                    {"convertible_to", TJson::array()},
                    {"details", {{"type", c.Type}, {"symbol", c.Type == "fiat" ? "$" : ""}}},
                    {"default_network", ""},
                    {"supported_networks", TJson::array()}});
  return list.dump();
}

std::string TExchange::TimeJson() const {
  // Cuts the fraction of the epoch to whole milliseconds.
  TJson j = {{"iso", IsoTime()}, {"epoch", std::floor(EpochSeconds() * 1000) / 1000}};
  return j.dump();
}

// Available is always worked out as balance less hold and not stored, so the three figures agree.
// TAdvancedApi parses this text for its own account views, so changed member names must be changed
// there too.
std::string TExchange::AccountsJson() const {
  TJson list = TJson::array();
  for (const TAccount &a : FAccounts)
    list.push_back({{"id", a.Id},
                    {"currency", a.Currency},
                    {"balance", a.Balance.Text(16)},
                    {"available", (a.Balance - a.Hold).Text(16)},
                    {"hold", a.Hold.Text(16)},
                    {"profile_id", FProfileId},
                    {"trading_enabled", true}});
  return list.dump();
}

// ---------------------------------------------------------------------------------------------
// Orders

TJson TExchange::OrderJson(const TOrder &o) const {
  TJson j = TJson::object();
  j["id"] = o.Id;
  if (o.Type == "limit")
    j["price"] = o.Price.Text(8);
  if (o.HasSize)
    j["size"] = o.Size.Text(8);
  j["product_id"] = o.ProductId;
  j["profile_id"] = FProfileId;
  j["side"] = o.Side;
  if (o.HasFunds) {
    // "funds" is what is left for the purchase after the taker's fee, "specified_funds" what the
    // client sent: at a rate of 0.005, 100 gives 100 / 1.005 = 99.5024875621.
    j["funds"] = Div(o.Funds, TDec::FromInt(1) + FFeeRate).Text(16);
    j["specified_funds"] = o.Funds.Text(16);
  }
  j["type"] = o.Type;
  if (o.Type == "limit") {
    j["time_in_force"] = o.TimeInForce;
    if (o.TimeInForce == "GTT")
      j["expire_time"] = o.CancelAfter;
  }
  j["post_only"] = o.PostOnly;
  if (!o.ClientOid.empty())
    j["client_oid"] = o.ClientOid;
  j["created_at"] = o.CreatedAt;
  if (!o.DoneAt.empty()) {
    j["done_at"] = o.DoneAt;
    j["done_reason"] = o.DoneReason;
  }
  if (!o.RejectReason.empty())
    j["reject_reason"] = o.RejectReason;
  j["fill_fees"] = o.FillFees.Text(16);
  j["filled_size"] = o.FilledSize.Text(8);
  j["executed_value"] = o.ExecutedValue.Text(16);
  j["status"] = o.Status;
  j["settled"] = o.Settled;
  if (!o.Stop.empty()) {
    j["stop"] = o.Stop;
    j["stop_price"] = o.StopPrice.Text(8);
  }
  return j;
}

// Tells whether an order would trade at once as taker. On the narrow book the limit is compared
// with the last price, on a spread book with the opposite quote: with the last trade at 43000,
// five ticks of 0.01 and so an ask of 43000.05, a buy at 43000.02 does not cross.
bool TExchange::Crosses(const TOrder &o, const TProduct &p) const {
  if (o.Type == "market")
    return true;
  if (FConfig.SpreadTicks > 0)
    return o.Side == "buy" ? o.Price >= p.BestAsk : o.Price <= p.BestBid;
  return o.Side == "buy" ? o.Price >= p.Price : o.Price <= p.Price;
}

TDec TExchange::TakerPrice(const TOrder &o, const TProduct &p) const {
  if (FConfig.SpreadTicks <= 0)
    return p.Price;
  return o.Side == "buy" ? p.BestAsk : p.BestBid;
}

// Sets both quotes at equal distance from the last price, and does nothing on the narrow book. It
// must run after each change of price.
void TExchange::CentreBook(TProduct &p) const {
  if (FConfig.SpreadTicks <= 0)
    return;
  const TDec half{p.QuoteIncrement.U * FConfig.SpreadTicks};
  p.BestAsk = p.Price + half;
  // Near zero the bid stops at one increment, so it never becomes zero or negative.
  p.BestBid = p.Price - half < p.QuoteIncrement ? p.QuoteIncrement : p.Price - half;
}

// Checks come first and change nothing, so a refused order leaves no trace in accounts or FOrders.
// After them the reply is built, the funds are held and the order is stored, and only then is it
// worked.
TReply TExchange::PlaceOrder(const std::string &aBody) {
  // With exceptions turned off, bad text gives a discarded value. An array or a bare number is
  // valid JSON and needs the second test.
  TJson body = TJson::parse(aBody, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return ErrorReply(400, "Invalid JSON");

  TOrder o;
  // A missing type means a limit order. A type that is present but not a string reads as empty and
  // is refused.
  o.Type = body.contains("type") ? TextMember(body, "type") : "limit";
  if (o.Type != "limit" && o.Type != "market")
    return ErrorReply(400, "Invalid order_type " + o.Type);
  o.Side = TextMember(body, "side");
  if (o.Side != "buy" && o.Side != "sell")
    return ErrorReply(400, "Invalid side");
  o.ProductId = TextMember(body, "product_id");
  TProduct *product = FindProduct(o.ProductId);
  if (!product)
    return ErrorReply(400, "Invalid product_id");
  TProduct &p = *product;
  const std::string unitQ = p.QuoteIncrement.Text(8), unitB = p.BaseIncrement.Text(8);

  o.ClientOid = TextMember(body, "client_oid");
  // The client id is optional, but once the member is there it must be a UUID; null or an empty
  // string is refused.
  if (body.contains("client_oid") && !IsUuid(o.ClientOid))
    return ErrorReply(400, "Invalid client_oid");

  std::string text;
  bool tooFine = false;
  // Reads one amount into aOut and returns true only if it is there, positive and a multiple of
  // aStep. On failure the caller returns aError.
  auto amount = [&](const char *aName, TDec &aOut, TDec aStep, const std::string &aUnit,
                    bool aRequired, TReply &aError) -> bool {
    if (!AmountMember(body, aName, text)) {
      if (aRequired)
        aError = ErrorReply(400, std::string(aName) + " is required");
      return false;
    }
    if (!TDec::Parse(text, aOut, &tooFine)) {
      aError = ErrorReply(400, std::string("Invalid ") + aName);
      return false;
    }
    // An amount such as 0.00000000001 has no units left after ten decimals but is not zero.
    // tooFine sends it to the next test, which calls it too accurate and not too small.
    if (aOut.U <= 0 && !tooFine) {
      aError =
          ErrorReply(400, std::string(aName) + " is too small. Minimum " + aName + " is " + aUnit);
      return false;
    }
    // A price of 43000.005 with a step of 0.01 fails here. The step test works on exact integers,
    // so no rounding can let it pass.
    if (tooFine || !aOut.IsMultipleOf(aStep)) {
      aError = ErrorReply(400, std::string(aName) + " is too accurate. Smallest unit is " + aUnit);
      return false;
    }
    return true;
  };

  TReply error;
  error.Status = 0;
  // An empty stop text counts as no stop, and the order is handled as a plain one.
  if (body.contains("stop") && !TextMember(body, "stop").empty()) {
    o.Stop = TextMember(body, "stop");
    if (o.Stop != "loss" && o.Stop != "entry")
      return ErrorReply(400, "Invalid stop " + o.Stop);
    if (!amount("stop_price", o.StopPrice, p.QuoteIncrement, unitQ, true, error))
      return error;
  }

  if (o.Type == "limit") {
    if (!amount("price", o.Price, p.QuoteIncrement, unitQ, true, error))
      return error;
    if (!amount("size", o.Size, p.BaseIncrement, unitB, true, error))
      return error;
    o.HasSize = true;
    o.TimeInForce = body.contains("time_in_force") ? TextMember(body, "time_in_force") : "GTC";
    if (o.TimeInForce != "GTC" && o.TimeInForce != "GTT" && o.TimeInForce != "IOC" &&
        o.TimeInForce != "FOK")
      return ErrorReply(400, "Invalid time_in_force");
    if (o.TimeInForce == "GTT") {
      const std::string after = TextMember(body, "cancel_after");
      // Only these three words are accepted; anything else, a missing member included, leaves 0
      // and is refused.
      const double seconds = after == "min"    ? 60
                             : after == "hour" ? 3600
                             : after == "day"  ? 86400
                                               : 0;
      if (seconds == 0)
        return ErrorReply(400, "Invalid cancel_after");
      o.ExpiresAt = EpochSeconds() + seconds;
      o.CancelAfter = after;
    }
    auto po = body.find("post_only");
    if (po != body.end())
      o.PostOnly = (po->is_boolean() && po->get<bool>()) || (po->is_string() && *po == "true");
    // These two must trade at once or end, while post-only forbids trading at once, so no order
    // could meet both.
    if (o.PostOnly && (o.TimeInForce == "IOC" || o.TimeInForce == "FOK"))
      return ErrorReply(400, "Post only orders cannot be IOC or FOK");
  } else {
    const bool hasSize = body.contains("size") && !body["size"].is_null();
    const bool hasFunds = body.contains("funds") && !body["funds"].is_null();
    // Equal flags mean both or neither were given, and hasSize tells which message fits. A null
    // member counts as not given.
    if (hasSize == hasFunds)
      return ErrorReply(400, hasSize ? "Market orders accept either size or funds, not both"
                                     : "size or funds is required");
    if (hasSize) {
      if (!amount("size", o.Size, p.BaseIncrement, unitB, true, error))
        return error;
      o.HasSize = true;
    } else {
      if (!amount("funds", o.Funds, p.QuoteIncrement, unitQ, true, error))
        return error;
      if (o.Funds < p.MinMarketFunds)
        return ErrorReply(400, "funds is too small. Minimum funds is " +
                                   p.MinMarketFunds.Text(Decimals(p.MinMarketFunds)));
      o.HasFunds = true;
    }
  }

  // Funds: what the order may take out of the account once it fills, held while it waits.
  const TDec one = TDec::FromInt(1);
  // The price used to work out the hold: the stop price for a stop market order, the limit for a
  // limit order, and the current taker price for a plain market order.
  const TDec reference = !o.Stop.empty() && o.Type == "market" ? o.StopPrice
                         : o.Type == "limit"                   ? o.Price
                                                               : TakerPrice(o, p);
  // An amount too large to compute is more than any account holds.
  TDec need, value;
  bool fits = true;
  // A buy holds quote currency with the fee included. The higher of the two rates is used because
  // it is not yet known whether the order will fill as taker or maker: 0.1 BTC at 43000 with 0.005
  // holds 4300 * 1.005 = 4321.50.
  if (o.Side == "buy") {
    o.HoldCurrency = p.Quote;
    if (o.HasFunds)
      need = o.Funds;
    else
      fits = CheckedMul(reference, o.Size, value) &&
             CheckedMul(value, one + std::max(FFeeRate, FMakerFeeRate), need);
  } else {
    // A sell holds base currency, and its fee comes out of the proceeds. Funds are turned into a
    // size first: 100 at 43000 is 0.0023255813, cut to 0.00232558.
    o.HoldCurrency = p.Base;
    if (o.HasSize)
      need = o.Size;
    else if ((fits = CheckedDiv(o.Funds, reference, value)))
      need = value.FloorTo(p.BaseIncrement);
  }
  TAccount *account = Account(o.HoldCurrency);
  // Only what other orders do not hold counts. Needing exactly the free amount is allowed.
  if (!fits || !account || account->Balance - account->Hold < need)
    return ErrorReply(400, "Insufficient funds");

  o.Id = NewUuid();
  o.CreatedAt = IsoTime();
  o.Status = "pending";
  TReply reply;

  // Returned before any hold is taken and before the order is stored, so there is nothing to
  // release and a later lookup does not find it.
  if (o.Type == "limit" && o.Stop.empty() && o.PostOnly && Crosses(o, p)) {
    // A post-only order that would take liquidity is accepted and rejected at once.
    o.Status = "rejected";
    o.RejectReason = "post only";
    reply.Body = OrderJson(o).dump();
    reply.Info = {{"order", "rejected"}, {"id", o.Id}, {"reason", "post only"}};
    return reply;
  }

  reply.Body = OrderJson(o).dump(); // the exchange answers before the order is worked
  reply.Info = {{"order", "accepted"},
                {"id", o.Id},
                {"type", o.Type},
                {"side", o.Side},
                {"product_id", o.ProductId}};
  if (!o.Stop.empty())
    reply.Info["stop"] = o.Stop;
  for (const char *amount : {"size", "funds"}) // as they came, for the records
    if (body.contains(amount) && body[amount].is_string())
      reply.Info[amount] = body[amount];

  // From here until ReleaseHold the amount is kept from other orders. Held remembers it, so that
  // exactly the same amount is given back.
  account->Hold = account->Hold + need;
  o.Held = need;
  o.Status = o.Stop.empty() ? "open" : "active";
  // Remembers the last trade before the order, so that Match on a spread book can tell whether a
  // later one has come.
  o.RestsSinceTrade = p.TradeId;
  FOrders.push_back(o);
  // Work goes on with the stored copy, because later lookups and Match see that one; changes to o
  // would be lost.
  TOrder &stored = FOrders.back();
  if (stored.Stop.empty()) {
    EmitReceived(stored);
    // An order that crosses fills completely here, so IOC and FOK act alike: filled whole, or
    // canceled whole in the branch below.
    if (Crosses(stored, p))
      Fill(stored, p, TakerPrice(stored, p), true);
    else if (stored.TimeInForce == "IOC" || stored.TimeInForce == "FOK") {
      // The hold is released before the order is marked done. The order itself stays in FOrders
      // and can still be listed.
      ReleaseHold(stored);
      stored.Status = "done";
      stored.DoneReason = "canceled";
      stored.DoneAt = IsoTime();
      Emit({{"event", "order_done"}, {"id", stored.Id}, {"reason", "canceled"}});
      EmitDone(stored, "canceled");
    } else {
      EmitUser("open", stored,
               {{"price", stored.Price.Text(8)}, {"remaining_size", stored.Size.Text(8)}});
    }
  } else {
    // A stop order waits on the exchange's stop book until its price is reached.
    EmitUser("activate", stored,
             {{"stop_type", stored.Stop},
              {"stop_price", stored.StopPrice.Text(8)},
              {"size", stored.Size.Text(8)},
              {"limit_price", stored.Price.Text(8)},
              {"client_oid", stored.ClientOid}});
  }
  // A fill above has moved the last price and may trigger stops or reach other resting orders of
  // the product.
  Match(p);
  return reply;
}

// Sent when an order enters the book: on placing for a plain order, and only on triggering for a
// stop order.
void TExchange::EmitReceived(const TOrder &o) {
  TJson extra = {{"order_type", o.Type}, {"client_oid", o.ClientOid}};
  if (o.HasSize)
    extra["size"] = o.Size.Text(8);
  if (o.HasFunds)
    extra["funds"] = o.Funds.Text(8);
  if (o.Type == "limit")
    extra["price"] = o.Price.Text(8);
  EmitUser("received", o, extra);
}

// Clearing Held makes a second call harmless: it would subtract zero.
void TExchange::ReleaseHold(TOrder &o) {
  if (TAccount *a = Account(o.HoldCurrency))
    a->Hold = a->Hold - o.Held;
  o.Held = TDec{};
}

// Settles the whole order at aPrice and then makes it the product's last trade. It does not look
// at other orders; the caller runs Match afterwards or is Match itself.
void TExchange::Fill(TOrder &o, TProduct &p, TDec aPrice, bool aTaker) {
  const TDec one = TDec::FromInt(1);
  TDec size = o.Size;
  if (o.HasFunds) {
    // For a buy the fee must fit inside the funds, so it is taken out first: 100 at a rate of
    // 0.005 leaves 99.5024875621, which at 43000 buys 0.00231401. That costs 99.50243 plus a fee
    // of 0.49751215, just under 100.
    const TDec spend = Div(o.Funds, one + FFeeRate);
    size = o.Side == "buy" ? Div(spend, aPrice).FloorTo(p.BaseIncrement)
                           : Div(o.Funds, aPrice).FloorTo(p.BaseIncrement);
  }
  const TDec value = Mul(size, aPrice);
  const TDec rate = aTaker ? FFeeRate : FMakerFeeRate;
  const TDec fee = Mul(value, rate);
  // Given back before the balances move, so the amount is not both held and spent.
  ReleaseHold(o);
  TAccount *base = Account(p.Base);
  TAccount *quote = Account(p.Quote);
  // The fee is charged in quote currency either way. Selling 0.1 at 43000 with 0.005 brings in
  // 4300 - 21.50 = 4278.50.
  if (o.Side == "buy") {
    base->Balance = base->Balance + size;
    quote->Balance = quote->Balance - value - fee;
  } else {
    base->Balance = base->Balance - size;
    quote->Balance = quote->Balance + value - fee;
  }
  TrackCost(p, o.Side, size, value, fee);
  o.FilledSize = size;
  o.ExecutedValue = value;
  o.FillFees = fee;
  // The order is marked done before RecordTrade calls OnTrade, so a listener sees the finished
  // order and Match cannot fill it again.
  o.Status = "done";
  o.DoneReason = "filled";
  o.DoneAt = IsoTime();
  o.Settled = true;
  // The taker's side belongs to the trade, not to this order: when a resting buy fills as maker,
  // the taker was a seller.
  const std::string taker = aTaker ? o.Side : (o.Side == "buy" ? "sell" : "buy");
  const std::string other = NewUuid(); // the other party: someone else's order
  // Must come before the fill record and the match message, since it raises p.TradeId, which both
  // of them carry.
  RecordTrade(p, aPrice, size, taker, aTaker ? other : o.Id, aTaker ? o.Id : other);
  TFill f;
  f.CreatedAt = o.DoneAt;
  f.ProductId = p.Id;
  f.OrderId = o.Id;
  f.Liquidity = aTaker ? "T" : "M";
  f.Side = o.Side;
  f.TradeId = p.TradeId;
  f.Price = aPrice;
  f.Size = size;
  f.Fee = fee;
  // Only trades quoted in USD have a USD volume; for other quotes it stays zero, without
  // conversion.
  f.UsdVolume = p.Quote == "USD" ? value : TDec{};
  FFills.push_back(f);
  // As on the exchange, a match names both orders and carries the maker's side: a taker's
  // own side is the opposite.
  EmitUser("match", o,
           {{"trade_id", p.TradeId},
            {"maker_order_id", aTaker ? other : o.Id},
            {"taker_order_id", aTaker ? o.Id : other},
            {"side", aTaker ? Opposite(o.Side) : o.Side},
            {"liquidity", f.Liquidity},
            {"size", size.Text(8)},
            {"price", aPrice.Text(8)},
            {aTaker ? "taker_user_id" : "maker_user_id", FUserId},
            {aTaker ? "taker_profile_id" : "maker_profile_id", FProfileId},
            {aTaker ? "taker_fee_rate" : "maker_fee_rate", RateText(rate)}});
  EmitDone(o, "filled");
  Emit({{"event", "fill"},
        {"id", o.Id},
        {"product_id", p.Id},
        {"side", o.Side},
        {"price", aPrice.Text(Decimals(p.QuoteIncrement))},
        {"size", size.Text(8)},
        {"liquidity", f.Liquidity}});
}

// Makes a trade the product's latest: price, statistics, ids and book all move together, and
// OnTrade is called last, when they agree. It works no orders, so callers run Match next.
void TExchange::RecordTrade(TProduct &p, TDec aPrice, TDec aSize, const std::string &aTakerSide,
                            const std::string &aMakerOrderId, const std::string &aTakerOrderId) {
  // Trades of the random walk and of SetPrice name no orders, so ids are made up for both parties.
  p.LastMakerOrderId = aMakerOrderId.empty() ? NewUuid() : aMakerOrderId;
  p.LastTakerOrderId = aTakerOrderId.empty() ? NewUuid() : aTakerOrderId;
  p.Price = aPrice;
  p.LastSize = aSize;
  p.LastSide = aTakerSide;
  p.TradeId += 1;
  // The sequence grows by 1 to 7, so it always rises but has gaps.
  p.Sequence += 1 + static_cast<int64_t>(FRng() % 7);
  p.Volume24h = p.Volume24h + aSize;
  p.Volume30d = p.Volume30d + aSize;
  p.High24h = std::max(p.High24h, aPrice);
  p.Low24h = std::min(p.Low24h, aPrice);
  // A buyer takes the best ask, a seller hits the best bid; the other side sits one step away.
  if (aTakerSide == "buy") {
    p.BestAsk = aPrice;
    p.BestBid = aPrice - p.QuoteIncrement;
  } else {
    p.BestBid = aPrice;
    p.BestAsk = aPrice + p.QuoteIncrement;
  }
  // On a spread book this overrides the quotes just set, and bid and ask stand around the trade
  // instead.
  CentreBook(p);
  // New random sizes from 0.0001 to just above 0.5 for both best quotes.
  p.BestBidSize = TDec{static_cast<int64_t>(1000000 + FRng() % 5000000000)};
  p.BestAskSize = TDec{static_cast<int64_t>(1000000 + FRng() % 5000000000)};
  if (OnTrade)
    OnTrade(p);
}

// Works every order of a product against its current price until nothing changes: stop orders
// trigger, resting limit orders that the price reached fill at their own price, and each fill
// becomes the product's last trade (which may trigger further stops).
void TExchange::Match(TProduct &p) {
  // A round that goes on to another has filled one order, which is then done for good. So there
  // can be no more such rounds than orders, plus a last one that finds nothing.
  for (size_t round = 0; round <= FOrders.size(); ++round) {
    bool changed = false;
    for (TOrder &o : FOrders) {
      if (o.ProductId != p.Id)
        continue;
      if (o.Status == "active") {
        // A loss stop triggers at or below its price, an entry stop at or above it: a loss stop at
        // 42000 triggers on a trade at 41990.
        const bool trigger = o.Stop == "loss" ? p.Price <= o.StopPrice : p.Price >= o.StopPrice;
        if (!trigger)
          continue;
        o.Status = "open";
        // Counts as arriving now, so on a spread book a triggered limit order that does not cross
        // waits for the next trade.
        o.RestsSinceTrade = p.TradeId;
        Emit({{"event", "stop_triggered"}, {"id", o.Id}, {"stop_price", o.StopPrice.Text(8)}});
        EmitReceived(o);
        if (!Crosses(o, p))
          EmitUser("open", o, {{"price", o.Price.Text(8)}, {"remaining_size", o.Size.Text(8)}});
        // A market order always crosses, so a triggered stop without a limit fills here at once.
        if (Crosses(o, p)) {
          Fill(o, p, TakerPrice(o, p), true);
          changed = true;
          // The fill has changed the price, so orders already passed in this round may now be
          // reached. The scan starts again from the first order.
          break;
        }
      } else if (o.Status == "open" && o.Type == "limit") {
        // The market traded at or through the order's price: it fills as maker at its price.
        // On a spread book an order inside the spread waits for a trade after it came.
        const bool reached = (FConfig.SpreadTicks <= 0 || p.TradeId > o.RestsSinceTrade) &&
                             (o.Side == "buy" ? p.Price <= o.Price : p.Price >= o.Price);
        // Without the trade id test, on a spread book with the last trade at 43000 and the ask at
        // 43000.05, a new buy at 43000.02 would fill at once as maker, because 43000 is below its
        // limit.
        if (reached) {
          Fill(o, p, o.Price, false);
          changed = true;
          break;
        }
      }
    }
    if (!changed)
      return;
  }
}

// Gives the product whose feed serves aId: BTC-USD for BTC-USDC. An id that follows nothing, or is
// unknown, comes back unchanged.
std::string TExchange::FeedId(const std::string &aId) {
  const TProduct *p = FindProduct(aId);
  return p && !p->AliasOf.empty() ? p->AliasOf : aId;
}

std::vector<std::string> TExchange::AliasesOf(const std::string &aId) const {
  std::vector<std::string> out;
  for (const TProduct &p : FProducts)
    if (p.AliasOf == aId)
      out.push_back(p.Id);
  return out;
}

// Copies the market of aProduct to the products that follow it. Volumes are not copied and remain
// their own.
void TExchange::FollowAliases(const TProduct &aProduct) {
  for (size_t i = 0; i < FProducts.size(); ++i) {
    TProduct &q = FProducts[i];
    if (q.AliasOf != aProduct.Id)
      continue;
    q.Price = aProduct.Price;
    q.Open24h = aProduct.Open24h;
    q.High24h = aProduct.High24h;
    q.Low24h = aProduct.Low24h;
    q.BestBid = aProduct.BestBid;
    q.BestBidSize = aProduct.BestBidSize;
    q.BestAsk = aProduct.BestAsk;
    q.BestAskSize = aProduct.BestAskSize;
    q.LastSize = aProduct.LastSize;
    q.LastSide = aProduct.LastSide;
    q.TradeId = aProduct.TradeId;
    q.Sequence = aProduct.Sequence;
    // Followers have orders of their own, which must see the copied price.
    Match(q);
  }
}

void TExchange::WalkStep() {
  std::normal_distribution<double> step(0.0, 0.0005);
  for (TProduct &p : FProducts) {
    if (!p.AliasOf.empty())
      continue; // moves with the product it follows
    // The exponential keeps the factor above zero, so the price cannot change sign. A step of
    // 0.0005 takes 43000 to 43021.505..., which is cut to 43021.50.
    const double factor = std::exp(step(FRng));
    TDec next{static_cast<int64_t>(std::llround(static_cast<double>(p.Price.U) * factor))};
    next = next.FloorTo(p.QuoteIncrement);
    // Cutting to the step could give zero for a very low price, and from zero the walk could never
    // move again.
    if (next < p.QuoteIncrement)
      next = p.QuoteIncrement;
    const TDec size{static_cast<int64_t>(100000 + FRng() % 2000000000)}; // 0.00001 .. 0.2
    // Record, match and follow, in this order: an order filled by Match moves the price again, and
    // the followers should copy the final one.
    RecordTrade(p, next, size.FloorTo(p.BaseIncrement), FRng() % 2 ? "buy" : "sell");
    Match(p);
    FollowAliases(p);
  }
}

// Moves the market by a trade of the smallest size. The price is cut to the step and kept at one
// step or more. The side is decided while p.Price still holds the old price, so an unchanged price
// counts as a buy.
void TExchange::SetPrice(TProduct &p, TDec aPrice) {
  const TDec next = aPrice.FloorTo(p.QuoteIncrement);
  RecordTrade(p, next < p.QuoteIncrement ? p.QuoteIncrement : next, p.BaseIncrement,
              aPrice >= p.Price ? "buy" : "sell");
  Match(p);
  FollowAliases(p);
}

void TExchange::ExpireOrders() {
  const double now = EpochSeconds();
  // Without an expiry ExpiresAt is 0, which the test leaves out; otherwise such orders would all
  // count as long expired.
  for (TOrder &o : FOrders)
    if (o.Status == "open" && o.ExpiresAt > 0 && o.ExpiresAt <= now) {
      ReleaseHold(o);
      o.Status = "done";
      o.DoneReason = "canceled";
      o.DoneAt = IsoTime();
      // The event says "expired" while the order and the user's message say "canceled". Unlike
      // those removed by CancelOrder, the order stays in the list as done.
      Emit({{"event", "order_done"}, {"id", o.Id}, {"reason", "expired"}});
      EmitDone(o, "canceled");
    }
}

TReply TExchange::CancelOrder(const std::string &aIdOrClient) {
  TOrder *o = Find(aIdOrClient);
  if (!o)
    return ErrorReply(404, "NotFound");
  // Only waiting orders have something to cancel; a finished one still exists but is refused with
  // 400, an unknown one with 404.
  if (o->Status != "open" && o->Status != "active")
    return ErrorReply(400, "Order already done");
  // Copied because the erase below destroys or overwrites the order that o points to, and the id
  // is still needed for the reply. Hold and message are dealt with before that for the same
  // reason.
  const std::string id = o->Id;
  ReleaseHold(*o);
  EmitDone(*o, "canceled");
  // Canceled orders that never filled are not kept, as on the exchange.
  FOrders.erase(
      std::remove_if(FOrders.begin(), FOrders.end(), [&](const TOrder &x) { return x.Id == id; }),
      FOrders.end());
  TReply r;
  r.Body = TJson(id).dump();
  r.Info = {{"canceled", TJson::array({id})}};
  return r;
}

// An empty product id means all products. With nothing to cancel the answer is an empty list, not
// an error.
TReply TExchange::CancelAll(const std::string &aProductId) {
  if (!aProductId.empty() && !FindProduct(aProductId))
    return ErrorReply(400, "Invalid product_id");
  TJson ids = TJson::array();
  for (TOrder &o : FOrders)
    if ((o.Status == "open" || o.Status == "active") &&
        (aProductId.empty() || o.ProductId == aProductId)) {
      ReleaseHold(o);
      ids.push_back(o.Id);
      EmitDone(o, "canceled");
      // Marks the order for the removal below; erasing inside the loop would upset its iteration.
      o.Status = "canceled";
    }
  FOrders.erase(std::remove_if(FOrders.begin(), FOrders.end(),
                               [](const TOrder &x) { return x.Status == "canceled"; }),
                FOrders.end());
  TReply r;
  r.Body = ids.dump();
  r.Info = {{"canceled", ids}};
  return r;
}

TReply TExchange::GetOrder(const std::string &aIdOrClient) {
  TOrder *o = Find(aIdOrClient);
  if (!o)
    return ErrorReply(404, "NotFound");
  TReply r;
  r.Body = OrderJson(*o).dump();
  return r;
}

TReply TExchange::ListOrders(const std::vector<std::string> &aStatuses,
                             const std::string &aProductId) {
  std::vector<std::string> wanted = aStatuses;
  // Without a status filter only unfinished orders are listed; "done" or "all" must be asked for.
  if (wanted.empty())
    wanted = {"open", "pending", "active"};
  const bool all = std::find(wanted.begin(), wanted.end(), "all") != wanted.end();
  for (const std::string &s : wanted)
    if (s != "all" && s != "open" && s != "pending" && s != "active" && s != "done" &&
        s != "rejected" && s != "received")
      return ErrorReply(400, "Invalid status " + s);
  if (!aProductId.empty() && !FindProduct(aProductId))
    return ErrorReply(400, "Invalid product_id");
  TJson list = TJson::array();
  for (auto it = FOrders.rbegin(); it != FOrders.rend(); ++it) // newest first
    if ((all || std::find(wanted.begin(), wanted.end(), it->Status) != wanted.end()) &&
        (aProductId.empty() || it->ProductId == aProductId))
      list.push_back(OrderJson(*it));
  TReply r;
  r.Body = list.dump();
  return r;
}

TReply TExchange::ListFills(const std::string &aOrderId, const std::string &aProductId) {
  // The limit is above the number of fills and both cursors are 0, which means unset, so nothing
  // is cut off. The paging headers are dropped because the answer is complete.
  TReply r = ListFills(aOrderId, aProductId, TPageQuery{FFills.size() + 1, 0, 0});
  r.Headers.clear();
  return r;
}

// Filters first, then cuts one page out of the newest-first matches. Both cursors are trade ids
// and exclusive: Before keeps newer fills, After keeps older ones, and 0 switches a cursor off.
TReply TExchange::ListFills(const std::string &aOrderId, const std::string &aProductId,
                            const TPageQuery &aPage) {
  if (aOrderId.empty() && aProductId.empty())
    return ErrorReply(400, "required either order_id or product_id");
  std::vector<const TFill *> matched; // newest first
  for (auto it = FFills.rbegin(); it != FFills.rend(); ++it) {
    if ((!aOrderId.empty() && it->OrderId != aOrderId) ||
        (!aProductId.empty() && it->ProductId != aProductId))
      continue;
    if ((aPage.Before > 0 && it->TradeId <= aPage.Before) ||
        (aPage.After > 0 && it->TradeId >= aPage.After))
      continue;
    matched.push_back(&*it);
  }
  // A page newer than a cursor is the part of it next to the cursor.
  size_t first = 0;
  // With trades 1 to 10, Before 3 and a limit of 2, the matches are 10 down to 4. Seven less two
  // makes first 5, so the page is 5 and 4, next to the cursor; starting at 0 would give 10 and 9
  // and skip those between.
  if (aPage.Before > 0 && aPage.After == 0 && matched.size() > aPage.Limit)
    first = matched.size() - aPage.Limit;
  const size_t last = std::min(matched.size(), first + aPage.Limit);
  TJson list = TJson::array();
  for (size_t i = first; i < last; ++i) {
    const TFill &f = *matched[i];
    const TProduct *p = FindProduct(f.ProductId);
    list.push_back({{"created_at", f.CreatedAt},
                    {"trade_id", f.TradeId},
                    {"product_id", f.ProductId},
                    {"order_id", f.OrderId},
                    {"user_id", FUserId},
                    {"profile_id", FProfileId},
                    {"liquidity", f.Liquidity},
                    {"price", f.Price.Text(p ? Decimals(p->QuoteIncrement) : 8)},
                    {"size", f.Size.Text(8)},
                    {"fee", f.Fee.Text(16)},
                    {"side", f.Side},
                    {"settled", true},
                    {"usd_volume", f.UsdVolume.Text(16)}});
  }
  TReply r;
  r.Body = list.dump();
  // An empty page has no first or last fill to name, so it gets no cursor headers. Otherwise
  // CB-BEFORE is the newest trade on the page and CB-AFTER the oldest.
  if (first < last) {
    r.Headers.emplace_back("CB-BEFORE", std::to_string(matched[first]->TradeId));
    r.Headers.emplace_back("CB-AFTER", std::to_string(matched[last - 1]->TradeId));
  }
  return r;
}

// Goes through PlaceOrder as JSON, so such an order meets the same checks, holds and messages as
// one sent by a client.
TReply TExchange::ExternalOrder(const std::string &aProductId, const std::string &aSide,
                                const std::string &aSize, const std::string &aPrice) {
  const TJson body = {{"type", "limit"}, {"side", aSide}, {"product_id", aProductId},
                      {"price", aPrice}, {"size", aSize}, {"time_in_force", "GTC"}};
  return PlaceOrder(body.dump());
}

// Keeps quantity and cost per asset by the average-cost method: a buy adds its value and fee, a
// sale takes away a proportional share. The fee of a sale is not counted here.
void TExchange::TrackCost(const TProduct &p, const std::string &aSide, TDec aSize, TDec aValue,
                          TDec aFee) {
  // Costs are kept in USD only. Trades with another quote change the balances but not the cost.
  if (p.Quote != "USD")
    return;
  TCost &c = FCosts[p.Base];
  if (aSide == "buy") {
    c.Quantity = c.Quantity + aSize;
    c.Cost = c.Cost + aValue + aFee;
  } else if (aSize >= c.Quantity) {
    c = TCost{};
  } else {
    // The cost must be reduced before the quantity, as the share is taken of the old quantity:
    // selling 1 of 10 BTC that cost 430000 removes 43000 and leaves 387000 for 9, so the average
    // stays the same.
    c.Cost = c.Cost - Div(Mul(c.Cost, aSize), c.Quantity);
    c.Quantity = c.Quantity - aSize;
  }
}

// Lists assets that have a product quoted in USD, as its last price gives their value; USD and
// USDC have none and are left out. An asset with a zero balance is still listed.
std::vector<TSpotPosition> TExchange::SpotPositions() const {
  std::vector<TSpotPosition> out;
  for (const TAccount &a : FAccounts) {
    const TProduct *p = nullptr;
    for (const TProduct &candidate : FProducts)
      if (candidate.Base == a.Currency && candidate.Quote == "USD")
        p = &candidate;
    if (!p)
      continue;
    TSpotPosition s;
    s.Asset = a.Currency;
    s.AccountId = a.Id;
    s.ProductId = p->Id;
    s.Balance = a.Balance;
    s.Available = a.Balance - a.Hold;
    s.Price = p->Price;
    auto cost = FCosts.find(a.Currency);
    // Without a tracked quantity the cost and average keep their defaults, and the division by
    // zero is avoided.
    if (cost != FCosts.end() && cost->second.Quantity.U > 0) {
      s.CostBasis = cost->second.Cost;
      s.AverageEntry = Div(cost->second.Cost, cost->second.Quantity);
    }
    out.push_back(s);
  }
  return out;
}

} // namespace qdsim
