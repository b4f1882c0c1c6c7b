// The Advanced Trade feed component: kept subscriptions, signed messages, re-subscription on
// every connection and the sequence check. The parsing of the messages into events is in
// mrvWebSocket_API_CoinbaseAdvanced_Events.cpp.
#include "mrvWebSocket_API_CoinbaseAdvanced.h"

#include "mrvWebSocket_Classes.h"

// Builds and sends the feed's subscribe and unsubscribe messages and remembers what was
// subscribed, so that a new connection can be given the same channels. Subscribe and UnSubscribe
// change the kept map under the lock, then DoSubscription checks the signer, makes a token and
// hands the text to the client. DispatchConnect resets the sequence state, replays the kept map
// through DoResubscribe and only then lets the base class go on. DoSequence compares message
// numbers with that state. The lock is not recursive, so it is released before anything is sent or
// an event is raised.
const char *CoinbaseAdvancedChannelName(TmrvWSCoinbaseAdvancedChannel aChannel) {
  switch (aChannel) {
  case cachHeartbeats:
    return "heartbeats";
  case cachTicker:
    return "ticker";
  case cachTickerBatch:
    return "ticker_batch";
  case cachUser:
    return "user";
  case cachLevel2:
    return "level2";
  case cachMarketTrades:
    return "market_trades";
  case cachStatus:
    return "status";
  case cachCandles:
    return "candles";
  }
  // Reached only by a value outside the enum; the message would then carry an empty channel name.
  return "";
}

TmrvWS_API_CoinbaseAdvanced::TmrvWS_API_CoinbaseAdvanced() = default;

TmrvWS_API_CoinbaseAdvanced::~TmrvWS_API_CoinbaseAdvanced() {
  // No call from the client's threads may reach this object's members once they go.
  try {
    // An exception leaving a destructor would end the program, so a failure to detach is
    // swallowed.
    SetClient(nullptr);
  } catch (...) {
  }
}

std::shared_ptr<TmrvJWTSigner> TmrvWS_API_CoinbaseAdvanced::Signer() const {
  // The caller gets its own shared reference, so a signer in use stays alive when SetSigner
  // replaces it meanwhile.
  std::lock_guard lock(FLock);
  return FSigner;
}

void TmrvWS_API_CoinbaseAdvanced::SetSigner(std::shared_ptr<TmrvJWTSigner> aSigner) {
  std::lock_guard lock(FLock);
  FSigner = std::move(aSigner);
}

void TmrvWS_API_CoinbaseAdvanced::SetCredentials(std::string_view aKeyName,
                                                 std::string_view aPrivateKey) {
  // The signer is built first, so a key that raises leaves the previous signer in place.
  SetSigner(std::make_shared<TmrvJWTSigner>(aKeyName, aPrivateKey));
}

const std::string &TmrvWS_API_CoinbaseAdvanced::RawMessage() const {
  // Gives the returned reference something lasting to bind to when no message is set.
  static const std::string kNone;
  return FRaw ? *FRaw : kNone;
}

std::string TmrvWS_API_CoinbaseAdvanced::GetURL() {
  return FeedURL;
}

void TmrvWS_API_CoinbaseAdvanced::DoBeforeConnect() {
  // The heartbeats channel shows that the exchange still sends; a ping every 30 s also finds
  // a connection that died without a word on the way.
  if (FClient && !FClient->HeartBeat().Enabled) {
    // Only reached while the heartbeat is off, so an interval the owner enabled is kept.
    FClient->HeartBeat().Interval = 30;
    FClient->HeartBeat().Enabled = true;
  }
}

// ---------------------------------------------------------------- subscriptions

std::string TmrvWS_API_CoinbaseAdvanced::SubscriptionMessage(
    TmrvWSCoinbaseAdvancedAction aAction, TmrvWSCoinbaseAdvancedChannel aChannel,
    const std::vector<std::string> &aProductIds, const std::string &aJWT) {
  std::string text =
      aAction == caaSubscribe ? "{\"type\":\"subscribe\"" : "{\"type\":\"unsubscribe\"";
  // With no products the member is left out altogether rather than sent as an empty array.
  // Products A and B give "product_ids":["A","B"], the comma going before each id but the first.
  if (!aProductIds.empty()) {
    text += ",\"product_ids\":[";
    for (size_t i = 0; i < aProductIds.size(); ++i) {
      if (i > 0)
        text += ',';
      text += '"' + JSONEscape(aProductIds[i]) + '"';
    }
    text += ']';
  }
  text += ",\"channel\":\"";
  text += CoinbaseAdvancedChannelName(aChannel);
  text += '"';
  if (!aJWT.empty())
    text += ",\"jwt\":\"" + JSONEscape(aJWT) + '"';
  text += '}';
  return text;
}

