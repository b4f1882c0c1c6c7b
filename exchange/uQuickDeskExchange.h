// The exchange-neutral order interface of the bar: place, look up and cancel orders, the
// product's trading rules, and the account's order events. One implementation per dialect.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class TmrvOrderSide { Buy, Sell };
enum class TmrvOrderKind { Market, Limit, Stop, StopLimit };

/// Where a stop price stood against the last price when the order was made. Each dialect
/// maps it to its own stop kind (a stop below the market protects a position, one at or
/// above it enters one).
enum class TmrvStopDirection { Below, AtOrAbove };

/// One order as the user asked for it, fully priced and rounded; prices not used by the kind
/// are ignored.
struct TmrvOrderRequest {
  TmrvOrderSide Side = TmrvOrderSide::Buy;
  TmrvOrderKind Kind = TmrvOrderKind::Market;
  std::string Symbol;
  long double Size = 0;
  long double LimitPrice = 0;
  long double StopPrice = 0;
  TmrvStopDirection StopDirection = TmrvStopDirection::Below;
  std::string ClientId; ///< fresh UUID v4 per order: finds it again when the answer is lost
};

/// What is known about an order after a request.
enum class TmrvOrderState {
  Accepted,  ///< the exchange has it; Status says how it stands
  Refused,   ///< the exchange said no; Message holds its words
  NotPlaced, ///< provably not at the exchange (never sent, or the lookup found nothing)
  Unknown    ///< it may have reached the exchange and nobody could find out
};

struct TmrvOrderAnswer {
  TmrvOrderState State = TmrvOrderState::Unknown;
  std::string OrderId;
  std::string Status;     ///< the exchange's status text ("pending", "open", "done", ...)
  std::string DoneReason; ///< "filled", "canceled" when Status is done
  std::string FilledSize; ///< as the exchange wrote it, when known
  std::string Message;    ///< refusal text or transport failure
};

/// The trading rules of one product, as the exchange states them.
struct TmrvProductRules {
  bool Known = false; ///< false: nothing read yet, nothing is rounded or refused by rule
  std::string Symbol;
  long double QuoteIncrement = 0;
  long double BaseIncrement = 0;
  long double MinMarketFunds = 0;
  std::string Status; ///< "online" when trading
  bool TradingDisabled = false, CancelOnly = false, LimitOnly = false, PostOnly = false;
};

enum class TmrvOrderEventKind { Activated, Received, Open, Match, Done };

/// One event of the account's own orders, as the exchange's feed reports it.
struct TmrvOrderEvent {
  TmrvOrderEventKind Kind = TmrvOrderEventKind::Received;
  std::string OrderId, ClientId, Symbol, Side;
  std::string MakerOrderId; ///< match only: the resting order's id (OrderId is the taker's)
  std::string Price, Size;  ///< as the exchange wrote them (Size: matched or remaining)
  std::string Reason;       ///< done: "filled" or "canceled"
};

using TmrvOrderEventHandler = std::function<void(const TmrvOrderEvent &)>;

/// How the market-data feed of the bar's symbol stands. The price is current only while the
/// feed is Live and tickers or heartbeats keep arriving; how long silence may last before the
/// price counts as stale is the bar's to decide.
enum class TmrvFeedState {
  Connecting,   ///< the first connection is being opened
  Live,         ///< connected and subscribed
  Reconnecting, ///< the connection was lost; it is being opened again by itself
  Disconnected  ///< closed and not coming back by itself (closed by us, or the exchange refused
                ///< the subscription)
};

/// One report of the feed: sent on every change of state, and for every ticker or heartbeat
/// of the symbol (`Alive`), so that a quiet market is told apart from a dead feed.
struct TmrvFeedStatus {
  TmrvFeedState State = TmrvFeedState::Connecting;
  int Attempt = 0;        ///< Reconnecting: the attempt under way, 1, 2, ...; 0 before the first
  std::string LastError;  ///< the last failure the feed reported, or the exchange's own error
  bool Alive = false;     ///< a ticker or heartbeat of the symbol came with this report
  uint64_t Ignored = 0;   ///< tickers ignored as bad data since the login
  std::string IgnoredWhy; ///< why the last one was
  uint64_t Sequence = 0;  ///< reports from different threads may overtake each other: the
                          ///< higher is the newer
};

