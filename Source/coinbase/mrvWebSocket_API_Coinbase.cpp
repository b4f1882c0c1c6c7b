#include "mrvWebSocket_API_Coinbase.h"

#include "mrvBase_Helpers.h"
#include "mrvWebSocket_Helpers.h"

namespace {

const char *ChannelName(TmrvWSCoinbaseChannel aChannel) {
  switch (aChannel) {
  case cbchHeartBeat:
    return "heartbeat";
  case cbchStatus:
    return "status";
  case cbchTicker:
    return "ticker";
  case cbchLevel2:
    return "level2";
  case cbchMatches:
    return "matches";
  case cbchFull:
    return "full";
  case cbchUser:
    return "user";
  }
  return "";
}

std::string ValueOf(const ImrvObjectJSON &aMember) {
  return aMember ? aMember->Value() : "";
}

// A value placed between quotes of a request: only what would end or break the string is
// escaped, so every ordinary value (ids, Base64, UTF-8 text) goes out byte for byte.
std::string Quotable(std::string_view aValue) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(aValue.size());
  for (char c : aValue) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace

TmrvWS_API_Coinbase::TmrvWS_API_Coinbase() = default;

TmrvWS_API_Coinbase::~TmrvWS_API_Coinbase() {
  // No call from the client's threads may reach this object's members once they go.
  try {
    SetClient(nullptr);
  } catch (...) {
  }
}

std::string TmrvWS_API_Coinbase::GetURL() {
  if (FClient)
    FClient->TLSOptions().Version = tls1_2;
  return FCoinbase.SandBox ? SandBoxFeedURL : FeedURL;
}

void TmrvWS_API_Coinbase::DoBeforeConnect() {
  if (FClient && !FClient->HeartBeat().Enabled) {
    FClient->HeartBeat().Interval = 30;
    FClient->HeartBeat().Enabled = true;
  }
}

std::string TmrvWS_API_Coinbase::SubscriptionMessage(TmrvWSCoinbaseAction aAction,
                                                     TmrvWSCoinbaseChannel aChannel,
                                                     bool aAuthenticate,
                                                     const std::string &aProductId) const {
  return ChannelsMessage(aAction, {aChannel}, aAuthenticate, aProductId);
}

std::string
TmrvWS_API_Coinbase::ChannelsMessage(TmrvWSCoinbaseAction aAction,
                                     std::initializer_list<TmrvWSCoinbaseChannel> aChannels,
                                     bool aAuthenticate, const std::string &aProductId) const {
  const std::string type = aAction == cbaSubscribe ? "subscribe" : "unsubscribe";
  std::string suffix;
  if (aAuthenticate) {
    // The feed checks the same signature as a GET of /users/self/verify would carry.
    const std::string timestamp = GetUnixTimestampNow();
    TmrvBytes key = DecodeBase64(FCoinbase.ApiSecret);
    key.resize(64, 0);
    const std::string signature = GetHMACSHA256(timestamp + "GET/users/self/verify", key, true);
    suffix = ", \"signature\": \"" + Quotable(signature) + "\", \"key\": \"" +
             Quotable(FCoinbase.ApiKey) + "\", \"passphrase\": \"" +
             Quotable(FCoinbase.Passphrase) + "\", \"timestamp\": \"" + timestamp + "\"";
  }
  std::string channels;
  for (TmrvWSCoinbaseChannel channel : aChannels) {
    if (!channels.empty())
      channels += ",";
    if (channel == cbchStatus)
      channels += std::string("\"") + ChannelName(channel) + "\"";
    else
      channels += std::string("{\"name\":\"") + ChannelName(channel) + "\",\"product_ids\":[\"" +
                  Quotable(aProductId) + "\"]}";
  }
  return "{\"type\": \"" + type + "\", \"channels\":[" + channels + "]" + suffix + "}";
}

void TmrvWS_API_Coinbase::DoSubscription(TmrvWSCoinbaseAction aAction,
                                         TmrvWSCoinbaseChannel aChannel, bool aAuthenticate,
                                         const std::string &aProductId) {
  // A signed message carries the key, the passphrase and a signature: over TLS only. The
  // library itself keeps plain ws:// for everything else, unsigned feeds included.
  if (aAuthenticate && FClient && !FClient->TLS)
    throw TmrvWSException(std::string("Credentials go over TLS only: the feed address (") +
                          (FCoinbase.SandBox ? "SandboxFeedURL" : "FeedURL") +
                          ") must start with wss://");
  DoWriteData(SubscriptionMessage(aAction, aChannel, aAuthenticate, aProductId));
}

void TmrvWS_API_Coinbase::DoWriteData(const std::string &aText) {
  if (FClient)
    FClient->WriteData(aText);
}

void TmrvWS_API_Coinbase::SubscribeHeartBeat(const std::string &aProductId, bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchHeartBeat, aAuthenticate, aProductId);
}
void TmrvWS_API_Coinbase::UnSubscribeHeartBeat(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchHeartBeat, false, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeStatus(bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchStatus, aAuthenticate, "");
}
void TmrvWS_API_Coinbase::UnSubscribeStatus() {
  DoSubscription(cbaUnSubscribe, cbchStatus, false, "");
}
void TmrvWS_API_Coinbase::SubscribeTicker(const std::string &aProductId, bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchTicker, aAuthenticate, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeTickerAndHeartBeat(const std::string &aProductId,
                                                      bool aAuthenticate) {
  DoWriteData(
      ChannelsMessage(cbaSubscribe, {cbchTicker, cbchHeartBeat}, aAuthenticate, aProductId));
}
void TmrvWS_API_Coinbase::UnSubscribeTicker(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchTicker, false, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeLevel2(const std::string &aProductId, bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchLevel2, aAuthenticate, aProductId);
}
void TmrvWS_API_Coinbase::UnSubscribeLevel2(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchLevel2, false, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeMatches(const std::string &aProductId, bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchMatches, aAuthenticate, aProductId);
}
void TmrvWS_API_Coinbase::UnSubscribeMatches(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchMatches, false, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeFull(const std::string &aProductId, bool aAuthenticate) {
  DoSubscription(cbaSubscribe, cbchFull, aAuthenticate, aProductId);
}
void TmrvWS_API_Coinbase::UnSubscribeFull(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchFull, false, aProductId);
}
void TmrvWS_API_Coinbase::SubscribeUser(const std::string &aProductId) {
  DoSubscription(cbaSubscribe, cbchUser, true, aProductId);
}
void TmrvWS_API_Coinbase::UnSubscribeUser(const std::string &aProductId) {
  DoSubscription(cbaUnSubscribe, cbchUser, false, aProductId);
}

void TmrvWS_API_Coinbase::DeliverMessage(const TmrvWSConnectionPtr &aConnection,
                                         const std::string &aText) {
  if (RawMessages) {
    TmrvWSAPI_client::DeliverMessage(aConnection, aText);
    return;
  }
  FJSON.Clear();
  FJSON.Read(aText);
  if (!FJSON.Node("type")) {
    TmrvWSAPI_client::DeliverMessage(aConnection, aText);
    return;
  }
  DoCoinbaseMessage(aText);
}

void TmrvWS_API_Coinbase::DoCoinbaseMessage(const std::string &aRaw) {
  const std::string type = ValueOf(FJSON.Node("type"));
  if (type == "subscriptions")
    DoEventSubscriptions(aRaw);
  else if (type == "error")
    DoEventError(aRaw);
  else
    DoEventMessage(type, aRaw);
}

void TmrvWS_API_Coinbase::DoEventSubscriptions(const std::string &aRaw) {
  if (!OnCoinbaseSubscriptions)
    return;
  std::string channels, productIds;
  if (ImrvObjectJSON list = FJSON.Node("channels"); list && list->Count() > 0)
    if (ImrvObjectJSON first = list->Item(0))
      if (ImrvObjectJSON name = first->Node("name")) {
        channels = name->Value();
        productIds = ValueOf(first->Node("product_ids"));
      }
  OnCoinbaseSubscriptions(this, channels, productIds, aRaw);
}

void TmrvWS_API_Coinbase::DoEventError(const std::string &aRaw) {
  if (OnCoinbaseError)
    OnCoinbaseError(this, ValueOf(FJSON.Node("message")), ValueOf(FJSON.Node("reason")), aRaw);
}

void TmrvWS_API_Coinbase::DoEventMessage(const std::string &aType, const std::string &aRaw) {
  if (OnCoinbaseMessage)
    OnCoinbaseMessage(this, aType, aRaw);
}

void TmrvWS_API_Coinbase::OnHTTPAPIExceptionEvent(TmrvHTTPAPI_client &, const std::exception &E) {
  DoEventHTTPException(E);
}

void TmrvWS_API_Coinbase::DoEventHTTPException(const std::exception &E) {
  if (OnCoinbaseHTTPException)
    OnCoinbaseHTTPException(this, E);
}

TmrvHTTP_API_Coinbase_Rest &TmrvWS_API_Coinbase::REST_API() {
  if (!FREST_API)
    FREST_API = std::make_unique<TmrvHTTP_API_Coinbase_Rest>();
  TmrvHTTP_API_Coinbase_Rest &rest = *FREST_API;
  if (OnCoinbaseHTTPException)
    rest.OnHTTPAPIException = [this](TmrvHTTPAPI_client &Sender, const std::exception &E) {
      OnHTTPAPIExceptionEvent(Sender, E);
    };
  else
    rest.OnHTTPAPIException = nullptr;
  TmrvHTTPCoinbase_Options &options = rest.CoinbaseOptions();
  options.ApiKey = FCoinbase.ApiKey;
  options.ApiSecret = FCoinbase.ApiSecret;
  options.Passphrase = FCoinbase.Passphrase;
  options.SandBox = FCoinbase.SandBox;
  if (options.LogOptions.Enabled != FCoinbase.HTTPLogOptions.Enabled) {
    options.LogOptions.Enabled = FCoinbase.HTTPLogOptions.Enabled;
    options.LogOptions.FileName = FCoinbase.HTTPLogOptions.FileName;
  }
  rest.SetRestURL(RestURL);
  rest.SetSandBoxRestURL(SandBoxRestURL);
  rest.SetRootCertFile(RootCertFile);
  return rest;
}
