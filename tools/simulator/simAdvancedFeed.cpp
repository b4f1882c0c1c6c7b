/*
 * Builds the messages of the simulated Advanced Trade feed and answers what its clients send.
 * Everything about one connection sits in a TAtFeedState that the caller passes in: the subscribed
 * channels with their products, the sequence number and the time of the last message. Handle
 * guards Answer, which checks a request step by step, changes the subscriptions and returns the
 * replies as texts. Nothing here writes to a socket, so the caller must send the texts in the
 * order they were built, or the sequence numbers arrive out of order. The products and orders come
 * from the shared exchange.
 */
#include "simAdvancedFeed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qdsim {

namespace {

// Must stay a subset of Known. Answer tests Known first, so a channel added only here would still
// be refused as unknown. Channels that are only in Known get an error of their own.
const std::set<std::string> Offered = {"ticker", "heartbeats", "user"};
const std::set<std::string> Known = {"ticker", "ticker_batch", "heartbeats",
                                     "user",   "level2",       "market_trades",
                                     "status", "candles",      "futures_balance_summary"};

// Wraps events in the frame that every message except an error shares. Building a message already
// uses up a sequence number and restarts the idle time, so a text that is built but not sent
// leaves a gap for the client. The numbers run across all channels of a connection, not per
// channel.
std::string Envelope(TAtFeedState &aState, const std::string &aChannel, TJson aEvents) {
  aState.LastSent = EpochSeconds();
  return TJson{{"channel", aChannel},
               {"client_id", ""},
               {"timestamp", IsoTime()},
               {"sequence_num", aState.Sequence++},
               {"events", std::move(aEvents)}}
      .dump();
}

// Lists everything the connection is subscribed to after a change, not just what changed. A
// channel held without products appears with an empty array.
std::string Subscriptions(TAtFeedState &aState) {
  // Starts as an object so that a connection with no channels left reports {} and not null.
  TJson subs = TJson::object();
  for (const auto &[channel, products] : aState.Channels)
    subs[channel] = TJson(std::vector<std::string>(products.begin(), products.end()));
  return Envelope(aState, "subscriptions", TJson::array({{{"subscriptions", subs}}}));
}

// Go's time.Time text, as the exchange's heartbeats carry it.
std::string GoTime() {
  // The clock is read once and split into whole seconds and remainder, so the two parts cannot
  // straddle a second boundary. A remainder of 0.25 prints as .250000000; a double of this size
  // resolves only about a quarter of a microsecond, so the last digits carry no meaning.
  const double now = EpochSeconds();
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09ld +0000 UTC",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long>((now - static_cast<double>(seconds)) * 1e9));
  return text;
}

} // namespace

bool TAtFeedState::Has(const std::string &aChannel, const std::string &aProduct) const {
  auto it = Channels.find(aChannel);
  // An empty product set means every product, as after a "user" subscription without product_ids.
  // Code that removes products must therefore drop the channel and not leave an empty set behind.
  return it != Channels.end() && (it->second.empty() || it->second.count(aProduct) > 0);
}

// Errors bypass Envelope: they carry no sequence number and do not restart the idle time.
std::string TAdvancedFeed::Error(const std::string &aMessage) {
  return TJson{{"type", "error"}, {"message", aMessage}}.dump();
}

std::string TAdvancedFeed::Ticker(TAtFeedState &aState, const TProduct &p, const char *aType) {
  const int qd = TExchange::Decimals(p.QuoteIncrement);
  // The change in percent since the opening price: from 40000 to 41000 it is 1000 * 100 / 40000 =
  // 2.5. An opening price of zero yields 0 and avoids the division.
  const TDec change =
      p.Open24h.U == 0 ? TDec{} : Div(Mul(p.Price - p.Open24h, TDec::FromInt(100)), p.Open24h);
  // The 52-week range repeats the 24-hour one. Prices use the digits of the product's quote
  // increment, sizes and the percentage eight.
  TJson ticker = {{"type", "ticker"},
                  {"product_id", p.Id},
                  {"price", p.Price.Text(qd)},
                  {"volume_24_h", p.Volume24h.Text(8)},
                  {"low_24_h", p.Low24h.Text(qd)},
                  {"high_24_h", p.High24h.Text(qd)},
                  {"low_52_w", p.Low24h.Text(qd)},
                  {"high_52_w", p.High24h.Text(qd)},
                  {"price_percent_chg_24_h", change.Text(8)},
                  {"best_bid", p.BestBid.Text(qd)},
                  {"best_bid_quantity", p.BestBidSize.Text(8)},
                  {"best_ask", p.BestAsk.Text(qd)},
                  {"best_ask_quantity", p.BestAskSize.Text(8)}};
  return Envelope(aState, "ticker",
                  TJson::array({{{"type", aType}, {"tickers", TJson::array({ticker})}}}));
}

