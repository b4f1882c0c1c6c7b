/*
 * Turns a client's text message into the replies to send, and a product's current state into the
 * feed's JSON messages. Handle works in stages: it parses the message, checks every channel entry
 * into a local list, checks the signature if there is one, and only then changes the caller's
 * subscriptions. The refusals all return before that last stage, so a refused message leaves the
 * subscriptions as they were. The message builders are static and keep nothing between calls; they
 * describe the product's last trade as it stands when they are called.
 */
#include "simFeed.h"

#include <algorithm>

namespace qdsim {

namespace {

// The exchange's channels, in the order a "subscriptions" answer lists them.
const std::vector<std::string> &KnownChannels() {
  // Serves twice: Handle refuses a name that is not here, and walks this list to build its answer,
  // since the subscription map itself is sorted by name.
  static const std::vector<std::string> names = {
      "heartbeat", "status", "ticker", "ticker_batch", "level2",     "level2_batch",
      "matches",   "full",   "user",   "auctionfeed",  "rfq_matches"};
  return names;
}

// The two channels named here may be held with an empty product set. For the others Handle refuses
// a subscribe without ids and drops the channel when its last id goes.
bool NeedsProducts(const std::string &aChannel) {
  return aChannel != "status" && aChannel != "rfq_matches";
}

} // namespace

bool TFeedSubscriptions::Has(const std::string &aChannel, const std::string &aProduct) const {
  // A channel held without products, such as "status" subscribed by name alone, gives false for
  // any id; HasChannel is the test for that case.
  auto it = Channels.find(aChannel);
  return it != Channels.end() && it->second.count(aProduct) > 0;
}

std::string TFeedProtocol::Error(const std::string &aMessage, const std::string &aReason) {
  TJson j = {{"type", "error"}, {"message", aMessage}, {"reason", aReason}};
  return j.dump();
}

std::string TFeedProtocol::Ticker(const TProduct &p) {
  // Prices take their decimals from the product's quote increment, while sizes and volumes are
  // written with 8.
  const int qd = TExchange::Decimals(p.QuoteIncrement);
  TJson j = {{"type", "ticker"},
             {"sequence", p.Sequence},
             {"product_id", p.Id},
             {"price", p.Price.Text(qd)},
             {"open_24h", p.Open24h.Text(qd)},
             {"volume_24h", p.Volume24h.Text(8)},
             {"low_24h", p.Low24h.Text(qd)},
             {"high_24h", p.High24h.Text(qd)},
             {"volume_30d", p.Volume30d.Text(8)},
             {"best_bid", p.BestBid.Text(qd)},
             {"best_bid_size", p.BestBidSize.Text(8)},
             {"best_ask", p.BestAsk.Text(qd)},
             {"best_ask_size", p.BestAskSize.Text(8)},
             {"side", p.LastSide},
             {"time", IsoTime()},
             {"trade_id", p.TradeId},
             {"last_size", p.LastSize.Text(8)}};
  return j.dump();
}

// Ticker and Match name opposite sides for the same trade: with LastSide "buy", Ticker says "buy"
// and this says "sell".
std::string TFeedProtocol::Match(const TProduct &p) {
  const int qd = TExchange::Decimals(p.QuoteIncrement);
  TJson j = {{"type", "match"},
             {"trade_id", p.TradeId},
             {"maker_order_id", p.LastMakerOrderId},
             {"taker_order_id", p.LastTakerOrderId},
             {"side", p.LastSide == "buy" ? "sell" : "buy"}, // the maker's side
             {"size", p.LastSize.Text(8)},
             {"price", p.Price.Text(qd)},
             {"product_id", p.Id},
             {"sequence", p.Sequence},
             {"time", IsoTime()}};
  return j.dump();
}

// Repeats the last trade id and sequence without advancing either, so a client can compare them
// with the last match it received.
std::string TFeedProtocol::Heartbeat(const TProduct &p) {
  TJson j = {{"type", "heartbeat"},
             {"last_trade_id", p.TradeId},
             {"product_id", p.Id},
             {"sequence", p.Sequence},
             {"time", IsoTime()}};
  return j.dump();
}

// A refusal is a single error message. A valid request is answered with the "subscriptions" list
// first, then one ticker for each product newly added to the "ticker" channel.
std::vector<std::string> TFeedProtocol::Handle(TFeedSubscriptions &aSubs, const std::string &aText,
                                               TJson &aLog, bool &aSubscribed) {
  aSubscribed = false;
  // With exceptions turned off, broken text comes back as a discarded value. Valid JSON that is no
  // object, such as [1], gets the same answer.
  TJson msg = TJson::parse(aText, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    aLog["error"] = "Malformed JSON";
    return {Error("Failed to subscribe", "Malformed JSON")};
  }
  const std::string type = msg.value("type", std::string());
  aLog["type"] = type;
  if (type != "subscribe" && type != "unsubscribe") {
    aLog["error"] = "Type has to be either subscribe or unsubscribe";
    return {Error("Failed to subscribe", "Type has to be either subscribe or unsubscribe")};
  }
  const bool subscribe = type == "subscribe";
  auto fail = [&](const std::string &aReason) {
    aLog["error"] = aReason;
    return std::vector<std::string>{
        Error(subscribe ? "Failed to subscribe" : "Failed to unsubscribe", aReason)};
  };

  // Appends to aOut instead of replacing it, so an entry's ids add to the top-level ones: [A] at
  // the top and [B] in the entry give [A, B]. A failure can leave aOut partly filled, which does
  // no harm because both callers then give up.
  auto productList = [](const TJson &aList, std::vector<std::string> &aOut) {
    if (!aList.is_array())
      return false;
    for (const TJson &id : aList) {
      if (!id.is_string())
        return false;
      aOut.push_back(id.get<std::string>());
    }
    return true;
  };
  std::vector<std::string> topProducts;
  if (msg.contains("product_ids") && !productList(msg["product_ids"], topProducts))
    return fail("product_ids must be a list of product ids");

  if (!msg.contains("channels") || !msg["channels"].is_array() || msg["channels"].empty())
    return fail("No channels provided");

  // Validate the whole request before changing anything, as the exchange does.
  std::vector<std::pair<std::string, std::vector<std::string>>> wanted;
  TJson asked = TJson::array(); // what the message asked for, for the records
  // The destructor writes the list to the log however the function is left, so a refused request
  // still shows the entries read up to then. It refers to asked, which must therefore be declared
  // before it.
  struct TRecordAsked {
    TJson &Log, &Asked;
    ~TRecordAsked() { Log["asked"] = Asked; }
  } recordAsked{aLog, asked};
  for (const TJson &entry : msg["channels"]) {
    std::string name;
    std::vector<std::string> products = topProducts;
    if (entry.is_string()) {
      name = entry.get<std::string>();
    } else if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
      name = entry["name"].get<std::string>();
      if (entry.contains("product_ids") && !productList(entry["product_ids"], products))
        return fail("product_ids must be a list of product ids");
    } else {
      return fail("Channel must be a name or an object with a name");
    }
    // Recorded before the checks and before the ids are mapped, so the log has the failing entry
    // too, with the ids the client sent.
    asked.push_back({{"name", name}, {"product_ids", products}});
    const auto &known = KnownChannels();
    if (std::find(known.begin(), known.end(), name) == known.end())
      return fail(name + " is not a valid channel");
    // Refused is compared with the id as sent: refusing BTC-USDC leaves BTC-USD open, even where
    // both share one feed id.
    for (const std::string &id : products)
      if (!FExchange.FindProduct(id) || Refused.count(id))
        return fail(id + " is not a valid product");
    // An unsubscribe may leave the ids out; it then drops the whole channel.
    if (subscribe && NeedsProducts(name) && products.empty())
      return fail(name + " channel requires product ids");
    // The public channels of a product that follows another's market are that product's.
    if (name != "user")
      for (std::string &id : products)
        id = FExchange.FeedId(id);
    // Mapping can make two ids equal, as when BTC-USD and its alias BTC-USDC are both asked for;
    // the set in aSubs keeps one.
    wanted.emplace_back(name, products);
  }

