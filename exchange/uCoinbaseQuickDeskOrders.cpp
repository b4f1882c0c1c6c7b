// The Coinbase Exchange side of the order interface: REST bodies and answers, the "user"
// channel's messages, and the mapping of neutral stop directions to the exchange's stop kinds.
#include "uCoinbaseQuickDesk.h"

#include <set>

#include "mrvJSON.h"
#include "uQuickDeskOrderRules.h"

namespace {

TmrvHTTPCoinbaseOrderSide CoinbaseSide(TmrvOrderSide aSide) {
  return aSide == TmrvOrderSide::Buy ? coisBuy : coisSell;
}

// A stop below the market is a stop-loss (it triggers when the price falls to it); one at or
// above it is an entry (it triggers when the price rises to it). Whichever the side.
TmrvHTTPCoinbaseOrderStop CoinbaseStop(TmrvStopDirection aDirection) {
  return aDirection == TmrvStopDirection::Below ? costLoss : costEntry;
}

// The order as the exchange answered it (POST /orders or GET /orders/...). An answer that
// does not name the order tells nothing about it: its state is unknown, to be found by its
// client id, never taken as accepted.
TmrvOrderAnswer AnswerOf(const std::string &aBody) {
  TmrvOrderAnswer answer;
  TmrvJSON json;
  if (!ReadJSONShaped(aBody, '{', json) || JSONMember(json, "id").empty()) {
    answer.State = TmrvOrderState::Unknown;
    answer.Message = "the exchange's answer did not name the order";
    return answer;
  }
  answer.State = TmrvOrderState::Accepted;
  answer.OrderId = JSONMember(json, "id");
  answer.Status = JSONMember(json, "status");
  answer.DoneReason = JSONMember(json, "done_reason");
  answer.FilledSize = JSONMember(json, "filled_size");
  if (answer.Status == "rejected") {
    answer.State = TmrvOrderState::Refused;
    answer.Message = JSONMember(json, "reject_reason");
  }
  return answer;
}

TmrvOrderAnswer FailureOf(const TmrvQuickDeskException &E) {
  TmrvOrderAnswer answer;
  answer.Message = E.ExchangeMessage().empty() ? E.what() : E.ExchangeMessage();
  if (E.HTTPStatus() >= 400 && E.HTTPStatus() < 500)
    answer.State = TmrvOrderState::Refused; // the exchange read the order and said no
  else if (E.HTTPStatus() == 0 && !E.MayHaveReached())
    answer.State = TmrvOrderState::NotPlaced;
  else
    answer.State = TmrvOrderState::Unknown; // a time-out, a lost connection, a server failure
  return answer;
}

// Gives the REST client a longer time-out for one request and restores it afterwards.
class TLongerTimeout {
public:
  TLongerTimeout(TmrvHTTPAPI_client &aClient, int aFactor)
      : FClient(aClient), FOld(aClient.RequestTimeout()) {
    FClient.SetRequestTimeout(FOld * aFactor);
  }
  ~TLongerTimeout() { FClient.SetRequestTimeout(FOld); }
  TLongerTimeout(const TLongerTimeout &) = delete;
  TLongerTimeout &operator=(const TLongerTimeout &) = delete;

private:
  TmrvHTTPAPI_client &FClient;
  int FOld;
};

} // namespace

TmrvOrderAnswer TmrvCoinbase::PlaceOrder(const TmrvOrderRequest &aRequest) {
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  const TmrvHTTPCoinbaseOrderSide side = CoinbaseSide(aRequest.Side);
  try {
    std::string body;
    switch (aRequest.Kind) {
    case TmrvOrderKind::Market:
      // An amount of the quote currency goes out as the order's funds.
      body = aRequest.QuoteSize > 0
                 ? rest.PlaceMarketOrder(side, aRequest.Symbol, aRequest.QuoteSize, true,
                                         aRequest.ClientId)
                 : rest.PlaceMarketOrder(side, aRequest.Symbol, aRequest.Size, false,
                                         aRequest.ClientId);
      break;
    case TmrvOrderKind::Limit:
      body = rest.PlaceLimitOrder(side, aRequest.Symbol, aRequest.Size, aRequest.LimitPrice,
                                  cbtfNone, false, aRequest.ClientId);
      break;
    case TmrvOrderKind::Stop:
      // A plain stop goes out as a stop order whose limit is its stop price.
      body = rest.PlaceStopOrder(side, aRequest.Symbol, aRequest.Size, aRequest.StopPrice,
                                 aRequest.StopPrice, CoinbaseStop(aRequest.StopDirection),
                                 aRequest.ClientId);
      break;
    case TmrvOrderKind::StopLimit:
      body = rest.PlaceStopOrder(side, aRequest.Symbol, aRequest.Size, aRequest.StopPrice,
                                 aRequest.LimitPrice, CoinbaseStop(aRequest.StopDirection),
                                 aRequest.ClientId);
      break;
    }
    return AnswerOf(body);
  } catch (const TmrvQuickDeskException &E) {
    return FailureOf(E);
  } catch (const std::exception &E) {
    TmrvOrderAnswer answer;
    answer.Message = E.what();
    return answer;
  }
}

