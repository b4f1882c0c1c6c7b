// The Advanced Trade side of the order interface: the order configurations the bar's order
// kinds become, the answers judged by `success`, cancel as list-then-batch-cancel, and the
// product's rules.
#include "uCoinbaseAdvancedQuickDesk.h"

#include <cctype>
#include <set>

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"
#include "uQuickDeskOrderRules.h"

namespace {

// Every order kind of the bar has one configuration: a market order by base size, a limit
// order good till cancelled and never post-only (a click means "trade at this price"), and
// both stop kinds as stop-limit orders whose direction says on which side of the last price
// the stop stood; a plain stop takes its stop price as its limit.
TmrvHTTPCoinbaseAdvancedOrder AdvancedOrder(const TmrvOrderRequest &aRequest, int aSizeDecimals,
                                            int aPriceDecimals, int aQuoteDecimals) {
  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id(aRequest.ClientId);
  order.SetProduct_id(aRequest.Symbol);
  order.SetSide(aRequest.Side == TmrvOrderSide::Buy ? coisBuy : coisSell);
  order.SetBase_size(aRequest.Size);
  order.SetSizeDecimals(aSizeDecimals);
  order.SetPriceDecimals(aPriceDecimals);
  switch (aRequest.Kind) {
  case TmrvOrderKind::Market:
    order.SetConfiguration(caocMarketIOC);
    if (aRequest.QuoteSize > 0) { // an amount of the quote currency, at its increment
      order.SetUseQuoteSize(true);
      order.SetQuote_size(aRequest.QuoteSize);
      order.SetQuoteDecimals(aQuoteDecimals);
    }
    break;
  case TmrvOrderKind::Limit:
    order.SetConfiguration(caocLimitGTC);
    order.SetLimit_price(aRequest.LimitPrice);
    order.SetPost_only(false);
    break;
  case TmrvOrderKind::Stop:
  case TmrvOrderKind::StopLimit:
    order.SetConfiguration(caocStopLimitGTC);
    order.SetStop_price(aRequest.StopPrice);
    order.SetLimit_price(aRequest.Kind == TmrvOrderKind::Stop ? aRequest.StopPrice
                                                              : aRequest.LimitPrice);
    order.SetStop_direction(aRequest.StopDirection == TmrvStopDirection::AtOrAbove ? casdStopUp
                                                                                   : casdStopDown);
    break;
  }
  return order;
}

// A failed request in the bar's terms: refused when the exchange read it and said no, not
// placed when it provably never left, unknown otherwise (time-out, lost connection, a server
// failure).
TmrvOrderAnswer FailureOf(const std::exception &E) {
  TmrvOrderAnswer answer;
  answer.Message = E.what();
  if (dynamic_cast<const TmrvHTTPAPIRefusal *>(&E)) {
    answer.State = TmrvOrderState::Refused;
  } else if (auto *protocol = dynamic_cast<const TmrvHTTPProtocolException *>(&E)) {
    const int status = protocol->ErrorCode();
    if (status >= 400 && status < 500) {
      answer.State = TmrvOrderState::Refused;
      if (std::string text = AdvancedErrorText(protocol->ErrorMessage()); !text.empty())
        answer.Message = text;
    }
  } else if (auto *http = dynamic_cast<const TmrvHTTPException *>(&E)) {
    if (!http->MayHaveBeenSent())
      answer.State = TmrvOrderState::NotPlaced;
  } else if (dynamic_cast<const TmrvJWTException *>(&E)) {
    answer.State = TmrvOrderState::NotPlaced; // the key could not sign: nothing went out
  }
  return answer;
}

// The "orders" list of a list answer, or null when the answer is not such a list.
ImrvObjectJSON OrderList(const std::string &aBody, TmrvJSON &aJSON) {
  if (!ReadJSONShaped(aBody, '{', aJSON))
    return nullptr;
  ImrvObjectJSON orders = aJSON.Node("orders");
  return orders && orders->JSONType() == mrvJSONList ? orders : nullptr;
}

// An order record of the exchange (get or list) as an answer in the bar's words.
TmrvOrderAnswer AnswerOfOrder(const ImrvObjectJSON &aOrder) {
  TmrvOrderAnswer answer;
  answer.State = TmrvOrderState::Accepted;
  answer.OrderId = JSONMember(aOrder, "order_id");
  answer.FilledSize = JSONMember(aOrder, "filled_size");
  answer.Symbol = JSONMember(aOrder, "product_id");
  answer.Side = LowerCase(JSONMember(aOrder, "side"));
  answer.CreatedAt = JSONMember(aOrder, "created_time");
  answer.ClientId = JSONMember(aOrder, "client_order_id");
  // One configuration names the kind and holds the size and prices.
  if (const ImrvObjectJSON configuration = aOrder ? aOrder->Node("order_configuration") : nullptr;
      configuration && configuration->Count() > 0) {
    const ImrvObjectJSON config = configuration->Item(0);
    const std::string &name = config->Name();
    answer.Kind = name.rfind("market_", 0) == 0       ? "market"
                  : name.rfind("stop_limit_", 0) == 0 ? "stop_limit"
                  : name.rfind("trigger_bracket_", 0) == 0
                      ? "bracket"
                      : (name.find("limit_") != std::string::npos ? "limit" : name);
    answer.Size = JSONMember(config, "base_size");
    answer.LimitPrice = JSONMember(config, "limit_price");
    answer.StopPrice = JSONMember(config, "stop_price");
    if (answer.StopPrice.empty())
      answer.StopPrice = JSONMember(config, "stop_trigger_price");
  }
  const std::string status = JSONMember(aOrder, "status");
  if (status == "OPEN" || status == "QUEUED" || status == "EDIT_QUEUED" ||
      status == "CANCEL_QUEUED") {
    answer.Status = "open";
  } else if (status == "PENDING") {
    answer.Status = "pending";
  } else if (status == "FILLED") {
    answer.Status = "done";
    answer.DoneReason = "filled";
  } else if (status == "CANCELLED" || status == "EXPIRED") {
    answer.Status = "done";
    answer.DoneReason = status == "CANCELLED" ? "canceled" : "expired";
  } else if (status == "FAILED") {
    answer.State = TmrvOrderState::Refused;
    answer.Message = JSONMember(aOrder, "reject_reason");
    if (answer.Message.empty())
      answer.Message = "failed";
  } else {
    answer.Status = status;
  }
  return answer;
}

} // namespace

