// The exchange-neutral side of an exchange client: the user-visible exception, the ticker, and
// the WebSocket client that carries the exchange's market-data feed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mrvBase_Classes.h"
#include "mrvHTTP_API.h"
#include "mrvWebSocket.h"
#include "uQuickDeskExchange.h"
#include "uQuickDeskSymbols.h"

/// `aText` cut to at most `aMax` bytes (400 by default), on a UTF-8 character boundary, with
/// "..." at the end when it was cut: no message the user sees is longer.
std::string ShortMessage(std::string aText, size_t aMax = 400);

/// The one exception whose message the user sees (the bar's error box): every failed exchange
/// request ends in it. Its message is at most 400 bytes, whatever a server answered.
class TmrvQuickDeskException : public TmrvException {
public:
  explicit TmrvQuickDeskException(const std::string &aMessage)
      : TmrvException(ShortMessage(aMessage)) {}
  explicit TmrvQuickDeskException(const char *aMessage) : TmrvException(ShortMessage(aMessage)) {}
  /// A failed exchange request: the HTTP status (0: none came), the exchange's own "message"
  /// text (empty when it sent none), and whether the request may have reached the exchange.
  TmrvQuickDeskException(const std::string &aMessage, int aHTTPStatus, std::string aExchangeMessage,
                         bool aMayHaveReached)
      : TmrvException(ShortMessage(aMessage)), FHTTPStatus(aHTTPStatus),
        FExchangeMessage(std::move(aExchangeMessage)), FMayHaveReached(aMayHaveReached) {}
  int HTTPStatus() const { return FHTTPStatus; }
  const std::string &ExchangeMessage() const { return FExchangeMessage; }
  bool MayHaveReached() const { return FMayHaveReached; }

private:
  int FHTTPStatus = 0;
  std::string FExchangeMessage;
  bool FMayHaveReached = true;
};

/// What the login shows of a refusal: the exchange's own words, without the HTTP status line
/// that leads the message ("HTTP/1.1 401 Unauthorized. Invalid Passphrase" -> "Invalid
/// Passphrase"), hints that follow them included. A message with nothing after the status line
/// stays whole, since it is all there is.
std::string LoginRefusalText(const TmrvQuickDeskException &E);

/// The answer to the feed's ticker subscription, which a login waits for: the exchange's
/// confirmation, or an error message before it. The feed's thread answers; only the first
/// answer after the subscription went out counts.
class TmrvSubscriptionAnswer {
public:
  /// The subscription goes out: its answer is awaited from now on.
  void Expect();
  /// Nothing is awaited (a new login, before its connection subscribes).
  void Forget();
  /// The connection was lost: a confirmed subscription is awaited anew on the next one.
  void Renew();
  /// The exchange confirmed the subscription (ignored when no answer was awaited).
  void Confirm();
  /// The exchange refused it; false (and `aReason` not kept) when no answer was awaited.
  bool Refuse(const std::string &aReason);
  /// Waits up to `aTimeout` for the answer: the refusal's reason, or nothing when it was
  /// confirmed, not awaited or not in time.
  std::optional<std::string> WaitForRefusal(std::chrono::milliseconds aTimeout);

private:
  enum class TState { None, Pending, Confirmed, Refused };
  bool Answer(TState aState, const std::string &aReason);

  std::mutex FLock;
  std::condition_variable FAnswered;
  TState FState = TState::None;
  std::string FReason;
};

class TmrvClient;

/// A ticker of the feed: the product id and the last price exactly as the exchange sent it.
using TmrvTickerEvent =
    std::function<void(TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast)>;

/// The market's top with each good ticker (see `TmrvClient::SetOnQuote`).
using TmrvQuoteEvent = std::function<void(TmrvClient *Sender, const TmrvQuote &aQuote)>;

/// Base of the exchange clients: owns the feed's WebSocket client (events on its reading
/// thread, pings every 5 s, reconnection by the watchdog while the connection is lost) and
/// raises `OnTicker` for each good ticker of the feed's symbol. It keeps the feed's status
/// (state, reconnection attempt, last error, ignored tickers) from what the dialect tells it,
/// and the last ticker of each symbol for a handler bound later. The feed subscribes a channel
/// that talks every second, so a live connection that stays silent for `FeedSilence` seconds
/// is stalled: it is dropped and opened again at once.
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
  /// thread, and once the setter returns the old handler is not running and will not run. A
  /// handler bound after the feed's last ticker came gets that ticker at once (inside the
  /// setter), so nothing is lost between connecting and binding.
  void SetOnTicker(TmrvTickerEvent aHandler);

  /// The quote handler: for every ticker that `OnTicker` takes, right before `OnTicker` and on
  /// the same thread, the ticker's last price with the book's best bid and ask (empty when the
  /// ticker carried none). The same guarantees as `SetOnTicker`, the last quote included.
  void SetOnQuote(TmrvQuoteEvent aHandler);

  /// The feed's status now; safe from any thread.
  TmrvFeedStatus CurrentFeedStatus() const;
  /// The symbol whose tickers count (empty: any symbol).
  std::string FeedSymbol() const;

  /// Seconds without any message on a live feed connection after which that connection is
  /// given up and opened anew (default 5; 0 or less: never). Safe from any thread.
  void SetFeedSilence(double aSeconds);
  double FeedSilence() const;
  /// How many stalled connections were given up since the client was made.
  uint64_t SilenceDrops() const;