using TmrvFeedStatusHandler = std::function<void(const TmrvFeedStatus &)>;

/// How the connection for orders stands: the keep-warm requests that failed, and when the
/// connection was last opened and why.
struct TmrvOrderLink {
  uint64_t KeepWarmFailures = 0; ///< since the client was made
  std::string LastKeepWarmError;
  long Opened = 0;                                  ///< connections opened for orders so far
  std::chrono::system_clock::time_point LastOpened; ///< the last one (epoch: none yet)
  std::string OpenedWhy; ///< "first request", "the previous one had closed", "... failed: ..."
};

/// The order side of an exchange client. Requests block until the exchange answered (or the
/// request's own time-out passed): call them from a worker thread, never from the UI thread.
/// Order events come on the feed's reading thread.
class TmrvExchange {
public:
  virtual ~TmrvExchange() = default;

  /// Sends one order. Never raises: every outcome is in the answer.
  virtual TmrvOrderAnswer PlaceOrder(const TmrvOrderRequest &aRequest) = 0;
  /// The order with this client id as the exchange has it; NotPlaced when it has none.
  virtual TmrvOrderAnswer LookupOrder(const std::string &aClientId) = 0;
  /// Cancels the open orders of one product, or of every product for an empty symbol; the
  /// ids the exchange cancelled. Raises `TmrvQuickDeskException` when the exchange refuses.
  virtual std::vector<std::string> CancelOrders(const std::string &aSymbol) = 0;
  /// The product's rules. Raises `TmrvQuickDeskException` when they cannot be read.
  virtual TmrvProductRules ProductRules(const std::string &aSymbol) = 0;
  /// Starts following the account's orders of this product (the events below).
  virtual void FollowOrders(const std::string &aSymbol) = 0;
  /// A cheap request that keeps the connection for orders open while the user waits; never
  /// raises.
  virtual void KeepWarm() {}

  /// The open orders of one product as the exchange has them (after a lost feed, what
  /// happened meanwhile is read here); nothing when this exchange cannot list them. Raises
  /// `TmrvQuickDeskException` when they cannot be read.
  virtual std::optional<std::vector<TmrvOrderAnswer>> OpenOrders(const std::string &) {
    return std::nullopt;
  }

  /// How the feed stands now; safe from any thread.
  virtual TmrvFeedStatus FeedStatus() { return {}; }
  /// How the connection for orders stands now; safe from any thread.
  virtual TmrvOrderLink OrderLink() { return {}; }

  /// Sets the order-event handler; safe from any thread, and once it returns the old handler
  /// is not running and will not run.
  void SetOnOrderEvent(TmrvOrderEventHandler aHandler) {
    std::lock_guard lock(FOrderEventLock);
    FOnOrderEvent = std::move(aHandler);
  }
  /// Sets the feed-status handler (it runs on the feed's threads); the same guarantee. It gets
  /// the current status at once.
  void SetOnFeedStatus(TmrvFeedStatusHandler aHandler) {
    std::lock_guard lock(FFeedStatusLock);
    FOnFeedStatus = std::move(aHandler);
    if (FOnFeedStatus)
      FOnFeedStatus(FeedStatus());
  }

protected:
  void DoOrderEvent(const TmrvOrderEvent &aEvent) {
    std::lock_guard lock(FOrderEventLock);
    if (FOnOrderEvent)
      FOnOrderEvent(aEvent);
  }

  /// Hands a report to the handler. Call it without holding a lock that `FeedStatus` takes.
  void DoFeedStatus(const TmrvFeedStatus &aStatus) {
    std::lock_guard lock(FFeedStatusLock);
    if (FOnFeedStatus)
      FOnFeedStatus(aStatus);
  }

private:
  std::mutex FOrderEventLock;
  TmrvOrderEventHandler FOnOrderEvent;
  std::mutex FFeedStatusLock;
  TmrvFeedStatusHandler FOnFeedStatus;
};

/// Places the order and, when its fate is unknown after the request (time-out, connection
/// lost after sending), looks it up by its client id once. Nothing is sent twice.
TmrvOrderAnswer PlaceOrderAndResolve(TmrvExchange &aExchange, const TmrvOrderRequest &aRequest);