std::shared_ptr<TmrvJWTSigner>
TmrvWS_API_CoinbaseAdvanced::CheckedSigner(TmrvWSCoinbaseAdvancedChannel aChannel) const {
  // One reference is taken, checked and returned, so the token comes from the very signer that
  // passed the checks.
  std::shared_ptr<TmrvJWTSigner> signer = Signer();
  if (!signer && aChannel == cachUser)
    throw TmrvWSException("The user channel needs a CDP key: no signer is set");
  // A token lets anyone who reads it subscribe as this account for two minutes.
  if (signer && FClient && !FClient->TLS)
    throw TmrvWSException(
        "Credentials go over TLS only: the feed address (FeedURL) must start with wss://");
  return signer;
}

void TmrvWS_API_CoinbaseAdvanced::DoSubscription(TmrvWSCoinbaseAdvancedAction aAction,
                                                 TmrvWSCoinbaseAdvancedChannel aChannel,
                                                 const std::vector<std::string> &aProductIds) {
  // Checked again on each send, since the signer or client may have changed after the channel was
  // kept.
  const std::shared_ptr<TmrvJWTSigner> signer = CheckedSigner(aChannel);
  DoWriteData(
      SubscriptionMessage(aAction, aChannel, aProductIds, signer ? signer->WebSocketToken() : ""));
}

void TmrvWS_API_CoinbaseAdvanced::DoWriteData(const std::string &aText) {
  if (FClient)
    FClient->WriteData(aText);
}

void TmrvWS_API_CoinbaseAdvanced::Subscribe(TmrvWSCoinbaseAdvancedChannel aChannel,
                                            const std::vector<std::string> &aProductIds) {
  // Refused before anything is kept: a channel that cannot go out would fail again on every
  // reconnection.
  CheckedSigner(aChannel);
  // Heartbeats are not kept because DoResubscribe puts them first itself; a kept entry would send
  // them twice.
  if (aChannel != cachHeartbeats) {
    std::lock_guard lock(FLock);
    // The entry is created even when no products are given, which is how a channel without a
    // product list is remembered. Repeated ids collapse in the set.
    FKept[aChannel].insert(aProductIds.begin(), aProductIds.end());
  }
  DoSubscription(caaSubscribe, aChannel, aProductIds);
}

void TmrvWS_API_CoinbaseAdvanced::UnSubscribe(TmrvWSCoinbaseAdvancedChannel aChannel,
                                              const std::vector<std::string> &aProductIds) {
  std::vector<std::string> named = aProductIds;
  {
    std::lock_guard lock(FLock);
    if (auto it = FKept.find(aChannel); it != FKept.end()) {
      if (aProductIds.empty()) {
        // The ids are copied out before the erase destroys the set holding them.
        named.assign(it->second.begin(), it->second.end());
        FKept.erase(it);
      } else {
        for (const std::string &id : aProductIds)
          it->second.erase(id);
        // An empty set left behind would be sent on the next connection as a subscription without
        // product_ids, so the channel goes with its last product.
        if (it->second.empty())
          FKept.erase(it);
      }
    }
  }
  DoSubscription(caaUnSubscribe, aChannel, named);
}

void TmrvWS_API_CoinbaseAdvanced::SubscribeUser(const std::string &aProductId) {
  // An empty id becomes an empty list, not a list holding one empty string, so that product_ids is
  // left out of the message.
  Subscribe(cachUser,
            aProductId.empty() ? std::vector<std::string>{} : std::vector<std::string>{aProductId});
}

void TmrvWS_API_CoinbaseAdvanced::UnSubscribeUser(const std::string &aProductId) {
  UnSubscribe(cachUser, aProductId.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{aProductId});
}

std::map<TmrvWSCoinbaseAdvancedChannel, std::set<std::string>>
TmrvWS_API_CoinbaseAdvanced::Subscriptions() const {
  std::lock_guard lock(FLock);
  return FKept;
}

