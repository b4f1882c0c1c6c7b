// The Advanced Trade feed's messages into events: the envelope, then by "channel" a typed
// event (ticker, heartbeats, user, subscriptions), the error message, or the raw message.
// Nothing here raises on what the exchange sends: absent or odd members read as empty.
#include "mrvWebSocket_API_CoinbaseAdvanced.h"

#include "mrvWebSocket_Classes.h"

#include <charconv>

namespace {

// A whole number, sent as a number or as decimal text; -1 when it is neither.
std::int64_t Integer(const ImrvObjectJSON &aMember) {
  if (!aMember || (aMember->JSONType() != mrvJSONNumber && aMember->JSONType() != mrvJSONString))
    return -1;
  const std::string text = aMember->Value();
  std::int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12.5" stops at the point, so end falls short of the text's end
  // and the answer is -1. Empty text and a number too large for 64 bits come back as an error
  // code. A negative number parses but is refused, because -1 is what callers take to mean "no
  // number".
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    return -1;
  return value;
}

// The items of an array member (none for anything else).
std::vector<ImrvObjectJSON> Items(const ImrvObjectJSON &aMember) {
  std::vector<ImrvObjectJSON> items;
  // A missing or differently typed member gives an empty list, so callers can loop over the result
  // without testing it first.
  if (!aMember || aMember->JSONType() != mrvJSONList)
    return items;
  // Null items are dropped here, which is why the loops over this result call event->Node()
  // without a null test.
  for (int i = 0, n = aMember->Count(); i < n; ++i)
    if (ImrvObjectJSON item = aMember->Item(i))
      items.push_back(std::move(item));
  return items;
}

} // namespace

void TmrvWS_API_CoinbaseAdvanced::DeliverMessage(const TmrvWSConnectionPtr &aConnection,
                                                 const std::string &aText) {
  // This test comes before any parsing: in raw mode FJSON and FEnvelope are not touched, and
  // neither the sequence check nor a typed event runs.
  if (RawMessages) {
    TmrvWSAPI_client::DeliverMessage(aConnection, aText);
    return;
  }
  if (!FJSON.Read(aText) || FJSON.IsArray()) {
    // Never raised on the reading thread: reported, and the connection carries on.
    std::string shown = aText.substr(0, 120);
    // The dots mark a real cut: a text of 120 bytes is shown whole, one of 121 loses its last byte
    // and gains "...".
    if (shown.size() < aText.size())
      shown += "...";
    DeliverException(aConnection.get(), {},
                     std::make_exception_ptr(TmrvWSException(
                         "The feed sent a message that is not a JSON object: " + shown)));
    return;
  }
  if (!FJSON.Node("channel") && !FJSON.Node("type")) {
    // Not of this protocol; the exchange asks clients to ignore what they do not know.
    TmrvWSAPI_client::DeliverMessage(aConnection, aText);
    return;
  }
  // FRaw borrows the caller's string without copying it, so it may be set only while this call
  // runs. It is cleared on the normal way out and also when an event handler throws; otherwise it
  // would point to a string that may be gone.
  FRaw = &aText;
  try {
    DoAdvancedMessage(aConnection);
  } catch (...) {
    FRaw = nullptr;
    throw;
  }
  FRaw = nullptr;
}

void TmrvWS_API_CoinbaseAdvanced::DoAdvancedMessage(const TmrvWSConnectionPtr &aConnection) {
  // All four members are overwritten for each message before anything is dispatched, so an absent
  // member becomes empty (or -1) instead of keeping the previous message's value.
  FEnvelope.Channel = JSONText(FJSON.Node("channel"));
  FEnvelope.ClientId = JSONText(FJSON.Node("client_id"));
  FEnvelope.Timestamp = JSONText(FJSON.Node("timestamp"));
  FEnvelope.SequenceNum = Integer(FJSON.Node("sequence_num"));
  // An error is recognised only without a channel; a message with both members is dispatched by
  // its channel. Returning here also keeps errors out of the sequence check.
  if (FEnvelope.Channel.empty() && JSONText(FJSON.Node("type")) == "error") {
    DoEventError();
    return;
  }
  // The number is passed on before the dispatch and whatever the channel, so messages whose event
  // has no handler are still counted. Zero is a valid number; only -1, absent or unreadable, is
  // skipped.
  if (FEnvelope.SequenceNum >= 0)
    DoSequence(aConnection, FEnvelope.SequenceNum);
  const std::string &channel = FEnvelope.Channel;
  // Both ticker channels end in the same event, and a handler can tell them apart by the
  // envelope's Channel. A channel not named here still reaches the program through DoEventMessage.
  if (channel == "subscriptions")
    DoEventSubscriptions();
  else if (channel == "ticker" || channel == "ticker_batch")
    DoEventTicker();
  else if (channel == "heartbeats")
    DoEventHeartbeat();
  else if (channel == "user")
    DoEventUser();
  else
    DoEventMessage();
}

