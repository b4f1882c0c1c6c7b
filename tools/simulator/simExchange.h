// The paper-trading exchange: products with a random-walk price, accounts with balances and
// holds, orders that rest, trigger and fill, and the fills they leave. Knows nothing of the
// network; the REST and feed layers call it on the one I/O thread.
#pragma once

#include "simCommon.h"
#include "simConfig.h"

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qdsim {

struct TProduct {
  std::string Id, Base, Quote;
  TDec QuoteIncrement, BaseIncrement, MinMarketFunds;
  TDec Price, Open24h, High24h, Low24h, Volume24h, Volume30d;
  TDec BestBid, BestBidSize, BestAsk, BestAskSize, LastSize;
  std::string LastSide = "buy";
  std::string LastMakerOrderId, LastTakerOrderId; // the orders of the last trade
  int64_t TradeId = 0;
  int64_t Sequence = 0;
  // "online" trades; a listed product that is not ("offline") is shown with trading disabled.
  std::string Status = "online";
  // The product whose public market data this one's is (BTC-USDC is BTC-USD's book): its
  // price follows that product's, and the public feed carries it under that product's id.
  std::string AliasOf;
};

struct TCurrency {
  std::string Id, Name, Type;
  TDec MinSize;
};

struct TAccount {
  std::string Id, Currency;
  TDec Balance, Hold;
};

struct TOrder {
  std::string Id, ClientOid, ProductId, Side, Type, TimeInForce, CancelAfter, Stop;
  std::string Status, DoneReason, RejectReason, CreatedAt, DoneAt;
  TDec Price, Size, Funds, StopPrice, FilledSize, ExecutedValue, FillFees, Held;
  bool HasSize = false, HasFunds = false, PostOnly = false, Settled = false;
  std::string HoldCurrency;
  double ExpiresAt = 0;        // good-till-time orders, epoch seconds
  int64_t RestsSinceTrade = 0; // the product's last trade when the order started to rest
};

struct TFill {
  std::string CreatedAt, ProductId, OrderId, Liquidity, Side;
  int64_t TradeId = 0;
  TDec Price, Size, Fee, UsdVolume;
};

// What a REST operation answers: status, JSON body, and what the log should say about it.
struct TReply {
  int Status = 200;
  std::string Body;
  TJson Info = TJson::object();
  std::string ContentType;                                  // empty: JSON
  std::vector<std::pair<std::string, std::string>> Headers; // extra response headers
};

// A page of a listing the exchange's way: newest first, at most Limit items, cursors by
// trade id (After: older than it, Before: newer than it).
struct TPageQuery {
  size_t Limit = 100;
  int64_t Before = 0, After = 0; // 0: not given
};

// What the account holds of one crypto currency and what it cost: the starting balance
// counts as bought at the product's starting price, buys add size × price + fee, sells take
// out their share of the cost at the average.
struct TSpotPosition {
  std::string Asset, AccountId, ProductId;
  TDec Balance, Available, Price, CostBasis, AverageEntry;
};

TReply ErrorReply(int aStatus, const std::string &aMessage);

class TExchange {
public:
  explicit TExchange(const TConfig &aConfig);

  // Called after every trade (random walk or a simulated order's fill) with the product.
  std::function<void(const TProduct &)> OnTrade;
  // Called for every order event worth a log line.
  std::function<void(const TJson &)> OnEvent;
  // Called with each message of the authenticated "user" channel (the account's own orders:
  // activate, received, open, match, done), which carries its "product_id".
  std::function<void(const TJson &)> OnUserMessage;

  std::vector<TProduct> &Products() { return FProducts; }
  TProduct *FindProduct(const std::string &aId);
  // The id under which the public feed carries a product's data: its AliasOf, or its own id.
  std::string FeedId(const std::string &aId);
  // The products whose AliasOf is this one (BTC-USD: BTC-USDC).
  std::vector<std::string> AliasesOf(const std::string &aId) const;
  static int Decimals(TDec aIncrement);

  // Public market data.
  std::string ProductsJson() const;
  std::string ProductJson(const TProduct &aProduct) const;
  std::string TickerJson(const TProduct &aProduct) const;
  std::string BookJson(const TProduct &aProduct, int aLevel);
  std::string CurrenciesJson() const;
  std::string TimeJson() const;

  // Private operations; the caller has authenticated the request.
  std::string AccountsJson() const;
  TReply PlaceOrder(const std::string &aBody);
  TReply CancelOrder(const std::string &aIdOrClient);
  TReply CancelAll(const std::string &aProductId);
  TReply GetOrder(const std::string &aIdOrClient);
  TReply ListOrders(const std::vector<std::string> &aStatuses, const std::string &aProductId);
  TReply ListFills(const std::string &aOrderId, const std::string &aProductId);
  // The same, one page of it, with "CB-BEFORE"/"CB-AFTER" headers naming the page's ends.
  TReply ListFills(const std::string &aOrderId, const std::string &aProductId,
                   const TPageQuery &aPage);
  // A resting limit order placed on the account by someone else (the web, another program):
  // worked and announced like any other, without a client id.
  TReply ExternalOrder(const std::string &aProductId, const std::string &aSide,
                       const std::string &aSize, const std::string &aPrice);
  // The crypto currencies held, with cost basis and average entry price in the quote
  // currency of their "-USD" product.
  std::vector<TSpotPosition> SpotPositions() const;
  const std::string &ProfileId() const { return FProfileId; }
  TDec TakerFeeRate() const { return FFeeRate; }
  TDec MakerFeeRate() const { return FMakerFeeRate; }

  // The next `aCount` cancel requests of either dialect are refused (a control command, for
  // clients that must say which step failed). True, and one fewer left, for a refused one.
  void RefuseCancels(int aCount) { FRefuseCancels = aCount; }
  bool CancelRefused() {
    if (FRefuseCancels <= 0)
      return false;
    --FRefuseCancels;
    return true;
  }

  // Market movement.
  void WalkStep(); // one random trade on every product
  void SetPrice(TProduct &aProduct, TDec aPrice);
  void ExpireOrders(); // good-till-time orders past their time

private:
  TAccount *Account(const std::string &aCurrency);
  TOrder *Find(const std::string &aIdOrClient);
  TJson OrderJson(const TOrder &aOrder) const;
  // The product's next trade; order ids not given are strangers' orders.
  void RecordTrade(TProduct &aProduct, TDec aPrice, TDec aSize, const std::string &aTakerSide,
                   const std::string &aMakerOrderId = {}, const std::string &aTakerOrderId = {});
  void Fill(TOrder &aOrder, TProduct &aProduct, TDec aPrice, bool aTaker);
  void ReleaseHold(TOrder &aOrder);
  void Match(TProduct &aProduct);
  bool Crosses(const TOrder &aOrder, const TProduct &aProduct) const;
  // Where a taker order trades now: the touch on a spread book, else the last price.
  TDec TakerPrice(const TOrder &aOrder, const TProduct &aProduct) const;
  // Puts bid and ask around the last trade on a spread book.
  void CentreBook(TProduct &aProduct) const;
  // The products that follow `aProduct`'s market take its price and book, and fill by it.
  void FollowAliases(const TProduct &aProduct);
  void TrackCost(const TProduct &aProduct, const std::string &aSide, TDec aSize, TDec aValue,
                 TDec aFee);
  void Emit(TJson aEvent);
  // A user-channel message about one order: type, time, product, sequence, order id, side,
  // and aExtra's members after them.
  void EmitUser(const char *aType, const TOrder &aOrder, const TJson &aExtra);
  void EmitDone(const TOrder &aOrder, const std::string &aReason);
  void EmitReceived(const TOrder &aOrder);

  const TConfig FConfig;
  TDec FFeeRate, FMakerFeeRate;
  std::string FProfileId, FUserId;
  std::vector<TCurrency> FCurrencies;
  std::vector<TProduct> FProducts;
  std::vector<TAccount> FAccounts;
  std::deque<TOrder> FOrders; // oldest first; canceled orders without fills are removed
  std::vector<TFill> FFills;
  struct TCost {
    TDec Quantity, Cost;
  };
  std::map<std::string, TCost> FCosts; // by crypto currency
  std::mt19937_64 FRng;
  int FRefuseCancels = 0;
};

} // namespace qdsim
