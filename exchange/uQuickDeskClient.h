// The exchange-neutral side of an exchange client: the user-visible exception, the ticker, and
// the WebSocket client that carries the exchange's market-data feed.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mrvBase_Classes.h"
#include "mrvWebSocket.h"

/// The one exception whose message the user sees (the bar's error box): every failed exchange
/// request ends in it.
class TmrvQuickDeskException : public TmrvException {
public:
  using TmrvException::TmrvException;
  /// A failed exchange request: the HTTP status (0: none came), the exchange's own "message"
  /// text (empty when it sent none), and whether the request may have reached the exchange.
  TmrvQuickDeskException(const std::string &aMessage, int aHTTPStatus, std::string aExchangeMessage,
                         bool aMayHaveReached)
      : TmrvException(aMessage), FHTTPStatus(aHTTPStatus),
        FExchangeMessage(std::move(aExchangeMessage)), FMayHaveReached(aMayHaveReached) {}
  int HTTPStatus() const { return FHTTPStatus; }
  const std::string &ExchangeMessage() const { return FExchangeMessage; }
  bool MayHaveReached() const { return FMayHaveReached; }

private:
  int FHTTPStatus = 0;
  std::string FExchangeMessage;
  bool FMayHaveReached = true;
};

class TmrvClient;

/// A ticker of the feed: the product id and the last price exactly as the exchange sent it.
using TmrvTickerEvent =
    std::function<void(TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast)>;

/// Base of the exchange clients: owns the feed's WebSocket client (events on its reading
/// thread, heartbeat every 30 s, reconnection every 10 s while the connection is lost) and
/// raises `OnTicker` for each ticker.
class TmrvClient {
public:
  TmrvClient();
  /// Disconnects an active feed (waiting up to 10 s), then frees the WebSocket client.
  virtual ~TmrvClient();
  TmrvClient(const TmrvClient &) = delete;
  TmrvClient &operator=(const TmrvClient &) = delete;

  /// The WebSocket client, made on first use.
  TmrvWebSocketClient &GetWSClient();

  /// The ticker handler. It runs on the feed's reading thread; setting it is safe from any
  /// thread, and once the setter returns the old handler is not running and will not run.
  void SetOnTicker(TmrvTickerEvent aHandler);

protected:
  /// Failures the feed reports: recovery is the watchdog's, nothing to do here.
  virtual void DoException(TmrvWSConnection *Connection, const std::exception &E);
  virtual void DoMessage(TmrvWSConnection *Connection, const std::string &Text);
  /// Raises `OnTicker` for a non-empty symbol.
  virtual void DoTicker(const std::string &aSymbol, const std::string &aLast);

  /// Disconnects an active WebSocket client (waiting up to 10 s): afterwards its reading
  /// thread delivers nothing more.
  void DisconnectWSClient();
  /// Disconnects and frees the WebSocket client, as destruction does.
  void FreeWSClient();

private:
  std::unique_ptr<TmrvWebSocketClient> FWSClient;
  std::mutex FTickerLock; // held while the handler runs, so that replacing it waits
  TmrvTickerEvent FOnTicker;
};