void TmrvWS_API_CoinbaseAdvanced::DoEventSubscriptions() {
  if (!OnAdvancedSubscriptions)
    return;
  // One map collects all events of the message, so a channel listed in two of them gets a single
  // list with the ids appended, repeats included. The handler is called once per message, even
  // with an empty map.
  std::map<std::string, std::vector<std::string>> subscriptions;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events")))
    if (ImrvObjectJSON subs = event->Node("subscriptions"))
      for (int i = 0, n = subs->Count(); i < n; ++i) {
        const ImrvObjectJSON channel = subs->Item(i);
        if (!channel)
          continue;
        // Indexing creates the entry before any id is read, so a channel with an empty product
        // list is still reported. For example {"ticker":["BTC-USD","ETH-USD"],"heartbeats":[]}
        // gives two entries, with two ids and none.
        std::vector<std::string> &products = subscriptions[channel->Name()];
        for (const ImrvObjectJSON &id : Items(channel))
          products.push_back(JSONText(id));
      }
  OnAdvancedSubscriptions(this, subscriptions);
}

void TmrvWS_API_CoinbaseAdvanced::DoEventTicker() {
  if (!OnAdvancedTicker)
    return;
  // One object serves every row, and each field set below is assigned again per row, so no value
  // carries over. Two events with one and three tickers make four calls of the handler.
  TmrvWSCoinbaseAdvancedTicker ticker;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    // The type belongs to the event and not to its rows, so it is read once and copied into each
    // ticker.
    const std::string eventType = JSONMemberText(event, "type");
    for (const ImrvObjectJSON &t : Items(event->Node("tickers"))) {
      ticker.EventType = eventType;
      ticker.ProductId = JSONMemberText(t, "product_id");
      ticker.Price = JSONMemberText(t, "price");
      ticker.Volume24h = JSONMemberText(t, "volume_24_h");
      ticker.Low24h = JSONMemberText(t, "low_24_h");
      ticker.High24h = JSONMemberText(t, "high_24_h");
      ticker.Low52w = JSONMemberText(t, "low_52_w");
      ticker.High52w = JSONMemberText(t, "high_52_w");
      ticker.PricePercentChg24h = JSONMemberText(t, "price_percent_chg_24_h");
      ticker.BestBid = JSONMemberText(t, "best_bid");
      ticker.BestBidQuantity = JSONMemberText(t, "best_bid_quantity");
      ticker.BestAsk = JSONMemberText(t, "best_ask");
      ticker.BestAskQuantity = JSONMemberText(t, "best_ask_quantity");
      // The time comes from the envelope, so all tickers of one message carry the same one.
      ticker.Time = FEnvelope.Timestamp;
      OnAdvancedTicker(this, FEnvelope, ticker);
    }
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventHeartbeat() {
  if (!OnAdvancedHeartbeat)
    return;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    TmrvWSCoinbaseAdvancedHeartbeat heartbeat;
    // Integer accepts the counter as a JSON number or as text; a missing one reads as -1.
    heartbeat.HeartbeatCounter = Integer(event->Node("heartbeat_counter"));
    heartbeat.CurrentTime = JSONMemberText(event, "current_time");
    OnAdvancedHeartbeat(this, FEnvelope, heartbeat);
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventUser() {
  if (!OnAdvancedUser)
    return;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    // The list is built anew for each event and handed over in one call. An event without orders
    // still calls the handler, with an empty list.
    std::vector<TmrvWSCoinbaseAdvancedUserOrder> orders;
    for (const ImrvObjectJSON &o : Items(event->Node("orders"))) {
      TmrvWSCoinbaseAdvancedUserOrder order;
      order.OrderId = JSONMemberText(o, "order_id");
      order.ClientOrderId = JSONMemberText(o, "client_order_id");
      order.Status = JSONMemberText(o, "status");
      order.ProductId = JSONMemberText(o, "product_id");
      order.OrderSide = JSONMemberText(o, "order_side");
      order.OrderType = JSONMemberText(o, "order_type");
      // Quantities, prices and fees stay the text the exchange sent, so no digit is lost to
      // floating point.
      order.CumulativeQuantity = JSONMemberText(o, "cumulative_quantity");
      order.LeavesQuantity = JSONMemberText(o, "leaves_quantity");
      order.AvgPrice = JSONMemberText(o, "avg_price");
      order.TotalFees = JSONMemberText(o, "total_fees");
      order.FilledValue = JSONMemberText(o, "filled_value");
      order.NumberOfFills = JSONMemberText(o, "number_of_fills");
      order.CompletionPercentage = JSONMemberText(o, "completion_percentage");
      order.LimitPrice = JSONMemberText(o, "limit_price");
      order.StopPrice = JSONMemberText(o, "stop_price");
      order.TimeInForce = JSONMemberText(o, "time_in_force");
      order.TriggerStatus = JSONMemberText(o, "trigger_status");
      order.CreationTime = JSONMemberText(o, "creation_time");
      order.CancelReason = JSONMemberText(o, "cancel_reason");
      order.RejectReason = JSONMemberText(o, "reject_reason");
      orders.push_back(std::move(order));
    }
    OnAdvancedUser(this, FEnvelope, JSONMemberText(event, "type"), orders);
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventMessage() {
  if (OnAdvancedMessage)
    OnAdvancedMessage(this, FEnvelope, RawMessage());
}

void TmrvWS_API_CoinbaseAdvanced::DoEventError() {
  // Unlike the other events this one gets no envelope; the text is empty when the error has no
  // "message" member, and the raw message still shows what came.
  if (OnAdvancedError)
    OnAdvancedError(this, JSONText(FJSON.Node("message")), RawMessage());
}
