// The Coinbase Advanced Trade feed on a WebSocket client: one channel per subscribe message,
// each signed with a fresh JWT, subscriptions kept and sent again on every new connection,
// typed events by "channel", and the envelope's sequence numbers checked for gaps.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvJSON.h"
#include "mrvJWT.h"
#include "mrvWebSocket_APIs.h"

/// The exchange's market-data feed address (default of the setting). The same feed carries
/// the authenticated "user" channel.
inline constexpr const char *kCoinbaseAdvancedFeedURL = "wss://advanced-trade-ws.coinbase.com";

/// The channels a client may subscribe. Ordinals are fixed; `cachHeartbeats` is subscribed
/// by the component itself on every connection.
enum TmrvWSCoinbaseAdvancedChannel {
  cachHeartbeats,
  cachTicker,
  cachTickerBatch,
  cachUser,
  cachLevel2,
  cachMarketTrades,
  cachStatus,
  cachCandles
};
enum TmrvWSCoinbaseAdvancedAction { caaSubscribe, caaUnSubscribe };

/// The wire name of a channel in a subscribe message: "heartbeats", "ticker",
/// "ticker_batch", "user", "level2", "market_trades", "status", "candles".
const char *CoinbaseAdvancedChannelName(TmrvWSCoinbaseAdvancedChannel aChannel);

/// The members every data message carries. Texts are decoded from their JSON escapes.
struct TmrvWSCoinbaseAdvancedEnvelope {
  std::string Channel; ///< as received: "ticker", "l2_data" (for level2), "subscriptions"...
  std::string ClientId;
  std::string Timestamp;         ///< RFC 3339 with nanoseconds, as sent
  std::int64_t SequenceNum = -1; ///< -1 when absent or not an integer
};

/// One entry of `events[].tickers[]` of the "ticker" or "ticker_batch" channel. Prices and
/// sizes are the exchange's decimal text, unchanged; "ticker_batch" carries no best bid/ask.
struct TmrvWSCoinbaseAdvancedTicker {
  std::string EventType; ///< "snapshot" (first after subscribing) or "update"
  std::string ProductId;
  std::string Price;
  std::string Volume24h, Low24h, High24h, Low52w, High52w, PricePercentChg24h;
  std::string BestBid, BestBidQuantity, BestAsk, BestAskQuantity;
  std::string Time; ///< the envelope's timestamp
};

/// One event of the "heartbeats" channel (the exchange sends one each second).
struct TmrvWSCoinbaseAdvancedHeartbeat {
  std::int64_t HeartbeatCounter = -1; ///< -1 when absent or not an integer
  std::string CurrentTime;            ///< Go time text, not RFC 3339; shown, never parsed
};

/// One order of the "user" channel: its state after the update (fills are cumulative).
struct TmrvWSCoinbaseAdvancedUserOrder {
  std::string OrderId, ClientOrderId;
  std::string Status; ///< "PENDING", "OPEN", "FILLED", "CANCELLED", "EXPIRED", "FAILED"...
  std::string ProductId;
  std::string OrderSide; ///< "BUY" or "SELL"
  std::string OrderType;
  std::string CumulativeQuantity; ///< filled base size so far
  std::string LeavesQuantity;     ///< still open
  std::string AvgPrice;           ///< average fill price
  std::string TotalFees, FilledValue, NumberOfFills, CompletionPercentage;
  std::string LimitPrice, StopPrice, TimeInForce, TriggerStatus;
  std::string CreationTime, CancelReason, RejectReason;
};

class TmrvWS_API_CoinbaseAdvanced;
using TmrvWSCoinbaseAdvancedSubscriptionsEvent =
    std::function<void(TmrvWS_API_CoinbaseAdvanced *Sender,
                       const std::map<std::string, std::vector<std::string>> &aSubscriptions)>;
using TmrvWSCoinbaseAdvancedTickerEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, const TmrvWSCoinbaseAdvancedEnvelope &aEnvelope,
    const TmrvWSCoinbaseAdvancedTicker &aTicker)>;
