// The Coinbase Advanced Trade client of the bar: login check with a CDP key, ticker and
// heartbeat feed, orders through the brokerage REST interface.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvWebSocket_API_CoinbaseAdvanced.h"
#include "uQuickDeskClient.h"
#include "uQuickDeskExchange.h"

/// Where the Advanced Trade exchange is: REST and feed addresses and the trust for them.
struct TmrvCoinbaseAdvancedEndpoints {
  std::string RestURL = kCoinbaseAdvancedRestURL;
  std::string FeedURL = kCoinbaseAdvancedFeedURL;
  std::string RootCertFile; ///< empty: the system's trust store only
};

/// A CDP key as the portal hands it out: its name and its private key (PEM).
struct TmrvCdpKey {
  std::string Name;
  std::string PrivateKey;
};

/// Reads the key file the CDP portal downloads (a JSON object with "name" (or "id") and
/// "privateKey"), or a plain PEM file (then Name stays empty). Raises
/// `TmrvQuickDeskException` naming the file when it cannot be read or holds no key.
TmrvCdpKey ReadCdpKeyFile(const std::string &aFileName);

/// The exchange's words in an error answer: its "message", else the start of the body (a 401
/// comes as the plain text "Unauthorized").
std::string AdvancedErrorText(const std::string &aBody);

/// What a refused login most likely means, for the user: the exchange's own text, plus a
/// sentence when the key looks like one of the common mistakes (an Exchange API key, a key
/// name that is not a CDP key name). `aStatus` is the HTTP status (0: none).
std::string AdvancedLoginRefusal(const std::string &aKeyName, int aStatus,
                                 const std::string &aExchangeText);

/// The Advanced Trade side of the bar. Proves the key with the account list (after reading
/// the server's clock), connects the feed component and keeps the product's ticker subscribed
/// (the component adds the heartbeats and subscribes again after every reconnection, each
/// subscription with a fresh token), and turns each ticker into `OnTicker`. The order side follows
/// the exchange-neutral interface: orders, cancels and product rules through one REST component
/// (one kept connection), order events from the authenticated "user" channel.
///
/// Threads: `Initialize` on the UI thread before the bar's worker uses the client; the order
/// operations on the bar's worker (one at a time); feed messages and order events on the
/// feed's reading thread.
class TmrvCoinbaseAdvanced : public TmrvClient, public TmrvExchange {
public:
  TmrvCoinbaseAdvanced();
  /// Disconnects the feed (waiting up to 10 s), then frees the feed component and the
  /// WebSocket client.
  ~TmrvCoinbaseAdvanced() override;

  /// The feed component, made on first use.
  TmrvWS_API_CoinbaseAdvanced &Feed();

  /// The REST component the orders go through.
  TmrvHTTP_API_CoinbaseAdvanced_Rest &REST_API() { return *FRest; }

  /// Sets symbol, addresses and key, reads the server's clock, checks the key with a signed
  /// account list and connects the feed (10 s). True when both succeeded; false when the feed
  /// did not connect in time. Raises `TmrvQuickDeskException` with a message for the user
  /// when the key cannot be used or the exchange refuses it, and with the feed's own words
  /// when it refuses the subscription (it waits up to 5 s for that answer; the feed is then
  /// closed). May be called again.
  bool Initialize(const std::string &aSymbol, const TmrvCdpKey &aKey,
                  const TmrvCoinbaseAdvancedEndpoints &aEndpoints);

  /// The orders of one event of the "user" channel become order events: first sight,
  /// resting, each new fill (by the order's cumulative quantity), the end. A snapshot's
  /// orders are known, not news. The bar's own orders (placed by it, or working orders of the
  /// followed product) are remembered until they end; others in a bounded cache only.
  /// Safe from any thread.
  void DoUserOrders(const std::string &aEventType,
                    const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders);
  /// Heartbeats received so far; the feed's liveness.
  long Heartbeats() const;