TmrvOrderAnswer TmrvCoinbase::LookupOrder(const std::string &aClientId) {
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  try {
    // The exchange was slow enough to lose one answer: give this small one more time.
    TLongerTimeout longer(rest, 2);
    return AnswerOf(rest.GetOrdersClient(aClientId));
  } catch (const TmrvQuickDeskException &E) {
    TmrvOrderAnswer answer = FailureOf(E);
    if (E.HTTPStatus() == 404) {
      answer.State = TmrvOrderState::NotPlaced;
      answer.Message.clear();
    } else if (answer.State == TmrvOrderState::Refused) {
      answer.State = TmrvOrderState::Unknown;
    }
    return answer;
  } catch (const std::exception &E) {
    TmrvOrderAnswer answer;
    answer.Message = E.what();
    return answer;
  }
}

std::vector<std::string> TmrvCoinbase::CancelOrders(const std::string &aSymbol) {
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  const std::string body =
      aSymbol.empty() ? rest.CancelAllOrders() : rest.CancelProductOrders(aSymbol);
  // The exchange answers with the array of the cancelled ids; anything else (an HTML page, an
  // object, a cut answer) says nothing about what was cancelled.
  TmrvJSON json;
  if (!ReadJSONShaped(body, '[', json))
    throw TmrvQuickDeskException(kCancelNotUnderstood);
  std::vector<std::string> ids;
  for (int i = 0; i < json.Count(); ++i) {
    const ImrvObjectJSON item = json.Item(i);
    if (!item || item->JSONType() != mrvJSONString)
      throw TmrvQuickDeskException(kCancelNotUnderstood);
    ids.push_back(item->Value());
  }
  return ids;
}

TmrvProductRules TmrvCoinbase::ProductRules(const std::string &aSymbol) {
  TmrvJSON json;
  json.Read(Client().REST_API().GetSingleProduct(aSymbol));
  TmrvProductRules rules;
  rules.Symbol = aSymbol;
  rules.QuoteIncrement = NumberMember(json, "quote_increment");
  rules.BaseIncrement = NumberMember(json, "base_increment");
  rules.MinMarketFunds = NumberMember(json, "min_market_funds");
  rules.QuoteSizeIncrement = rules.QuoteIncrement; // funds step as prices do
  rules.BaseMaxSize = NumberMember(json, "base_max_size");
  rules.MaxMarketFunds = NumberMember(json, "max_market_funds");
  rules.Status = JSONMember(json, "status");
  rules.TradingDisabled = JSONMember(json, "trading_disabled") == "true";
  rules.CancelOnly = JSONMember(json, "cancel_only") == "true";
  rules.LimitOnly = JSONMember(json, "limit_only") == "true";
  rules.PostOnly = JSONMember(json, "post_only") == "true";
  rules.Known = rules.QuoteIncrement > 0 && rules.BaseIncrement > 0;
  return rules;
}

