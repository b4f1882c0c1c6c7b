// The Advanced Trade feed's messages into events: the envelope, then by "channel" a typed
// event (ticker, heartbeats, user, subscriptions), the error message, or the raw message.
// Nothing here raises on what the exchange sends: absent or odd members read as empty.
#include "mrvWebSocket_API_CoinbaseAdvanced.h"

#include "mrvWebSocket_Classes.h"

#include <charconv>

namespace {

// Writes one code point as one to four UTF-8 bytes: the lead byte carries the top bits, and each
// byte after it carries six more. For 0x20AC the third branch gives E2, 82, AC. Nothing is checked
// here: the caller passes no surrogates and nothing above 0x10FFFF.
void AppendUTF8(std::string &aOut, std::uint32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCode >> 6));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCode >> 12));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCode >> 18));
    aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

// Four hexadecimal digits at aText[aAt], or -1.
long Hex4(std::string_view aText, size_t aAt) {
  // An escape cut off by the end of the text is refused here, before any digit is read.
  if (aAt + 4 > aText.size())
    return -1;
  long value = 0;
  for (size_t i = aAt; i < aAt + 4; ++i) {
    const char c = aText[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0)
      return -1;
    // Each digit shifts the earlier ones up by four bits: "00e9" ends as 14 * 16 + 9 = 233. Four
    // digits give at most 0xFFFF, so -1 cannot be mistaken for a value.
    value = value * 16 + digit;
  }
  return value;
}

} // namespace

std::string CoinbaseAdvancedUnescape(std::string_view aText) {
  // Text without a backslash needs no decoding and is copied in one go.
  if (aText.find('\\') == std::string_view::npos)
    return std::string(aText);
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    // A backslash that is the very last character has nothing to escape and is kept as an ordinary
    // character.
    if (c != '\\' || i + 1 >= aText.size()) {
      out += c;
      continue;
    }
    const char e = aText[++i];
    switch (e) {
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      // Here i stands on the 'u', so the digits begin at i + 1. When they are bad, i stays where
      // it is and the characters after the 'u' are copied as plain text.
      long code = Hex4(aText, i + 1);
      if (code < 0) {
        out += "\\u"; // not an escape after all: kept as it stood
        break;
      }
      // Moves to the last digit; the loop's own ++i then steps past it.
      i += 4;
      if (code >= 0xD800 && code < 0xDC00 && i + 2 < aText.size() && aText[i + 1] == '\\' &&
          aText[i + 2] == 'u') {
        const long low = Hex4(aText, i + 3);
        if (low >= 0xDC00 && low < 0xE000) {
          // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          // Skips the whole second escape. If it was not a low half, i is left alone and that
          // escape is decoded by itself in the next round.
          i += 6;
        }
      }
      // A joined pair is at least 0x10000 by now, so only an unpaired half can still fall in this
      // range.
      if (code >= 0xD800 && code < 0xE000)
        code = 0xFFFD; // a lone surrogate is no character
      AppendUTF8(out, static_cast<std::uint32_t>(code));
      break;
    }
    default: // \" \\ \/ and anything unknown: the character itself
      out += e;
    }
  }
  return out;
}

