// The Coinbase Exchange client of the bar: login check, ticker feed, REST access.
#pragma once

#include <memory>
#include <string>

#include "mrvWebSocket_API_Coinbase.h"
#include "uQuickDeskClient.h"

/// Proves the credentials with the account list, connects the feed and subscribes the ticker
/// of one product (again after every reconnection), turns each ticker message into `OnTicker`
/// and every failed REST request into a `TmrvQuickDeskException`.
class TmrvCoinbase : public TmrvClient {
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
  /// message when the check fails. May be called again with corrected credentials.
  bool Initialize(const std::string &aSymbol, const std::string &aApiKey,
                  const std::string &aApiSecret, const std::string &aPassphrase, bool aSandbox);

  /// One raw ticker message: its "product_id" and "price" texts become a ticker.
  void DoTickerMessage(const std::string &aValue);
  /// Raises OnTicker from a parsed ticker message.
  void DoTickerJSON(const TmrvJSON &aTicker);

protected:
  virtual void OnConnectEvent(TmrvWSConnection *Connection);
  virtual void OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                                      const std::string &aRawMessage);
  [[noreturn]] virtual void OnCoinbaseHTTPExceptionEvent(TmrvWS_API_Coinbase *Sender,
                                                         const std::exception &E);

private:
  std::unique_ptr<TmrvWSAPI_Coinbase> FClient;
  std::string FSymbol;
};

/// The process-wide Coinbase client, made on first use; lives until the process ends.
TmrvCoinbase &GetCoinbase();