using TmrvWSCoinbaseAdvancedHeartbeatEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, const TmrvWSCoinbaseAdvancedEnvelope &aEnvelope,
    const TmrvWSCoinbaseAdvancedHeartbeat &aHeartbeat)>;
/// One event of the "user" channel: its type ("snapshot" or "update") and its orders; an
/// empty snapshot says that no order is open.
using TmrvWSCoinbaseAdvancedUserEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, const TmrvWSCoinbaseAdvancedEnvelope &aEnvelope,
    const std::string &aEventType, const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders)>;
/// Messages of every other channel (level2's "l2_data", "market_trades", "status",
/// "candles", and any the exchange adds): the envelope and the raw text; the parsed document
/// is Sender->Message().
using TmrvWSCoinbaseAdvancedMessageEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, const TmrvWSCoinbaseAdvancedEnvelope &aEnvelope,
    const std::string &aRawMessage)>;
/// {"type":"error","message":...}: the exchange's text (decoded) and the raw message.
using TmrvWSCoinbaseAdvancedErrorEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, const std::string &aMessage, const std::string &aRaw)>;
/// A message whose sequence_num is not the one after the previous message of the same
/// connection (a gap, or one out of order): what was expected and what came.
using TmrvWSCoinbaseAdvancedSequenceGapEvent = std::function<void(
    TmrvWS_API_CoinbaseAdvanced *Sender, std::int64_t aExpected, std::int64_t aReceived)>;
using TmrvWSCoinbaseAdvancedHTTPExceptionEvent =
    std::function<void(TmrvWS_API_CoinbaseAdvanced *Sender, const std::exception &E)>;

/// The feed API component of Advanced Trade. Attach it to a client (`SetClient`) after
/// setting `FeedURL`; the client then opens that address, pings every 30 s unless its own
/// heartbeat is set, and hands every text message here, where it is parsed once and
/// dispatched by its "channel".
///
/// Subscriptions are kept: `Subscribe...` records the channel and products and sends one
/// message for that channel (dropped by the client while no connection is open). On every new
/// connection the component itself first subscribes "heartbeats" (which keeps the other
/// channels open and tells a quiet market from a dead feed), then every kept channel again,
/// one message each, before the connection's OnConnect is raised. So an owner subscribes once
/// and does not subscribe again in OnConnect. With a signer (`SetSigner`/`SetCredentials`)
/// every subscribe and unsubscribe message carries a fresh token in "jwt"; without one the
/// public channels go unsigned and "user" raises. A token goes over TLS only: on a ws://
/// address a signed message raises TmrvWSException and nothing is sent. A subscription
/// refused so is not kept. Failures of the re-subscription on a new connection go to
/// OnException; the other channels still go out.
///
/// Threads: events run in the notify mode the component takes from its client at
/// registration; under neNoSync that is the client's reading thread (messages, one at a time)
/// and its activating thread (OnConnect, after the re-subscription). Message(), RawMessage()
/// and Envelope() are valid only inside a message event, on its thread. Subscribe and
/// UnSubscribe may be called from any thread, also from inside the events; SequenceGaps() and
/// SequenceNum() from any thread. Settings (FeedURL, RestURL, RootCertFile, the signer, the
/// event handlers) are made before the client is activated, on the thread that owns it.
/// REST_API() is not guarded: use it from one thread. A malformed message never raises on the
/// reading thread: it goes to OnException and the connection stays open.
class TmrvWS_API_CoinbaseAdvanced : public TmrvWSAPI_client {
public:
  static constexpr const char *kVersion = TmrvIdHTTP::kVersion;

  TmrvWS_API_CoinbaseAdvanced();
  ~TmrvWS_API_CoinbaseAdvanced() override;
  const char *Version() const { return kVersion; }