namespace {

// Reads a member as text whatever its form: a number comes back as it was written, a string with
// its escapes decoded, and an absent or null member as empty. A handler therefore cannot tell a
// missing member from an empty string.
std::string Text(const ImrvObjectJSON &aMember) {
  if (!aMember)
    return {};
  if (aMember->JSONType() == mrvJSONString)
    return CoinbaseAdvancedUnescape(aMember->Value());
  if (aMember->JSONType() == mrvJSONNull)
    return {};
  return aMember->Value();
}

std::string Text(const ImrvObjectJSON &aObject, std::string_view aName) {
  return aObject ? Text(aObject->Node(aName)) : std::string();
}

// A whole number, sent as a number or as decimal text; -1 when it is neither.
std::int64_t Integer(const ImrvObjectJSON &aMember) {
  // The type is tested first, so that true, null, lists and objects give -1 without being parsed.
  if (!aMember || (aMember->JSONType() != mrvJSONNumber && aMember->JSONType() != mrvJSONString))
    return -1;
  // The text is held in a local because from_chars works on pointers into it.
  const std::string text = aMember->Value();
  std::int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12" passes, while "12.5", "12a", an empty text and a number
  // too large for 64 bits all give -1. Negative numbers are refused too, which keeps -1 free to
  // mean "none".
  if (ec != std::errc() || end != text.data() + text.size() || value < 0)
    return -1;
  return value;
}

// The items of an array member (none for anything else).
std::vector<ImrvObjectJSON> Items(const ImrvObjectJSON &aMember) {
  std::vector<ImrvObjectJSON> items;
  // Returning an empty vector lets callers loop over a missing or mistyped member without a test
  // of their own.
  if (!aMember || aMember->JSONType() != mrvJSONList)
    return items;
  for (int i = 0, n = aMember->Count(); i < n; ++i)
    if (ImrvObjectJSON item = aMember->Item(i))
      items.push_back(std::move(item));
  return items;
}

} // namespace