protected:
  /// Failures the feed reports: recovery is the watchdog's; the text is kept as the last error.
  virtual void DoException(TmrvWSConnection *Connection, const std::exception &E);
  virtual void DoMessage(TmrvWSConnection *Connection, const std::string &Text);
  /// Raises `OnTicker` for a non-empty symbol. A ticker of another symbol than the feed's, or
  /// whose price is not a positive finite number, is ignored and counted: bad data never
  /// reaches the bar and never costs the connection.
  virtual void DoTicker(const std::string &aSymbol, const std::string &aLast);
  /// A ticker with the book's top: `DoTicker` with its symbol and last price, then, when that
  /// took the ticker, `OnQuote`.
  void DoQuote(const TmrvQuote &aQuote);

  // What the dialect tells about its feed; each one reports the new status.
  /// A new start (login): symbol, state Connecting, no error, nothing ignored, not refused.
  /// The symbol's tickers may come under its own id or one of `aAliases` (see `TmrvFeedId`).
  void FeedStart(const std::string &aSymbol);
  void FeedStart(const std::string &aSymbol, std::vector<std::string> aAliases);
  /// The feed moves to another product on its connection: from now on that one's tickers
  /// count; late tickers of the product before are dropped without counting as bad data.
  void FeedSwitch(const std::string &aSymbol, std::vector<std::string> aAliases);
  /// The ticker channel's ids in a subscription answer: true when they hold the symbol under
  /// its own id or an alias (an alias listed alone is the feed's id for it from now on).
  bool FeedAnswered(const std::vector<std::string> &aTickerIds);
  /// Whether a message under `aId` (a heartbeat) is the symbol's.
  bool FeedCovers(const std::string &aId) const;
  /// The connection opened and the subscription went out.
  void FeedConnected();
  /// The connection was lost: Reconnecting, unless it was closed on purpose or refused.
  void FeedLost();
  /// A heartbeat of the feed's symbol: the price is still current.
  void FeedAlive();
  /// An error the feed or the exchange reported. `aRefused`: the exchange refused the
  /// subscription; the feed is then closed and not opened again by itself.
  void FeedError(const std::string &aText, bool aRefused = false);
  /// A ticker of the feed ignored as bad data (`aWhy` says why): counted as DoTicker counts.
  void FeedIgnored(const std::string &aWhy);
  /// Whether the exchange refused the subscription since the last start.
  bool FeedRefused() const;
  /// Called with every report, on the thread that caused it, without locks held.
  virtual void FeedStatusChanged(const TmrvFeedStatus &) {}

  /// Disconnects an active WebSocket client (waiting up to 10 s): afterwards its reading
  /// thread delivers nothing more.
  void DisconnectWSClient();
  /// Disconnects and frees the WebSocket client, as destruction does.
  void FreeWSClient();

  /// Something came on the feed's connection: it is not silent.
  void FeedHeard();

  /// A keep-warm request went through `aRest` (the component that keeps the connection for
  /// orders, which must outlive this client) and failed with `aFailure` (empty: it came back).
  /// Called on the thread that made the request.
  void KeepWarmDone(const TmrvHTTPAPI_client &aRest, const std::string &aFailure = {});
  /// The order link: the keep-warm failures, and the kept connection of the component the
  /// last keep-warm went through. Safe from any thread.
  TmrvOrderLink CurrentOrderLink() const;

private:
  void WatchDogTick(bool &aHandled);
  /// Keeps and raises the quote of a ticker DoTicker took: the ticker came under `aFeedId`
  /// and is the quote of `aSymbol`.
  void RaiseQuote(const std::string &aFeedId, const std::string &aSymbol, const std::string &aLast);
  /// Reports the feed's id for the symbol when it changed.
  void ReportFeedAlias();
  /// The silence watch: a thread that gives up a live connection once it was silent for
  /// `FeedSilence` seconds, until `StopSilenceWatch`.
  void SilenceWatch();
  void StopSilenceWatch();
  /// Tells the silence watch to look again (the feed's state or its limit changed).
  void WakeSilenceWatch();
  /// Drops the stalled connection and starts a new one without waiting for the watchdog.
  void GiveUpSilentConnection(double aSilence);
  /// Applies `aChange` to the status under its lock and reports the result.
  template <class TChange> void ChangeFeed(TChange aChange);

  std::unique_ptr<TmrvWebSocketClient> FWSClient;
  std::mutex FTickerLock; // held while the handler runs, so that replacing it waits
  TmrvTickerEvent FOnTicker;
  std::map<std::string, std::string> FLastTickers; // symbol -> last good price; FTickerLock
  std::mutex FQuoteLock;                           // held while the quote handler runs
  TmrvQuoteEvent FOnQuote;
  std::map<std::string, TmrvQuote> FLastQuotes; // symbol -> last quote taken; FQuoteLock

  mutable std::mutex FFeedLock; // the members below; the reading and scheduler threads write
  std::string FFeedSymbol;
  std::string FPreviousSymbol; // the product before a switch: its late tickers are dropped
  TmrvFeedId FFeedId;          // the id the feed carries the symbol under
  TmrvFeedStatus FFeed;
  bool FFeedRefused = false;
  bool FFeedClosing = false; // a disconnect we asked for: a loss then is no failure
  std::chrono::steady_clock::time_point FLastHeard; // the last message of the connection
  double FFeedSilence = 5;
  uint64_t FSilenceDrops = 0;

  mutable std::mutex FKeepWarmLock; // the three below
  const TmrvHTTPAPI_client *FOrderRest = nullptr;
  uint64_t FKeepWarmFailures = 0;
  std::string FLastKeepWarmError;

  std::mutex FWatchLock; // FWatchStop; the watch thread waits on FWatchWake
  std::condition_variable FWatchWake;
  bool FWatchStop = false;
  uint64_t FWatchChanges = 0; // counts the wake-ups, so that none is missed
  std::thread FWatchThread;
};