TmrvOrderAnswer TmrvCoinbaseAdvanced::PlaceOrder(const TmrvOrderRequest &aRequest) {
  {
    std::lock_guard lock(FPlacedLock);
    FPlaced[aRequest.ClientId] = aRequest.Symbol;
  }
  auto decimals = [](const std::map<std::string, int> &aMap, const std::string &aSymbol) {
    auto it = aMap.find(aSymbol);
    return it == aMap.end() ? 10 : it->second;
  };
  const TmrvHTTPCoinbaseAdvancedOrder order = AdvancedOrder(
      aRequest, decimals(FSizeDecimals, aRequest.Symbol), decimals(FPriceDecimals, aRequest.Symbol),
      decimals(FQuoteDecimals, aRequest.Symbol));
  try {
    const std::string body = FRest->CreateOrder(order);
    TmrvJSON json;
    TmrvOrderAnswer answer;
    if (ReadJSONShaped(body, '{', json)) {
      answer.OrderId = JSONMember(json.Node("success_response"), "order_id");
      if (answer.OrderId.empty())
        answer.OrderId = JSONMember(json, "order_id");
    }
    if (answer.OrderId.empty()) {
      // Not the answer to an order (an HTML page, JSON without the order): the order may or
      // may not be at the exchange, and only its client id can tell.
      answer.State = TmrvOrderState::Unknown;
      answer.Message = "the exchange's answer did not name the order";
      return answer;
    }
    // The answer says the order was taken, not how it stands: the feed's "user" channel
    // tells whether it rests or filled.
    answer.State = TmrvOrderState::Accepted;
    return answer;
  } catch (const std::exception &E) {
    return FailureOf(E);
  }
}