void TmrvWS_API_CoinbaseAdvanced::DeliverMessage(const TmrvWSConnectionPtr &aConnection,
                                                 const std::string &aText) {
  // In raw mode nothing is parsed and the text takes the general path of the base class.
  if (RawMessages) {
    TmrvWSAPI_client::DeliverMessage(aConnection, aText);
    return;
  }
  // The parsed message stays in the member FJSON, from which the DoEvent methods read; it must be
  // filled before any of them runs.
  if (!FJSON.Read(aText) || FJSON.IsArray()) {
    // Never raised on the reading thread: reported, and the connection carries on.
    std::string shown = aText.substr(0, 120);
    // Only a text longer than 120 bytes gets the dots, so a report without them shows the whole
    // message.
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
  // Only a pointer to the caller's text is kept, not a copy, so it must not outlive this call.
  FRaw = &aText;
  try {
    DoAdvancedMessage(aConnection);
  } catch (...) {
    // A handler may throw through here; the pointer is cleared before the exception goes on.
    FRaw = nullptr;
    throw;
  }
  FRaw = nullptr;
}

void TmrvWS_API_CoinbaseAdvanced::DoAdvancedMessage(const TmrvWSConnectionPtr &aConnection) {
  // The envelope is filled before any event fires, since the handlers receive it and the ticker
  // takes its time from it.
  FEnvelope.Channel = Text(FJSON.Node("channel"));
  FEnvelope.ClientId = Text(FJSON.Node("client_id"));
  FEnvelope.Timestamp = Text(FJSON.Node("timestamp"));
  FEnvelope.SequenceNum = Integer(FJSON.Node("sequence_num"));
  // An error message is recognised by its type and only when it names no channel. It leaves before
  // the sequence step.
  if (FEnvelope.Channel.empty() && Text(FJSON.Node("type")) == "error") {
    DoEventError();
    return;
  }
  // A missing or unreadable sequence number is -1 and is not passed on. Zero is a valid number.
  if (FEnvelope.SequenceNum >= 0)
    DoSequence(aConnection, FEnvelope.SequenceNum);
  const std::string &channel = FEnvelope.Channel;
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
  // Lists from several events of one message are merged by channel name, and the handler is called
  // once with the result.
  std::map<std::string, std::vector<std::string>> subscriptions;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events")))
    if (ImrvObjectJSON subs = event->Node("subscriptions"))
      for (int i = 0, n = subs->Count(); i < n; ++i) {
        const ImrvObjectJSON channel = subs->Item(i);
        if (!channel)
          continue;
        // The lookup creates the entry, so a channel with no products still appears in the map,
        // with an empty list.
        std::vector<std::string> &products = subscriptions[channel->Name()];
        for (const ImrvObjectJSON &id : Items(channel))
          products.push_back(Text(id));
      }
  OnAdvancedSubscriptions(this, subscriptions);
}

void TmrvWS_API_CoinbaseAdvanced::DoEventTicker() {
  if (!OnAdvancedTicker)
    return;
  // One object serves the whole loop. Each pass assigns every field again, and absent members
  // assign an empty text, so no value from the previous ticker shows through.
  TmrvWSCoinbaseAdvancedTicker ticker;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    const std::string eventType = Text(event, "type");
    for (const ImrvObjectJSON &t : Items(event->Node("tickers"))) {
      ticker.EventType = eventType;
      ticker.ProductId = Text(t, "product_id");
      ticker.Price = Text(t, "price");
      ticker.Volume24h = Text(t, "volume_24_h");
      ticker.Low24h = Text(t, "low_24_h");
      ticker.High24h = Text(t, "high_24_h");
      ticker.Low52w = Text(t, "low_52_w");
      ticker.High52w = Text(t, "high_52_w");
      ticker.PricePercentChg24h = Text(t, "price_percent_chg_24_h");
      ticker.BestBid = Text(t, "best_bid");
      ticker.BestBidQuantity = Text(t, "best_bid_quantity");
      ticker.BestAsk = Text(t, "best_ask");
      ticker.BestAskQuantity = Text(t, "best_ask_quantity");
      ticker.Time = FEnvelope.Timestamp;
      // Called once per ticker: two events with three tickers each make six calls, all with the
      // same envelope and time.
      OnAdvancedTicker(this, FEnvelope, ticker);
    }
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventHeartbeat() {
  if (!OnAdvancedHeartbeat)
    return;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    TmrvWSCoinbaseAdvancedHeartbeat heartbeat;
    // A missing or unreadable counter is reported as -1.
    heartbeat.HeartbeatCounter = Integer(event->Node("heartbeat_counter"));
    heartbeat.CurrentTime = Text(event, "current_time");
    OnAdvancedHeartbeat(this, FEnvelope, heartbeat);
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventUser() {
  if (!OnAdvancedUser)
    return;
  for (const ImrvObjectJSON &event : Items(FJSON.Node("events"))) {
    // A new list for each event, so orders of one event are not repeated in the next.
    std::vector<TmrvWSCoinbaseAdvancedUserOrder> orders;
    for (const ImrvObjectJSON &o : Items(event->Node("orders"))) {
      TmrvWSCoinbaseAdvancedUserOrder order;
      order.OrderId = Text(o, "order_id");
      order.ClientOrderId = Text(o, "client_order_id");
      order.Status = Text(o, "status");
      order.ProductId = Text(o, "product_id");
      order.OrderSide = Text(o, "order_side");
      order.OrderType = Text(o, "order_type");
      order.CumulativeQuantity = Text(o, "cumulative_quantity");
      order.LeavesQuantity = Text(o, "leaves_quantity");
      order.AvgPrice = Text(o, "avg_price");
      order.TotalFees = Text(o, "total_fees");
      order.FilledValue = Text(o, "filled_value");
      order.NumberOfFills = Text(o, "number_of_fills");
      order.CompletionPercentage = Text(o, "completion_percentage");
      order.LimitPrice = Text(o, "limit_price");
      order.StopPrice = Text(o, "stop_price");
      order.TimeInForce = Text(o, "time_in_force");
      order.TriggerStatus = Text(o, "trigger_status");
      order.CreationTime = Text(o, "creation_time");
      order.CancelReason = Text(o, "cancel_reason");
      order.RejectReason = Text(o, "reject_reason");
      orders.push_back(std::move(order));
    }
    // Called for each event even when it holds no orders; the handler must accept an empty list.
    OnAdvancedUser(this, FEnvelope, Text(event, "type"), orders);
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoEventMessage() {
  // Reached by every channel name without a branch of its own, and by a message with neither a
  // channel nor the type "error".
  if (OnAdvancedMessage)
    OnAdvancedMessage(this, FEnvelope, RawMessage());
}

void TmrvWS_API_CoinbaseAdvanced::DoEventError() {
  if (OnAdvancedError)
    OnAdvancedError(this, Text(FJSON.Node("message")), RawMessage());
}