  // The order interface; requests block, call them from a worker thread.
  TmrvOrderAnswer PlaceOrder(const TmrvOrderRequest &aRequest) override;
  /// Advanced Trade finds orders by their exchange id only: the client id is looked for among
  /// the recent orders of the product the order was placed for.
  TmrvOrderAnswer LookupOrder(const std::string &aClientId) override;
  /// Lists the working orders (of the symbol, or all) and cancels them in batches. Raises
  /// `TmrvQuickDeskException` with `kCancelNotUnderstood` when an answer is not the list of
  /// results.
  std::vector<std::string> CancelOrders(const std::string &aSymbol) override;
  TmrvProductRules ProductRules(const std::string &aSymbol) override;
  /// The symbol's working orders (OPEN, PENDING, QUEUED; all pages, at most kMaxOrderPages),
  /// read again after the feed was lost. Raises when the list cannot be read to its end.
  std::optional<std::vector<TmrvOrderAnswer>> OpenOrders(const std::string &aSymbol) override;
  void FollowOrders(const std::string &aSymbol) override;
  /// The exchange's time (a public GET) over the kept connection.
  void KeepWarm() override;
  TmrvFeedStatus FeedStatus() override { return CurrentFeedStatus(); }
  /// Batch cancel with this one id; the result for it must say `success`.
  void CancelOrder(const std::string &aOrderId) override;
  /// Every page of the accounts; the exchange's cost basis and average entry price of the
  /// base currency from the breakdown of the accounts' portfolio (left empty when that
  /// cannot be read: the balances stand without them).
  std::optional<TmrvBalances> Balances(const std::string &aSymbol) override;
  /// The historical fills of the symbol back to `aSince` (cursor pages), then the whole fill
  /// history of the orders found there, which gives each fill its order's totals after it
  /// (see `TmrvExchangeFill`); the fills since `aSince`, oldest first.
  std::optional<std::vector<TmrvExchangeFill>>
  Fills(const std::string &aSymbol, std::chrono::system_clock::time_point aSince) override;
  TmrvOrderLink OrderLink() override;
  /// Unsubscribes the old product's ticker and subscribes the new one's on the open
  /// connection, each with a fresh token (the component keeps it for the next connections).
  void SwitchFeedSymbol(const std::string &aSymbol) override;
  /// Every page of the brokerage's products, online or not.
  std::optional<std::vector<TmrvListedProduct>> ListProducts() override;

protected:
  void FeedStatusChanged(const TmrvFeedStatus &aStatus) override { DoFeedStatus(aStatus); }

private:
  /// The working orders of one product (all products for an empty symbol), every page;
  /// raises what the REST component raises, and `TmrvQuickDeskException` for an answer that
  /// is not a list of orders or a list longer than kMaxOrderPages pages.
  std::vector<TmrvOrderAnswer> ListOpenOrders(const std::string &aSymbol);
  /// One status filter's pages (`aStatuses` repeated in the query) into `aOrders`, each id
  /// once (`aKnown`).
  void ListOrdersWith(const std::string &aSymbol, const std::vector<std::string> &aStatuses,
                      std::vector<TmrvOrderAnswer> &aOrders, std::set<std::string> &aKnown);

  struct TOrderSeen {
    std::string Status;
    std::string Filled;
    std::string AvgPrice, TotalFees; // of the fill so far
  };
  /// Orders of others, least recently reported first; FFeedLock.
  struct TForeignSeen {
    TOrderSeen Seen;
    std::list<std::string>::iterator Position;
  };
  static constexpr size_t kMaxForeignOrders = 1000;
  /// What was last reported of an order (null: never seen); FFeedLock held.
  const TOrderSeen *SeenOrder(const std::string &aOrderId) const;
  /// Remembers (or, for an ended order, forgets) what was reported; FFeedLock held.
  void RememberOrder(const TmrvWSCoinbaseAdvancedUserOrder &aOrder, bool aEnded);

  /// The answer to the ticker subscription of the current connection: the "subscriptions"
  /// message that lists the symbol's ticker, or an error message before it.
  void SubscriptionsAnswered(const std::map<std::string, std::vector<std::string>> &aChannels);
  void ErrorAnswered(const std::string &aMessage);