TmrvOrderAnswer TmrvCoinbaseAdvanced::LookupOrder(const std::string &aClientId) {
  std::string symbol;
  {
    std::lock_guard lock(FPlacedLock);
    auto it = FPlaced.find(aClientId);
    if (it != FPlaced.end())
      symbol = it->second;
  }
  try {
    // The recent orders of the product, newest first, a few pages at most: an order whose
    // answer was lost a moment ago is among the first.
    std::string cursor;
    for (int page = 0; page < 5; ++page) {
      TmrvJSON json;
      const ImrvObjectJSON orders =
          OrderList(FRest->ListOrders(symbol.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{symbol},
                                      {}, 100, cursor),
                    json);
      if (!orders) {
        // Not a list of orders: the order was not looked for, so it may well be there.
        TmrvOrderAnswer answer;
        answer.Message = "the exchange's answer to the order list was not understood";
        return answer;
      }
      for (int i = 0; i < orders->Count(); ++i) {
        const ImrvObjectJSON order = orders->GetItem(i);
        if (JSONMember(order, "client_order_id") == aClientId)
          return AnswerOfOrder(order);
      }
      cursor = JSONMember(json, "cursor");
      if (JSONMember(json, "has_next") != "true" || cursor.empty())
        break;
    }
    TmrvOrderAnswer answer;
    answer.State = TmrvOrderState::NotPlaced;
    return answer;
  } catch (const std::exception &E) {
    TmrvOrderAnswer answer = FailureOf(E);
    answer.State = TmrvOrderState::Unknown; // the lookup failed, not the order
    return answer;
  }
}

void TmrvCoinbaseAdvanced::ListOrdersWith(const std::string &aSymbol,
                                          const std::vector<std::string> &aStatuses,
                                          std::vector<TmrvOrderAnswer> &aOrders,
                                          std::set<std::string> &aKnown) {
  std::string cursor;
  for (int page = 0; page < kMaxOrderPages; ++page) {
    TmrvJSON json;
    const ImrvObjectJSON orders =
        OrderList(FRest->ListOrders(aSymbol.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{aSymbol},
                                    aStatuses, 250, cursor),
                  json);
    if (!orders)
      throw TmrvQuickDeskException(
          "The open orders were not read: the exchange's answer was not the list of orders");
    for (int i = 0; i < orders->Count(); ++i) {
      const ImrvObjectJSON order = orders->GetItem(i);
      // A filter the exchange ignored must still not bring (or cancel) another product's
      // order, nor count an order that ended as open.
      if (!aSymbol.empty() && JSONMember(order, "product_id") != aSymbol)
        continue;
      TmrvOrderAnswer answer = AnswerOfOrder(order);
      if (answer.State != TmrvOrderState::Accepted || answer.OrderId.empty() ||
          (answer.Status != "open" && answer.Status != "pending"))
        continue;
      if (aKnown.insert(answer.OrderId).second)
        aOrders.push_back(std::move(answer));
    }
    const std::string next = JSONMember(json, "cursor");
    if (JSONMember(json, "has_next") != "true" || next.empty() || next == cursor)
      return;
    cursor = next;
  }
  throw TmrvQuickDeskException("The open orders were not read to their end: reading stopped "
                               "after " +
                               std::to_string(kMaxOrderPages) +
                               " pages; no order is taken as ended");
}

std::vector<TmrvOrderAnswer> TmrvCoinbaseAdvanced::ListOpenOrders(const std::string &aSymbol) {
  // Every status in which an order can still fill. The list takes the status repeated; an
  // exchange that refuses the combination is asked once per status from then on.
  static const std::vector<std::string> kWorking = {"OPEN", "PENDING", "QUEUED"};
  std::vector<TmrvOrderAnswer> open;
  std::set<std::string> known; // an order that changes status between two pages counts once
  if (!FStatusEach) {
    try {
      ListOrdersWith(aSymbol, kWorking, open, known);
      return open;
    } catch (const TmrvHTTPProtocolException &E) {
      if (E.ErrorCode() != 400)
        throw;
      FStatusEach = true;
      open.clear();
      known.clear();
    }
  }
  for (const std::string &status : kWorking)
    ListOrdersWith(aSymbol, {status}, open, known);
  return open;
}

std::optional<std::vector<TmrvOrderAnswer>>
TmrvCoinbaseAdvanced::OpenOrders(const std::string &aSymbol) {
  try {
    return ListOpenOrders(aSymbol);
  } catch (const std::exception &E) {
    throw TmrvQuickDeskException(FailureOf(E).Message);
  }
}