// The counter is raised before use and counts heartbeats alone, while sequence_num also advances
// for other messages.
std::string TAdvancedFeed::Heartbeat(TAtFeedState &aState) {
  return Envelope(aState, "heartbeats",
                  TJson::array({{{"current_time", GoTime()},
                                 {"heartbeat_counter", ++aState.HeartbeatCounter}}}));
}

// Translates orders from the REST shape into the channel's own. Each order must carry all the keys
// read here and a configuration with at least one entry, because indexing a constant JSON object
// does not create missing ones. An empty list still gives a message, with an empty orders array.
std::string TAdvancedFeed::User(TAtFeedState &aState, const char *aType, const TJson &aOrders) {
  TJson orders = TJson::array();
  for (const TJson &o : aOrders) {
    // The channel's own order shape: cumulative fill state rather than the REST record.
    const TJson &config = o["order_configuration"].begin().value();
    // An order whose configuration has no base_size counts as size 0 and so never shows a
    // remaining quantity.
    TDec size, filled;
    TDec::Parse(config.value("base_size", std::string("0")), size);
    TDec::Parse(o["filled_size"].get<std::string>(), filled);
    // Only a working order has something left to fill: size 0.5 with 0.2 filled leaves 0.3 while
    // OPEN, but "0" once the order has ended.
    const bool working = o["status"] == "OPEN" || o["status"] == "PENDING";
    orders.push_back({{"order_id", o["order_id"]},
                      {"client_order_id", o["client_order_id"]},
                      {"cumulative_quantity", o["filled_size"]},
                      {"leaves_quantity", working && size > filled ? (size - filled).Text(8) : "0"},
                      {"avg_price", o["average_filled_price"]},
                      {"total_fees", o["total_fees"]},
                      {"status", o["status"]},
                      {"product_id", o["product_id"]},
                      {"creation_time", o["created_time"]},
                      {"order_side", o["side"]},
                      {"order_type", o["order_type"]},
                      {"cancel_reason", ""},
                      {"reject_reason", o["reject_reason"]},
                      {"total_value_after_fees", o["total_value_after_fees"]},
                      {"contract_expiry_type", "UNKNOWN_CONTRACT_EXPIRY_TYPE"},
                      {"product_type", "SPOT"},
                      {"risk_managed_by", "UNKNOWN_RISK_MANAGEMENT_TYPE"},
                      {"time_in_force", o["time_in_force"]},
                      {"trigger_status", o["trigger_status"]},
                      {"limit_price", config.value("limit_price", std::string(""))},
                      {"stop_price", config.value("stop_price", std::string(""))},
                      {"end_time", config.value("end_time", std::string(""))},
                      {"post_only", config.value("post_only", false)},
                      {"number_of_fills", o["number_of_fills"]},
                      {"filled_value", o["filled_value"]},
                      {"completion_percentage", o["completion_percentage"]},
                      {"outstanding_hold_amount", o["outstanding_hold_amount"]}});
  }
  return Envelope(
      aState, "user",
      TJson::array({{{"type", aType}, {"orders", orders}, {"positions", TJson::object()}}}));
}

// True when a subscribed connection without heartbeats has had no message built for aIdle seconds.
// With 75, a ticker 80 seconds ago makes it true, while steady tickers keep it false. A connection
// without any channel does not count.
bool TAdvancedFeed::IdleWithoutHeartbeats(const TAtFeedState &aState, double aIdle) {
  return !aState.Channels.empty() && !aState.HasChannel("heartbeats") &&
         EpochSeconds() - aState.LastSent >= aIdle;
}

std::vector<std::string> TAdvancedFeed::Handle(TAtFeedState &aState, const std::string &aText,
                                               TJson &aLog, bool &aSubscribed) {
  // Whatever a client sends must not end the exchange.
  try {
    return Answer(aState, aText, aLog, aSubscribed);
  } catch (const std::exception &e) {
    // The exception's text goes to the log only; the client gets a general error.
    aLog["exception"] = e.what();
    return {Error("internal error")};
  }
}