  /// Endpoint settings: the feed address, and those the REST client gets with each read of
  /// `REST_API` (its base URL and the trusted roots for https; empty: the system's store).
  std::string FeedURL = kCoinbaseAdvancedFeedURL;
  std::string RestURL = kCoinbaseAdvancedRestURL;
  std::string RootCertFile;

  /// The signer of the subscribe messages, shared with the REST client (and with it the
  /// clock offset that REST_API().SyncClock() finds).
  std::shared_ptr<TmrvJWTSigner> Signer() const;
  void SetSigner(std::shared_ptr<TmrvJWTSigner> aSigner);
  /// Makes a signer from the CDP key name and private key (PEM); raises TmrvJWTException when
  /// the key cannot be used.
  void SetCredentials(std::string_view aKeyName, std::string_view aPrivateKey);

  TmrvWSCoinbaseAdvancedSubscriptionsEvent OnAdvancedSubscriptions;
  TmrvWSCoinbaseAdvancedTickerEvent OnAdvancedTicker;
  TmrvWSCoinbaseAdvancedHeartbeatEvent OnAdvancedHeartbeat;
  TmrvWSCoinbaseAdvancedUserEvent OnAdvancedUser;
  TmrvWSCoinbaseAdvancedMessageEvent OnAdvancedMessage;
  TmrvWSCoinbaseAdvancedErrorEvent OnAdvancedError;
  TmrvWSCoinbaseAdvancedSequenceGapEvent OnAdvancedSequenceGap;
  TmrvWSCoinbaseAdvancedHTTPExceptionEvent OnAdvancedHTTPException;

  /// The REST client, made on first read and brought up to date with the signer, RestURL,
  /// RootCertFile and the failure route (OnAdvancedHTTPException when assigned, else raised)
  /// on every read. Owned here.
  TmrvHTTP_API_CoinbaseAdvanced_Rest &REST_API();

  /// Keeps the channel with these products (added to those kept) and sends its subscribe
  /// message. Products may be empty for "heartbeats", "status" and "user" (all products).
  void Subscribe(TmrvWSCoinbaseAdvancedChannel aChannel,
                 const std::vector<std::string> &aProductIds);
  /// Forgets these products of the channel and sends the unsubscribe message; with none
  /// given, the whole channel is forgotten and its kept products are named in the message.
  /// An unsubscribed "heartbeats" comes back with the next connection.
  void UnSubscribe(TmrvWSCoinbaseAdvancedChannel aChannel,
                   const std::vector<std::string> &aProductIds);
  void SubscribeTicker(const std::string &aProductId) { Subscribe(cachTicker, {aProductId}); }
  void UnSubscribeTicker(const std::string &aProductId) { UnSubscribe(cachTicker, {aProductId}); }
  void SubscribeTickerBatch(const std::string &aProductId) {
    Subscribe(cachTickerBatch, {aProductId});
  }
  void UnSubscribeTickerBatch(const std::string &aProductId) {
    UnSubscribe(cachTickerBatch, {aProductId});
  }
  /// The account's own orders of the product (all products when empty); needs a signer.
  void SubscribeUser(const std::string &aProductId);
  void UnSubscribeUser(const std::string &aProductId);
  void SubscribeLevel2(const std::string &aProductId) { Subscribe(cachLevel2, {aProductId}); }
  void UnSubscribeLevel2(const std::string &aProductId) { UnSubscribe(cachLevel2, {aProductId}); }
  void SubscribeMarketTrades(const std::string &aProductId) {
    Subscribe(cachMarketTrades, {aProductId});
  }
  void UnSubscribeMarketTrades(const std::string &aProductId) {
    UnSubscribe(cachMarketTrades, {aProductId});
  }
  void SubscribeStatus(const std::string &aProductId) { Subscribe(cachStatus, {aProductId}); }
  void UnSubscribeStatus(const std::string &aProductId) { UnSubscribe(cachStatus, {aProductId}); }
  void SubscribeCandles(const std::string &aProductId) { Subscribe(cachCandles, {aProductId}); }
  void UnSubscribeCandles(const std::string &aProductId) { UnSubscribe(cachCandles, {aProductId}); }
  /// The channels kept (not "heartbeats"), with their products.
  std::map<TmrvWSCoinbaseAdvancedChannel, std::set<std::string>> Subscriptions() const;