std::vector<std::string> TmrvCoinbaseAdvanced::CancelOrders(const std::string &aSymbol) {
  try {
    // There is no cancel-all: list what is open (of this product only, unless all), then
    // cancel those ids. An order that fills meanwhile is refused by the batch, and said so.
    std::vector<std::string> ids;
    for (const TmrvOrderAnswer &order : ListOpenOrders(aSymbol))
      ids.push_back(order.OrderId);
    if (ids.empty())
      return ids;
    TmrvJSON answer;
    ImrvObjectJSON results;
    if (ReadJSONShaped(FRest->BatchCancel(ids), '{', answer))
      results = answer.Node("results");
    // Only the list of results says what was cancelled; anything else says nothing.
    if (!results || results->JSONType() != mrvJSONList)
      throw TmrvQuickDeskException(kCancelNotUnderstood);
    std::vector<std::string> cancelled;
    for (int i = 0; i < results->Count(); ++i) {
      const ImrvObjectJSON item = results->GetItem(i);
      if (JSONMember(item, "success") == "true")
        cancelled.push_back(JSONMember(item, "order_id"));
    }
    return cancelled;
  } catch (const TmrvQuickDeskException &) {
    throw;
  } catch (const std::exception &E) {
    const TmrvOrderAnswer failure = FailureOf(E);
    throw TmrvQuickDeskException(failure.Message);
  }
}

TmrvProductRules TmrvCoinbaseAdvanced::ProductRules(const std::string &aSymbol) {
  TmrvJSON json;
  try {
    json.Read(FRest->GetProduct(aSymbol));
  } catch (const TmrvHTTPProtocolException &E) {
    // The status travels along: a product the exchange does not know (404) is told apart.
    throw TmrvQuickDeskException(FailureOf(E).Message, E.ErrorCode(),
                                 AdvancedErrorText(E.ErrorMessage()), false);
  } catch (const std::exception &E) {
    throw TmrvQuickDeskException(FailureOf(E).Message);
  }
  TmrvProductRules rules;
  rules.Symbol = aSymbol;
  // Prices step by the price increment; the quote increment steps quote sizes.
  const std::string priceIncrement = JSONMember(json, "price_increment").empty()
                                         ? JSONMember(json, "quote_increment")
                                         : JSONMember(json, "price_increment");
  ParseExchangeNumber(priceIncrement, rules.QuoteIncrement);
  rules.BaseIncrement = NumberMember(json, "base_increment");
  rules.MinMarketFunds = NumberMember(json, "quote_min_size");
  rules.QuoteSizeIncrement = NumberMember(json, "quote_increment");
  rules.BaseMaxSize = NumberMember(json, "base_max_size");
  rules.QuoteMaxSize = NumberMember(json, "quote_max_size");
  rules.Status = JSONMember(json, "status");
  rules.TradingDisabled =
      JSONMember(json, "trading_disabled") == "true" || JSONMember(json, "is_disabled") == "true";
  rules.CancelOnly = JSONMember(json, "cancel_only") == "true";
  rules.LimitOnly = JSONMember(json, "limit_only") == "true";
  rules.PostOnly = JSONMember(json, "post_only") == "true";
  rules.Known = rules.QuoteIncrement > 0 && rules.BaseIncrement > 0;
  {
    // The id whose public channels carry this product's data, for a switch to it.
    std::lock_guard lock(FPlacedLock);
    FAliases[aSymbol] = JSONMember(json, "alias");
  }
  if (rules.Known) {
    FPriceDecimals[aSymbol] = IncrementDecimals(priceIncrement);
    FSizeDecimals[aSymbol] = IncrementDecimals(JSONMember(json, "base_increment"));
    FQuoteDecimals[aSymbol] = IncrementDecimals(JSONMember(json, "quote_increment"));
  }
  return rules;
}

void TmrvCoinbaseAdvanced::KeepWarm() {
  try {
    FRest->GetServerTime();
    KeepWarmDone(*FRest);
  } catch (const std::exception &E) {
    // a dropped connection is opened anew by the next request; the failure is counted
    KeepWarmDone(*FRest, E.what());
  }
}

TmrvOrderLink TmrvCoinbaseAdvanced::OrderLink() {
  return CurrentOrderLink();
}