std::optional<std::vector<TmrvOrderAnswer>> TmrvCoinbase::OpenOrders(const std::string &aSymbol) {
  // Only working orders are asked for (the list's default: open, pending, active), every page:
  // an order is taken as ended only when a complete list lacks it, so a list that cannot be
  // read to its end is a failure, never a shorter list.
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  const std::string what = "The open orders of " + (aSymbol.empty() ? "all products" : aSymbol);
  std::vector<TmrvOrderAnswer> orders;
  std::set<std::string> seen;
  std::string after;
  for (int page = 0; page < kMaxOrderPages; ++page) {
    const std::string body = rest.ListWorkingOrders(aSymbol, after);
    TmrvJSON json;
    if (!ReadJSONShaped(body, '[', json))
      throw TmrvQuickDeskException(what + " were not read: the exchange's answer was not the "
                                          "list of orders");
    for (int i = 0; i < json.Count(); ++i)
      if (ImrvObjectJSON item = json.Item(i)) {
        TmrvOrderAnswer order;
        order.State = TmrvOrderState::Accepted;
        order.OrderId = JSONMember(item, "id");
        order.Status = JSONMember(item, "status");
        order.FilledSize = JSONMember(item, "filled_size");
        order.Symbol = JSONMember(item, "product_id");
        order.Side = JSONMember(item, "side");
        order.Kind = JSONMember(item, "type");
        if (!JSONMember(item, "stop").empty())
          order.Kind = order.Kind == "limit" ? "stop_limit" : "stop";
        order.Size = JSONMember(item, "size");
        order.LimitPrice = JSONMember(item, "price");
        order.StopPrice = JSONMember(item, "stop_price");
        order.CreatedAt = JSONMember(item, "created_at");
        order.ClientId = JSONMember(item, "client_oid");
        if (const std::string product = JSONMember(item, "product_id");
            !aSymbol.empty() && !product.empty() && product != aSymbol)
          continue; // a filter the exchange ignored brings no other product's order
        if (order.OrderId.empty() || !seen.insert(order.OrderId).second)
          continue;
        if (order.Status == "open" || order.Status == "pending" || order.Status == "active")
          orders.push_back(std::move(order));
      }
    // The next page starts after the cursor of this one; an empty page or no cursor ends it.
    const std::string next = rest.ResponseHeader("CB-AFTER");
    if (json.Count() == 0 || next.empty() || next == after)
      return orders;
    after = next;
  }
  throw TmrvQuickDeskException(what + " were not read to their end: reading stopped after " +
                               std::to_string(kMaxOrderPages) +
                               " pages; no order is taken as ended");
}

void TmrvCoinbase::FollowOrders(const std::string &aSymbol) {
  std::string old;
  {
    std::lock_guard lock(FFollowLock);
    old = FFollowed;
    FFollowed = aSymbol;
  }
  if (old == aSymbol || !GetWSClient().Active())
    return; // the next connection subscribes it
  if (!old.empty())
    Client().UnSubscribeUser(old);
  if (!aSymbol.empty())
    Client().SubscribeUser(aSymbol);
}

void TmrvCoinbase::KeepWarm() {
  TmrvHTTP_API_Coinbase_Rest &rest = Client().REST_API();
  try {
    rest.GetTime();
    KeepWarmDone(rest);
  } catch (const std::exception &E) {
    // a dropped connection is opened anew by the next request; the failure is counted
    KeepWarmDone(rest, E.what());
  }
}

TmrvOrderLink TmrvCoinbase::OrderLink() {
  return CurrentOrderLink();
}

std::string TmrvCoinbase::FollowedSymbol() {
  std::lock_guard lock(FFollowLock);
  return FFollowed;
}

void TmrvCoinbase::DoUserMessage(const std::string &aType, const std::string &aValue) {
  TmrvOrderEvent event;
  if (aType == "activate")
    event.Kind = TmrvOrderEventKind::Activated;
  else if (aType == "received")
    event.Kind = TmrvOrderEventKind::Received;
  else if (aType == "open")
    event.Kind = TmrvOrderEventKind::Open;
  else if (aType == "match")
    event.Kind = TmrvOrderEventKind::Match;
  else if (aType == "done")
    event.Kind = TmrvOrderEventKind::Done;
  else
    return;
  TmrvJSON json;
  json.Read(aValue);
  // Only the user channel names the account; a public match is someone else's trade.
  if (JSONMember(json, "user_id").empty() && JSONMember(json, "profile_id").empty())
    return;
  event.OrderId = JSONMember(json, "order_id");
  if (event.Kind == TmrvOrderEventKind::Match) {
    event.OrderId = JSONMember(json, "taker_order_id");
    event.MakerOrderId = JSONMember(json, "maker_order_id");
    event.TradeId = JSONMember(json, "trade_id");
  }
  event.ClientId = JSONMember(json, "client_oid");
  event.Symbol = JSONMember(json, "product_id");
  event.Side = JSONMember(json, "side");
  event.Price =
      JSONMember(json, event.Kind == TmrvOrderEventKind::Activated ? "stop_price" : "price");
  event.Size = JSONMember(json, event.Kind == TmrvOrderEventKind::Open ? "remaining_size" : "size");
  event.Reason = JSONMember(json, "reason");
  DoOrderEvent(event);
  if (event.Kind == TmrvOrderEventKind::Match)
    for (const TmrvExchangeFill &fill : CoinbaseMatchFills(json))
      DoFill(fill);
}
