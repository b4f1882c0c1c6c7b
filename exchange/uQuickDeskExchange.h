// The exchange-neutral order interface of the bar: place, look up and cancel orders, the
// product's trading rules, and the account's order events. One implementation per dialect.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum class TmrvOrderSide { Buy, Sell };

/// A request this exchange cannot serve.
class TmrvExchangeNotSupported : public std::runtime_error {
public:
  explicit TmrvExchangeNotSupported(const std::string &aWhat)
      : std::runtime_error(aWhat + ": not supported by this exchange") {}
};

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
  /// A market order for an amount of the quote currency when above 0: it goes out as that
  /// amount, and `Size` is not sent.
  long double QuoteSize = 0;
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
  // What a listing of working orders also tells (OpenOrders), as the exchange wrote it;
  // empty where it says nothing.
  std::string Symbol;
  std::string Side;       ///< "buy" or "sell"
  std::string Kind;       ///< "market", "limit", "stop", "stop_limit"
  std::string Size;       ///< the whole order's base size
  std::string LimitPrice; ///< also the limit of a stop order
  std::string StopPrice;
  std::string CreatedAt; ///< RFC 3339
  std::string ClientId;  ///< empty for an order placed without one (elsewhere)
};

/// The trading rules of one product, as the exchange states them.
struct TmrvProductRules {
  bool Known = false; ///< false: nothing read yet, nothing is rounded or refused by rule
  std::string Symbol;
  long double QuoteIncrement = 0;
  long double BaseIncrement = 0;
  long double MinMarketFunds = 0;
  /// The step of an amount of the quote currency (a market order's funds); 0: unknown.
  long double QuoteSizeIncrement = 0;
  /// The product's largest order: size in the base currency, a market order's funds and an
  /// order's value in the quote currency; 0 where the exchange sets none.
  long double BaseMaxSize = 0, MaxMarketFunds = 0, QuoteMaxSize = 0;
  std::string Status; ///< "online" when trading
  bool TradingDisabled = false, CancelOnly = false, LimitOnly = false, PostOnly = false;
};

/// One product of the exchange's listing.
struct TmrvListedProduct {
  std::string Id;
  bool Online = true; ///< listed as trading ("online", not disabled)
};

enum class TmrvOrderEventKind { Activated, Received, Open, Match, Done };

/// One event of the account's own orders, as the exchange's feed reports it.
struct TmrvOrderEvent {
  TmrvOrderEventKind Kind = TmrvOrderEventKind::Received;
  std::string OrderId, ClientId, Symbol, Side;
  std::string MakerOrderId; ///< match only: the resting order's id (OrderId is the taker's)
  std::string Price, Size;  ///< as the exchange wrote them (Size: matched or remaining)
  std::string Reason;       ///< done: "filled" or "canceled"
  std::string TradeId;      ///< match only: the exchange's trade id (empty when it gives none)
};

using TmrvOrderEventHandler = std::function<void(const TmrvOrderEvent &)>;

/// The market's top with a ticker of the feed: the last trade price and the best bid and ask
/// with their sizes, each exactly as the exchange wrote it (empty when the ticker had none).
struct TmrvQuote {
  std::string Symbol, Last, Bid, BidSize, Ask, AskSize;
};

/// What the account holds of one currency, as the exchange wrote it.
struct TmrvBalance {
  std::string Currency;
  std::string Available; ///< free to trade
  std::string Hold;      ///< reserved by working orders
  bool Known = false;    ///< false: the exchange listed no account of this currency
};

/// The balances of a symbol's two currencies ("BTC-USD": base BTC, quote USD).
struct TmrvBalances {
  std::string Symbol;
  TmrvBalance Base, Quote;
  /// The exchange's own figures for the base currency over the whole account history (the
  /// portfolio breakdown of Advanced Trade), in `ExchangeFiguresCurrency`; empty where the
  /// exchange gives none. They are the exchange's, not the session's P&L.
  std::string ExchangeAverageEntry, ExchangeCostBasis, ExchangeFiguresCurrency;
};

/// One fill of the account, from a REST listing or from the feed.
///
/// `Key` tells two reports of the same fill apart from two fills:
/// - Coinbase Exchange: "<trade_id>:<order id>". The REST fill and the feed's match carry the
///   same trade id; the order id keeps apart the two fills of a trade between two orders of
///   the account.
/// - Advanced Trade: "<order id>@<filled size of the order after the fill>". The feed reports
///   an order's cumulative fill, not trades, and carries no trade id; the REST fills of an
///   order, added up in time order, give the same cumulative size after each fill. When the
///   feed batched several trades into one update, the two sources cut the order's fill at
///   different points: the order's totals after the fill (`OrderFilled`, `OrderValue`,
///   `OrderFees`, set on this dialect only) let a counter take only the part of an order
///   beyond what it counted before (`TmrvSessionPosition::AddExchangeFill`).
struct TmrvExchangeFill {
  std::string Key;
  std::string TradeId; ///< the exchange's trade id; empty for an Advanced Trade feed fill
  std::string OrderId, Symbol;
  TmrvOrderSide Side = TmrvOrderSide::Buy; ///< the account's own side
  std::string Size;                        ///< base currency
  std::string Price;
  std::string Fee;       ///< quote currency; empty when unknown
  std::string Liquidity; ///< "maker", "taker", or empty
  std::string Time;      ///< RFC 3339, as the exchange wrote it
  std::string OrderFilled, OrderValue, OrderFees;
  bool FromFeed = false;
};

/// The base and quote currencies of a symbol: "BTC-USD" is BTC and USD.
inline std::pair<std::string, std::string> SymbolCurrencies(const std::string &aSymbol) {
  const size_t dash = aSymbol.find('-');
  if (dash == std::string::npos)
    return {aSymbol, {}};
  return {aSymbol.substr(0, dash), aSymbol.substr(dash + 1)};
}