// All checks come before the subscriptions change, so a refused request leaves them as they were.
// aSubscribed is set on a successful subscribe and otherwise left alone, so the caller must
// initialise it.
std::vector<std::string> TAdvancedFeed::Answer(TAtFeedState &aState, const std::string &aText,
                                               TJson &aLog, bool &aSubscribed) {
  // With exceptions switched off, bad text parses to a discarded value that is no object, so the
  // next test catches both broken JSON and valid JSON such as [1].
  const TJson msg = TJson::parse(aText, nullptr, false);
  if (!msg.is_object()) {
    aLog["error"] = "malformed JSON";
    return {Error("malformed JSON")};
  }
  auto typeIt = msg.find("type");
  const std::string type =
      typeIt != msg.end() && typeIt->is_string() ? typeIt->get<std::string>() : std::string();
  aLog["type"] = type;
  if (type != "subscribe" && type != "unsubscribe") {
    aLog["error"] = "unknown message type";
    return {Error("message type must be subscribe or unsubscribe")};
  }
  auto channelIt = msg.find("channel");
  if (channelIt == msg.end() || !channelIt->is_string()) {
    aLog["error"] = "no channel";
    return {Error("one channel per message is required in \"channel\"")};
  }
  const std::string channel = *channelIt;
  aLog["channel"] = channel;
  if (!Known.count(channel)) {
    aLog["error"] = "unknown channel";
    return {Error("unknown channel " + channel)};
  }
  if (!Offered.count(channel)) {
    aLog["error"] = "channel not offered";
    return {Error("channel " + channel + " is not offered by this simulator")};
  }
  // Public channels may come without a token; a token that comes must be good.
  auto jwt = msg.find("jwt");
  if (jwt != msg.end() || channel == "user") {
    // Starts out as a failure, so a "user" request without a token, or with one that is not a
    // string, is refused without calling Verify. An empty optional means success.
    std::optional<std::string> failure = "no jwt";
    if (jwt != msg.end() && jwt->is_string())
      failure = FKey.Verify(*jwt, nullptr);
    // An injected failure is spent per connection, not per message. With one left, the first valid
    // token marks its connection, whose later tokens then fail too without using up another; the
    // next connection passes.
    if (!failure && !aState.AuthRefused && AuthFailuresLeft > 0) {
      --AuthFailuresLeft;
      aState.AuthRefused = true;
    }
    if (!failure && aState.AuthRefused)
      failure = "injected failure";
    if (failure) {
      aLog["error"] = "authentication failure";
      aLog["auth"] = *failure;
      return {Error("authentication failure")};
    }
    aLog["auth"] = "ok";
  }
  std::vector<std::string> products;
  auto ids = msg.find("product_ids");
  // A null product_ids is treated like a missing one: the list stays empty.
  if (ids != msg.end() && !ids->is_null()) {
    if (!ids->is_array()) {
      aLog["error"] = "product_ids is not an array";
      return {Error("product_ids must be an array")};
    }
    for (const TJson &id : *ids) {
      // The string test must come first, since the lookups convert the JSON value to a string and
      // would throw on a number. One bad id refuses the whole message.
      if (!id.is_string() || !FExchange.FindProduct(id) || Refused.count(id)) {
        aLog["error"] = "unknown product";
        return {Error("Failed to subscribe: unknown product id " + id.dump())};
      }
      products.push_back(id);
    }
    aLog["product_ids"] = products; // as asked for, in the records of every message
  }
  // The public channels of a product that follows another's market are that product's
  // (BTC-USDC's are BTC-USD's); the user channel keeps each product's own orders.
  if (channel != "user")
    for (std::string &id : products)
      id = FExchange.FeedId(id);
  // An empty set would stand for every product, which the ticker channel does not offer.
  if (channel == "ticker" && products.empty()) {
    aLog["error"] = "no products";
    return {Error("the ticker channel needs product_ids")};
  }

  std::vector<std::string> replies;
  if (type == "unsubscribe") {
    auto it = aState.Channels.find(channel);
    if (it != aState.Channels.end()) {
      for (const std::string &id : products)
        it->second.erase(id);
      // Without product_ids the whole channel ends. It also ends when its last product goes,
      // because the empty set would otherwise match every product.
      if (products.empty() || it->second.empty())
        aState.Channels.erase(it);
    }
    replies.push_back(Subscriptions(aState));
    return replies;
  }

  aSubscribed = true;
  auto &held = aState.Channels[channel];
  held.insert(products.begin(), products.end());
  // Built before the snapshots so that the confirmation has the lower sequence number and reaches
  // the client first.
  replies.push_back(Subscriptions(aState));
  if (channel == "ticker") {
    // Only the products named in this message get a snapshot, not those held before. The lookup is
    // not checked again, which relies on FeedId returning a listed product for every id accepted
    // above.
    for (const std::string &id : products)
      replies.push_back(Ticker(aState, *FExchange.FindProduct(id), "snapshot"));
  } else if (channel == "user") {
    replies.push_back(User(aState, "snapshot", FApi.OpenUserOrders(products)));
  }
  // A heartbeats subscription gets the confirmation alone, as it has no snapshot.
  return replies;
}

} // namespace qdsim
