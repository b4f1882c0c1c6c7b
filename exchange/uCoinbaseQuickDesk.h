// The Coinbase Exchange client of the bar: login check, ticker feed, REST access.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mrvWebSocket_API_Coinbase.h"
#include "uQuickDeskClient.h"
#include "uQuickDeskExchange.h"

/// Proves the credentials with the account list, connects the feed and subscribes the ticker
/// and heartbeat of one product (again after every reconnection), turns each ticker message
/// into `OnTicker` and every failed REST request into a `TmrvQuickDeskException`. The feed's
/// "error" messages reach the feed status; a refused subscription fails the login, or after
/// the login closes the feed for good. Its order side follows the
/// exchange-neutral interface: orders, cancels and product rules through the REST client (one
/// kept connection), order events from the authenticated "user" channel.
class TmrvCoinbase : public TmrvClient, public TmrvExchange {
public:
  TmrvCoinbase();
  /// Disconnects the feed (waiting up to 10 s), then frees the feed component and the
  /// WebSocket client.
  ~TmrvCoinbase() override;

  /// The feed component, made on first use; the bar places orders through its `REST_API`.
  TmrvWSAPI_Coinbase &Client();

  /// Sets symbol and credentials, checks them with a signed account list request and connects
  /// the feed (10 s). True when both succeeded; false when the exchange listed no account or
  /// the feed did not connect in time. Raises `TmrvQuickDeskException` with the exchange's
  /// message when the check fails, and when the answer is not the JSON array of accounts; with
  /// the feed's "message: reason" when the feed refuses the subscription (it is then closed).
  /// May be called again with corrected credentials or symbol.
  bool Initialize(const std::string &aSymbol, const std::string &aApiKey,
                  const std::string &aApiSecret, const std::string &aPassphrase, bool aSandbox);

  /// One raw ticker message: its "product_id" and "price" texts become a ticker.
  void DoTickerMessage(const std::string &aValue);
  /// Raises OnTicker from a parsed ticker message. The exchange may deliver a product's
  /// messages out of order: a ticker whose "sequence" is below the last one of its product on
  /// this connection is older than the price shown, and is ignored and counted as bad data.
  void DoTickerJSON(const TmrvJSON &aTicker);
  /// One raw message of the "user" channel ("activate", "received", "open", "match", "done")
  /// becomes an order event.
  void DoUserMessage(const std::string &aType, const std::string &aValue);

  // The order interface; requests block, call them from a worker thread.
  TmrvOrderAnswer PlaceOrder(const TmrvOrderRequest &aRequest) override;
  TmrvOrderAnswer LookupOrder(const std::string &aClientId) override;
  std::vector<std::string> CancelOrders(const std::string &aSymbol) override;
  TmrvProductRules ProductRules(const std::string &aSymbol) override;
  std::optional<std::vector<TmrvOrderAnswer>> OpenOrders(const std::string &aSymbol) override;
  void FollowOrders(const std::string &aSymbol) override;
  TmrvFeedStatus FeedStatus() override { return CurrentFeedStatus(); }
  /// DELETE /orders/<id>.
  void CancelOrder(const std::string &aOrderId) override;
  /// GET /accounts: the first account of each of the symbol's currencies.
  std::optional<TmrvBalances> Balances(const std::string &aSymbol) override;
  /// GET /fills?product_id=, newest first, older pages by the "CB-AFTER" cursor.
  std::optional<std::vector<TmrvExchangeFill>>
  Fills(const std::string &aSymbol, std::chrono::system_clock::time_point aSince) override;
  TmrvOrderLink OrderLink() override;
  /// The exchange's time (a public GET) over the kept connection.
  void KeepWarm() override;
  /// Unsubscribes the old product's ticker and heartbeat and subscribes the new one's on the
  /// open connection (nothing is sent while it is not open: the next one subscribes it).
  void SwitchFeedSymbol(const std::string &aSymbol) override;
  /// GET /products: every product, online or not.
  std::optional<std::vector<TmrvListedProduct>> ListProducts() override;

protected:
  virtual void OnConnectEvent(TmrvWSConnection *Connection);
  virtual void OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                                      const std::string &aRawMessage);
  [[noreturn]] virtual void OnCoinbaseHTTPExceptionEvent(TmrvWS_API_Coinbase *Sender,
                                                         const std::exception &E);
  /// The feed's "error" message: the answer to the ticker subscription when one is awaited.
  virtual void OnCoinbaseErrorEvent(TmrvWS_API_Coinbase *Sender, const std::string &aError,
                                    const std::string &aReason);
  void FeedStatusChanged(const TmrvFeedStatus &aStatus) override { DoFeedStatus(aStatus); }
  /// The feed's "subscriptions" answer: once it lists the symbol's ticker channel the feed is
  /// live (not when the subscription is sent).
  virtual void OnCoinbaseSubscriptionsEvent(const std::string &aRawMessage);

private:
  std::string FollowedSymbol();

  std::unique_ptr<TmrvWSAPI_Coinbase> FClient;
  std::string FSymbol;
  std::mutex FFollowLock; // FFollowed is read on the feed's thread
  std::string FFollowed;
  TmrvSubscriptionAnswer FSubscription; // to the ticker subscription of the current connection
  std::atomic<bool> FLoggingIn{false};
  std::mutex FSwitchLock;              // one switch at a time
  std::atomic<bool> FSwitching{false}; // a refusal now is the switch's, not the feed's end
  std::mutex FSequenceLock;
  std::map<std::string, uint64_t> FSequences; // product -> last ticker sequence, this connection
};

/// The balances of the symbol's currencies in an answer of GET /accounts (the JSON array).
TmrvBalances CoinbaseBalancesOf(const std::string &aSymbol, const TmrvJSON &aAccounts);
/// One item of GET /fills as a fill; nothing when it lacks a side, ids, size or price.
std::optional<TmrvExchangeFill> CoinbaseFillOf(const ImrvObjectJSON &aFill);
/// The account's fills in one "match" of the "user" channel: the side of the message is the
/// maker order's, so the account's taker order traded the other way; a trade between two of
/// the account's orders is two fills. The fee is size × price × the party's fee rate (empty
/// without a rate).
std::vector<TmrvExchangeFill> CoinbaseMatchFills(const TmrvJSON &aMatch);

/// The process-wide Coinbase client, made on first use; lives until the process ends.
TmrvCoinbase &GetCoinbase();
