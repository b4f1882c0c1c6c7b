// The Coinbase Exchange market-data feed on a WebSocket client: subscriptions (signed when
// asked), typed events by message "type", and the REST client that shares its credentials.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "mrvHTTP_API_Coinbase.h"
#include "mrvJSON.h"
#include "mrvWebSocket_APIs.h"

/// The exchange's current feed addresses (defaults of the settings).
inline constexpr const char *kCoinbaseFeedURL = "wss://ws-feed.exchange.coinbase.com";
inline constexpr const char *kCoinbaseSandBoxFeedURL =
    "wss://ws-feed-public.sandbox.exchange.coinbase.com";

struct TmrvWSCoinbaseLog_Options {
  bool Enabled = false;
  std::string FileName;
};

/// Credentials and switches of the feed (and of the REST client it hands out).
struct TmrvWSCoinbase_Options {
  std::string ApiKey;
  std::string ApiSecret; ///< Base64, as the exchange issues it
  TmrvWSCoinbaseLog_Options HTTPLogOptions;
  std::string Passphrase;
  bool SandBox = false;
  /// Copies the credentials and the sandbox switch; the log options stay as they are.
  void Assign(const TmrvWSCoinbase_Options &aSource) {
    ApiKey = aSource.ApiKey;
    ApiSecret = aSource.ApiSecret;
    Passphrase = aSource.Passphrase;
    SandBox = aSource.SandBox;
  }
};

enum TmrvWSCoinbaseChannel {
  cbchHeartBeat,
  cbchStatus,
  cbchTicker,
  cbchLevel2,
  cbchMatches,
  cbchFull,
  cbchUser
};
enum TmrvWSCoinbaseAction { cbaSubscribe, cbaUnSubscribe };

class TmrvWS_API_Coinbase;
using TmrvWSCoinbaseSubscriptionsEvent =
    std::function<void(TmrvWS_API_Coinbase *Sender, const std::string &aChannels,
                       const std::string &aProductIds, const std::string &aRawMessage)>;
using TmrvWSCoinbaseMessageEvent = std::function<void(
    TmrvWS_API_Coinbase *Sender, const std::string &aType, const std::string &aRawMessage)>;
using TmrvWSCoinbaseErrorEvent =
    std::function<void(TmrvWS_API_Coinbase *Sender, const std::string &aError,
                       const std::string &aReason, const std::string &aRawMessage)>;
using TmrvWSCoinbaseHTTPExceptionEvent =
    std::function<void(TmrvWS_API_Coinbase *Sender, const std::exception &E)>;

/// The feed API component. Attach it to a client (`SetClient`) after setting `SandBox`: the
/// client then opens the feed's address over TLS 1.2, pings as its heartbeat, and hands every
/// text message here, where it is dispatched by its "type". A signed subscription on a client
/// that is not on TLS (a ws:// address) raises `TmrvWSException` and sends nothing.
class TmrvWS_API_Coinbase : public TmrvWSAPI_client {
public:
  static constexpr const char *kVersion = TmrvIdHTTP::kVersion;

  TmrvWS_API_Coinbase();
  ~TmrvWS_API_Coinbase() override;

  TmrvWSCoinbase_Options &Coinbase() { return FCoinbase; }
  void SetCoinbase(const TmrvWSCoinbase_Options &aValue) { FCoinbase.Assign(aValue); }
  const char *Version() const { return kVersion; }

  /// Endpoint settings: the feed addresses, and those the REST client gets with each read
  /// of `REST_API` (base URLs and the trusted roots for https; empty: the system's store).
  std::string FeedURL = kCoinbaseFeedURL;
  std::string SandBoxFeedURL = kCoinbaseSandBoxFeedURL;
  std::string RestURL = kCoinbaseRestURL;
  std::string SandBoxRestURL = kCoinbaseSandBoxRestURL;
  std::string RootCertFile;

  TmrvWSCoinbaseSubscriptionsEvent OnCoinbaseSubscriptions;
  TmrvWSCoinbaseMessageEvent OnCoinbaseMessage;
  TmrvWSCoinbaseErrorEvent OnCoinbaseError;
  TmrvWSCoinbaseHTTPExceptionEvent OnCoinbaseHTTPException;

  /// The REST client, made on first read and brought up to date with the credentials, the
  /// sandbox switch, the endpoints and the failure route on every read. Owned here.
  TmrvHTTP_API_Coinbase_Rest &REST_API();

  void SubscribeHeartBeat(const std::string &aProductId, bool aAuthenticate);
  void UnSubscribeHeartBeat(const std::string &aProductId);
  void SubscribeStatus(bool aAuthenticate);
  void UnSubscribeStatus();
  /// The ticker and the heartbeat of one product in one request: the heartbeat's message each
  /// second tells a quiet market from a dead feed, and one request gets one answer.
  void SubscribeTickerAndHeartBeat(const std::string &aProductId, bool aAuthenticate);
  void SubscribeTicker(const std::string &aProductId, bool aAuthenticate);
  void UnSubscribeTicker(const std::string &aProductId);
  void SubscribeLevel2(const std::string &aProductId, bool aAuthenticate);
  void UnSubscribeLevel2(const std::string &aProductId);
  void SubscribeMatches(const std::string &aProductId, bool aAuthenticate);
  void UnSubscribeMatches(const std::string &aProductId);
  void SubscribeFull(const std::string &aProductId, bool aAuthenticate);
  void UnSubscribeFull(const std::string &aProductId);
  void SubscribeUser(const std::string &aProductId);
  void UnSubscribeUser(const std::string &aProductId);

  /// One request for several channels of one product.
  std::string ChannelsMessage(TmrvWSCoinbaseAction aAction,
                              std::initializer_list<TmrvWSCoinbaseChannel> aChannels,
                              bool aAuthenticate, const std::string &aProductId) const;
  /// The subscription message as it goes out. Inserted values are escaped as JSON strings, so
  /// no product id or credential can break the message or add members to it.
  std::string SubscriptionMessage(TmrvWSCoinbaseAction aAction, TmrvWSCoinbaseChannel aChannel,
                                  bool aAuthenticate, const std::string &aProductId) const;

  /// The message being delivered, parsed once: read it in OnCoinbaseMessage (on the thread
  /// that raises it) instead of parsing its raw text again.
  const TmrvJSON &Message() const { return FJSON; }

  std::string GetURL() override;
  void DoBeforeConnect() override;
  void DeliverMessage(const TmrvWSConnectionPtr &aConnection, const std::string &aText) override;

protected:
  virtual void DoCoinbaseMessage(const std::string &aRaw);
  virtual void OnHTTPAPIExceptionEvent(TmrvHTTPAPI_client &Sender, const std::exception &E);
  virtual void DoWriteData(const std::string &aText);
  virtual void DoSubscription(TmrvWSCoinbaseAction aAction, TmrvWSCoinbaseChannel aChannel,
                              bool aAuthenticate, const std::string &aProductId);
  virtual void DoEventSubscriptions(const std::string &aRaw);
  virtual void DoEventMessage(const std::string &aType, const std::string &aRaw);
  virtual void DoEventError(const std::string &aRaw);
  virtual void DoEventHTTPException(const std::exception &E);

private:
  TmrvJSON FJSON; // one document for every message: the client delivers them one by one
  TmrvWSCoinbase_Options FCoinbase;
  std::unique_ptr<TmrvHTTP_API_Coinbase_Rest> FREST_API;
};

/// The exposed form of the feed component; it adds nothing.
using TmrvWSAPI_Coinbase = TmrvWS_API_Coinbase;