// ---------------------------------------------------------------- connection

void TmrvWS_API_CoinbaseAdvanced::DispatchConnect(const TmrvWSConnectionPtr &aConnection) {
  if (FClient && !RawMessages && aConnection) {
    {
      std::lock_guard lock(FLock);
      FSequenceConnection = aConnection;
      // With -1 the first message is accepted whatever its number. The reset comes before the
      // subscriptions go out, so their answers are counted against the new state.
      FSequenceNum.store(-1);
      FSequenceGaps.store(0);
    }
    // The exchange closes a connection that has not subscribed within 5 s: the channels go
    // out now, before the owner's OnConnect runs.
    DoResubscribe(aConnection);
  }
  TmrvWSAPI_client::DispatchConnect(aConnection);
}

void TmrvWS_API_CoinbaseAdvanced::DoResubscribe(const TmrvWSConnectionPtr &aConnection) {
  // The kept map is copied under the lock and sent after its release, because DoSubscription takes
  // the same lock to read the signer.
  std::vector<std::pair<TmrvWSCoinbaseAdvancedChannel, std::vector<std::string>>> channels;
  channels.push_back({cachHeartbeats, {}});
  {
    std::lock_guard lock(FLock);
    for (const auto &[channel, products] : FKept)
      channels.push_back({channel, {products.begin(), products.end()}});
  }
  for (const auto &[channel, products] : channels) {
    // The try is inside the loop so that one failing channel does not stop those after it.
    try {
      DoSubscription(caaSubscribe, channel, products);
    } catch (const std::exception &e) {
      DispatchException(aConnection, e.what(), std::current_exception());
    }
  }
}

void TmrvWS_API_CoinbaseAdvanced::DoSequence(const TmrvWSConnectionPtr &aConnection,
                                             std::int64_t aSequenceNum) {
  std::int64_t expected = -1;
  {
    std::lock_guard lock(FLock);
    const std::weak_ptr<TmrvWSConnection> current = aConnection;
    // Two weak pointers of which neither orders before the other share one owner. This compares
    // identity without locking them and also works once the connection has expired.
    const bool same =
        !FSequenceConnection.owner_before(current) && !current.owner_before(FSequenceConnection);
    const std::int64_t last = FSequenceNum.load();
    if (!same) {
      // A message of another connection (one delivered late, or the first of a connection
      // not reported yet): its numbers start a new count.
      FSequenceConnection = current;
    } else if (last >= 0 && aSequenceNum != last + 1) {
      // After 7, a 9 gives expected 8 and one gap. A late 8 would then count as a second gap, with
      // 10 expected.
      expected = last + 1;
      FSequenceGaps.fetch_add(1);
    }
    // Stored after a gap too, so counting goes on from the number received and one loss is not
    // reported again with each later message.
    FSequenceNum.store(aSequenceNum);
  }
  // Raised with the lock released, so the handler may call Subscribe or UnSubscribe, which take
  // it.
  if (expected >= 0 && OnAdvancedSequenceGap)
    OnAdvancedSequenceGap(this, expected, aSequenceNum);
}

// ---------------------------------------------------------------- REST

TmrvHTTP_API_CoinbaseAdvanced_Rest &TmrvWS_API_CoinbaseAdvanced::REST_API() {
  if (!FREST_API)
    FREST_API = std::make_unique<TmrvHTTP_API_CoinbaseAdvanced_Rest>();
  TmrvHTTP_API_CoinbaseAdvanced_Rest &rest = *FREST_API;
  // Set anew on each read, so a handler assigned or cleared since the last read takes effect here.
  if (OnAdvancedHTTPException)
    rest.OnHTTPAPIException = [this](TmrvHTTPAPI_client &, const std::exception &E) {
      DoEventHTTPException(E);
    };
  else
    rest.OnHTTPAPIException = nullptr;
  if (std::shared_ptr<TmrvJWTSigner> signer = Signer())
    rest.SetSigner(std::move(signer));
  rest.SetRestURL(RestURL);
  rest.SetRootCertFile(RootCertFile);
  return rest;
}

void TmrvWS_API_CoinbaseAdvanced::DoEventHTTPException(const std::exception &E) {
  // Tested again because the handler may have been cleared after REST_API set the route.
  if (OnAdvancedHTTPException)
    OnAdvancedHTTPException(this, E);
}