using TmrvFillHandler = std::function<void(const TmrvExchangeFill &)>;

/// Fill pages a read of fills follows at most; a longer history is reported, never cut.
inline constexpr int kMaxFillPages = 20;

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
  /// The id under which the feed carries the symbol when it is another product's (the public
  /// channels of BTC-USDC carry BTC-USD); empty when it is the symbol's own or not known yet.
  std::string FeedAlias;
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
  /// ids the exchange cancelled. Raises `TmrvQuickDeskException` when the exchange refuses, and
  /// with `kCancelNotUnderstood` when its answer does not say what was cancelled.
  virtual std::vector<std::string> CancelOrders(const std::string &aSymbol) = 0;
  /// The product's rules. Raises `TmrvQuickDeskException` when they cannot be read.
  virtual TmrvProductRules ProductRules(const std::string &aSymbol) = 0;
  /// Starts following the account's orders of this product (the events below).
  virtual void FollowOrders(const std::string &aSymbol) = 0;
  /// A cheap request that keeps the connection for orders open while the user waits; never
  /// raises.
  virtual void KeepWarm() {}

  /// The open orders of one product as the exchange has them (after a lost feed, what
  /// happened meanwhile is read here), every page; nothing when this exchange cannot list
  /// them. Raises `TmrvQuickDeskException` when they cannot be read to their end (at most
  /// kMaxOrderPages pages), so that an order missing from the result has truly ended.
  virtual std::optional<std::vector<TmrvOrderAnswer>> OpenOrders(const std::string &) {
    return std::nullopt;
  }

  /// How the feed stands now; safe from any thread.
  virtual TmrvFeedStatus FeedStatus() { return {}; }
  /// How the connection for orders stands now; safe from any thread.
  virtual TmrvOrderLink OrderLink() { return {}; }

  /// Cancels one order by the exchange's id. Raises `TmrvQuickDeskException` with the
  /// exchange's words when it refuses (the order ended meanwhile, or is unknown), and when
  /// its answer does not say that this order was cancelled; `TmrvExchangeNotSupported` on an
  /// exchange that cannot cancel by id.
  virtual void CancelOrder(const std::string &aOrderId) {
    throw TmrvExchangeNotSupported("CancelOrder " + aOrderId);
  }
  /// What the account holds of the symbol's two currencies. Raises `TmrvQuickDeskException`
  /// when the accounts cannot be read.
  virtual std::optional<TmrvBalances> Balances(const std::string &) { return std::nullopt; }
  /// The account's fills of the symbol since `aSince` (the login; whole seconds count),
  /// oldest first, every page (at most kMaxFillPages). Raises `TmrvQuickDeskException` when
  /// they cannot be read to `aSince`.
  virtual std::optional<std::vector<TmrvExchangeFill>>
  Fills(const std::string &, std::chrono::system_clock::time_point) {
    return std::nullopt;
  }

  /// Moves the feed to another product on the open connection: the old product's ticker and
  /// heartbeats are unsubscribed, the new one's subscribed, and from now on its tickers are
  /// the ones that count (a new connection subscribes it). Waits up to 5 s for the exchange's
  /// answer; when it refuses the new product, the old one is subscribed again and stays the
  /// feed's, and `TmrvQuickDeskException` carries the exchange's words. The account's orders
  /// follow with `FollowOrders`. Call it from the worker.
  virtual void SwitchFeedSymbol(const std::string &aSymbol) {
    throw TmrvExchangeNotSupported("SwitchFeedSymbol " + aSymbol);
  }
  /// The products the exchange lists; nothing when this exchange cannot list them. Raises
  /// `TmrvQuickDeskException` when the listing cannot be read.
  virtual std::optional<std::vector<TmrvListedProduct>> ListProducts() { return std::nullopt; }

  /// Sets the order-event handler; safe from any thread, and once it returns the old handler
  /// is not running and will not run.
  void SetOnOrderEvent(TmrvOrderEventHandler aHandler) {
    std::lock_guard lock(FOrderEventLock);
    FOnOrderEvent = std::move(aHandler);
  }
  /// Sets the fill handler: each new fill of the account's orders of the followed symbol
  /// (whoever placed them) as the feed reports it, on the feed's reading thread. The same
  /// guarantee as the order events; fills come after the order event of the same report.
  /// Fills made while the feed was lost are not reported by it afterwards: read them with
  /// `Fills` after a reconnection (a fill seen both ways has the same `Key`).
  void SetOnFill(TmrvFillHandler aHandler) {
    std::lock_guard lock(FFillLock);
    FOnFill = std::move(aHandler);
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

  void DoFill(const TmrvExchangeFill &aFill) {
    std::lock_guard lock(FFillLock);
    if (FOnFill)
      FOnFill(aFill);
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
  std::mutex FFillLock;
  TmrvFillHandler FOnFill;
};

/// What "Cancel Orders" says when the exchange answered with something other than the list of
/// cancelled orders: nothing is known, so nothing counts as cancelled.
inline constexpr const char *kCancelNotUnderstood =
    "Cancel Orders: the exchange's answer was not understood; orders may still be open";

/// Pages a read of the working orders follows at most; a longer list is reported, never cut.
inline constexpr int kMaxOrderPages = 20;

/// Places the order and, when its fate is unknown after the request (time-out, connection
/// lost after sending), looks it up by its client id once. Nothing is sent twice.
TmrvOrderAnswer PlaceOrderAndResolve(TmrvExchange &aExchange, const TmrvOrderRequest &aRequest);