  // Holds for this message alone: a later subscribe to "user" must carry its own signature. A
  // signature that is present gets checked even if only public channels are asked for, and a bad
  // one refuses the whole request.
  bool authenticated = false;
  if (msg.contains("signature")) {
    // A member that is absent or not a string reads as empty, and is then refused below as if
    // missing.
    auto member = [&](const char *aName) -> std::string {
      return msg.contains(aName) && msg[aName].is_string() ? msg[aName].get<std::string>() : "";
    };
    const std::string key = member("key"), sign = member("signature"), stamp = member("timestamp"),
                      pass = member("passphrase");
    // The refusal says what is wrong with the message; a feed message has no CB-ACCESS-*
    // headers, so the REST check's words for a missing header are not the feed's.
    std::string refusal;
    if (key.empty())
      refusal = "Invalid API Key";
    else if (stamp.empty())
      refusal = "timestamp expired";
    else if (sign.empty())
      refusal = "invalid signature";
    else if (pass.empty())
      refusal = "Invalid Passphrase";
    else if (auto failure = FAuth.Check(&key, &sign, &stamp, &pass, "GET/users/self/verify")) {
      refusal = failure->Info["error"].get<std::string>();
      if (refusal.find("timestamp") != std::string::npos) // not a number, or out of the window
        refusal = "timestamp expired";
    }
    if (!refusal.empty()) {
      aLog["auth"] = refusal;
      aLog["error"] = "Authentication Failed";
      return {Error("Authentication Failed", refusal)};
    }
    authenticated = true;
    aLog["auth"] = "ok";
  } else {
    aLog["auth"] = "none";
  }
  if (subscribe)
    for (const auto &[name, products] : wanted)
      if (name == "user" && !authenticated)
        return fail("user channel requires authentication");