  /// The message as it goes out: {"type":"subscribe","product_ids":[...],"channel":"...",
  /// "jwt":"..."}; "product_ids" only when products are given, "jwt" only when not empty.
  /// Values are escaped as JSON strings, so no product id can break the message.
  static std::string SubscriptionMessage(TmrvWSCoinbaseAdvancedAction aAction,
                                         TmrvWSCoinbaseAdvancedChannel aChannel,
                                         const std::vector<std::string> &aProductIds,
                                         const std::string &aJWT);

  /// Messages whose sequence_num did not follow the previous one of the same connection,
  /// counted since the current connection opened.
  std::int64_t SequenceGaps() const { return FSequenceGaps.load(); }
  /// The last sequence_num received on the current connection; -1 before the first.
  std::int64_t SequenceNum() const { return FSequenceNum.load(); }

  /// The message being delivered, parsed once; its raw text; its envelope. Valid inside the
  /// message events on the thread raising them.
  const TmrvJSON &Message() const { return FJSON; }
  const std::string &RawMessage() const;
  const TmrvWSCoinbaseAdvancedEnvelope &Envelope() const { return FEnvelope; }

  std::string GetURL() override;
  void DoBeforeConnect() override;
  void DispatchConnect(const TmrvWSConnectionPtr &aConnection) override;
  void DeliverMessage(const TmrvWSConnectionPtr &aConnection, const std::string &aText) override;

protected:
  /// Sends heartbeats and every kept channel, each with a new token; failures go to
  /// OnException and the rest still goes out.
  virtual void DoResubscribe(const TmrvWSConnectionPtr &aConnection);
  /// Signs (when a signer is set) and sends one message; raises as Subscribe describes.
  virtual void DoSubscription(TmrvWSCoinbaseAdvancedAction aAction,
                              TmrvWSCoinbaseAdvancedChannel aChannel,
                              const std::vector<std::string> &aProductIds);
  virtual void DoWriteData(const std::string &aText);
  /// Dispatch of one parsed message by its "channel" (or "type" "error").
  virtual void DoAdvancedMessage(const TmrvWSConnectionPtr &aConnection);
  virtual void DoSequence(const TmrvWSConnectionPtr &aConnection, std::int64_t aSequenceNum);
  virtual void DoEventSubscriptions();
  virtual void DoEventTicker();
  virtual void DoEventHeartbeat();
  virtual void DoEventUser();
  virtual void DoEventMessage();
  virtual void DoEventError();
  virtual void DoEventHTTPException(const std::exception &E);

private:
  /// The signer of a message of `aChannel` (null: it goes unsigned); raises when the message
  /// may not go out as the component is set up.
  std::shared_ptr<TmrvJWTSigner> CheckedSigner(TmrvWSCoinbaseAdvancedChannel aChannel) const;

  TmrvJSON FJSON; // one document for every message: the client delivers them one by one
  const std::string *FRaw = nullptr;
  TmrvWSCoinbaseAdvancedEnvelope FEnvelope;

  mutable std::mutex FLock; // FSigner, FKept, FSequenceConnection
  std::shared_ptr<TmrvJWTSigner> FSigner;
  std::map<TmrvWSCoinbaseAdvancedChannel, std::set<std::string>> FKept;
  std::weak_ptr<TmrvWSConnection> FSequenceConnection; // whose numbers FSequenceNum follows
  std::atomic<std::int64_t> FSequenceNum{-1};
  std::atomic<std::int64_t> FSequenceGaps{0};

  std::unique_ptr<TmrvHTTP_API_CoinbaseAdvanced_Rest> FREST_API;
};

/// The exposed form of the feed component; it adds nothing.
using TmrvWSAPI_CoinbaseAdvanced = TmrvWS_API_CoinbaseAdvanced;