  std::unique_ptr<TmrvHTTP_API_CoinbaseAdvanced_Rest> FRest; // the worker's, for orders
  std::unique_ptr<TmrvWS_API_CoinbaseAdvanced> FFeed;
  std::string FSymbol;
  mutable std::mutex FFeedLock; // FFollowed, FSeen and FHeartbeats: feed thread vs. others
  std::string FFollowed;
  std::map<std::string, TOrderSeen> FSeen;      // the bar's own orders that work: id -> last report
  std::map<std::string, TForeignSeen> FForeign; // others' orders: id -> last report
  std::list<std::string> FForeignOrder;         // their ids, least recently reported first
  bool FStatusEach = false; // the exchange refused several statuses in one list request
  long FHeartbeats = 0;
  std::mutex FPlacedLock;
  std::map<std::string, std::string> FPlaced;               // client id -> product, for the lookup
  std::map<std::string, int> FSizeDecimals, FPriceDecimals; // by product, from its rules
  std::map<std::string, int> FQuoteDecimals;                // quote sizes, by product
  TmrvSubscriptionAnswer FSubscription; // to the ticker subscription of the current connection
  std::atomic<bool> FLoggingIn{false};
  std::mutex FSwitchLock;                      // one switch at a time
  std::atomic<bool> FSwitching{false};         // a refusal now is the switch's, not the feed's end
  std::map<std::string, std::string> FAliases; // product -> the "alias" its rules name; FPlacedLock
  /// An "authentication failure" after the login passes (a token the exchange did not take
  /// this once): the connection is opened anew, with fresh tokens, up to this many times in a
  /// row; the next one closes the feed for good.
  static constexpr int kAuthFailureRetries = 4;
  std::mutex FAuthLock;  // the two below; the feed's thread
  int FAuthFailures = 0; // in a row, since the ticker was last confirmed
  // The connection that failed last (one count each); held weakly, so that a later connection
  // is never taken for it.
  std::weak_ptr<TmrvWSConnectionClient> FAuthFailedOn;
};

/// The balances of the symbol's currencies in an answer of the accounts (joined pages);
/// `aPortfolio`, when given and empty, gets the portfolio of the first account used.
TmrvBalances AdvancedBalancesOf(const std::string &aSymbol, const TmrvJSON &aAccounts,
                                std::string *aPortfolio = nullptr);
/// The exchange's own cost basis and average entry price of the base currency, from a
/// portfolio breakdown's "spot_positions".
void AdvancedExchangeFiguresOf(const TmrvJSON &aBreakdown, TmrvBalances &aBalances);
/// One item of the historical fills, its size in the base currency (a size in the quote
/// currency is divided by the price); nothing without side, order id, size or price. Its key
/// and order totals are not set here (`AdvancedOrderTotals`).
std::optional<TmrvExchangeFill> AdvancedFillOf(const ImrvObjectJSON &aFill);
/// The fills of whole order histories (newest first, as listed), oldest first, each with its
/// order's totals after it and the key "<order id>@<order's filled size after it>".
std::vector<TmrvExchangeFill> AdvancedOrderTotals(std::vector<TmrvExchangeFill> aNewestFirst);

/// The fill a report of the "user" channel tells: the growth of the order's cumulative
/// quantity since the report before (its filled size, average price and fees, empty for an
/// order not seen before), at the price the growth of its filled value gives, with the growth
/// of its fees; nothing when the order did not grow. The key and the order's totals are those
/// `AdvancedOrderTotals` gives its REST fills.
std::optional<TmrvExchangeFill> AdvancedFeedFill(const TmrvWSCoinbaseAdvancedUserOrder &aOrder,
                                                 const std::string &aFilledBefore,
                                                 const std::string &aAvgPriceBefore,
                                                 const std::string &aFeesBefore);

/// The process-wide Advanced Trade client, made on first use; lives until the process ends.
TmrvCoinbaseAdvanced &GetCoinbaseAdvanced();