  std::vector<std::string> out;
  std::vector<std::string> tickers;
  for (const auto &[name, products] : wanted) {
    if (subscribe) {
      // The index creates the channel even when no products follow, which is how "status" comes to
      // be held.
      auto &set = aSubs.Channels[name];
      for (const std::string &id : products) {
        // The lookup must come before the insert, or no id would look new. Subscribing again to a
        // ticker already held sends no extra ticker.
        if (name == "ticker" && !set.count(id))
          tickers.push_back(id);
        set.insert(id);
      }
    } else if (auto it = aSubs.Channels.find(name); it != aSubs.Channels.end()) {
      if (products.empty())
        aSubs.Channels.erase(it);
      else {
        for (const std::string &id : products)
          it->second.erase(id);
        // An empty set is a valid state for "status", so removing an id from it does not end that
        // channel; an unsubscribe without ids does.
        if (it->second.empty() && NeedsProducts(name))
          aSubs.Channels.erase(it);
      }
    }
  }

  // Lists all that the connection holds after the change, not just what this request touched; the
  // list is empty once everything is unsubscribed.
  TJson channels = TJson::array();
  for (const std::string &name : KnownChannels()) {
    auto it = aSubs.Channels.find(name);
    if (it == aSubs.Channels.end())
      continue;
    TJson ids = TJson::array();
    for (const std::string &id : it->second)
      ids.push_back(id);
    channels.push_back({{"name", name}, {"product_ids", ids}});
  }
  aLog["channels"] = channels;
  out.push_back(TJson{{"type", "subscriptions"}, {"channels", channels}}.dump());
  // A new ticker subscription starts with the product's latest ticker.
  for (const std::string &id : tickers)
    out.push_back(Ticker(*FExchange.FindProduct(id)));
  // Stays false for a valid unsubscribe, so that such a message does not stop the session's
  // subscribe timer.
  aSubscribed = subscribe;
  return out;
}

} // namespace qdsim
