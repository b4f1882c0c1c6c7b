// The Advanced Trade dialect of the REST interface (paths under /api/v3/brokerage/): JWT bearer
// authentication, and each endpoint translated onto the same paper-trading exchange that the
// Exchange dialect uses, so both dialects see one book and one set of balances.
#pragma once

#include "simExchange.h"
#include "simJwt.h"
#include "simRest.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qdsim {

using TQuery = std::vector<std::pair<std::string, std::string>>;

// What this dialect knows about an order beyond the shared book: the client's own id, the
// configuration it was placed with, a good-till-date end, and the last view of an order the
// book no longer holds (the book forgets canceled orders that never filled).
struct TAtOrderInfo {
  std::string ClientOrderId;
  TJson Configuration; // {"limit_limit_gtc": {...}}
  double EndTime = 0;  // epoch seconds, good-till-date orders only
  bool Expired = false;
  double PendingUntil = 0; // epoch seconds: shown PENDING until then
  TJson Gone;              // the order's view once the book dropped it
};

class TAdvancedApi {
public:
  TAdvancedApi(const TConfig &aConfig, TExchange &aExchange, const TCdpKey &aKey);

  static bool Handles(const std::string &aTarget);
  // Answers one request under /api/v3/brokerage/; aLog receives what the log line should say.
  TReply Route(const TRestRequest &aRequest, TJson &aLog);

  // The order an Exchange user-channel message is about, in this dialect's order shape for the
  // "user" feed channel, or nothing for messages that change no order state.
  std::optional<TJson> UserOrder(const TJson &aExchangeMessage);
  // Open orders (for the "user" channel's snapshot), of aProducts or all when empty.
  std::vector<TJson> OpenUserOrders(const std::vector<std::string> &aProducts);
  // Ends good-till-date orders whose end time has passed.
  void ExpireOrders();

  // Milliseconds a new order is shown PENDING before it is OPEN ("--at-pending-ms", control
  // command "at-pending").
  int PendingMs = 0;

private:
  TReply Dispatch(const TRestRequest &aRequest, TJson &aLog);
  // simAdvancedRest.cpp: accounts, products, best bid/ask, time.
  TReply Accounts(const TQuery &aQuery);
  TReply Account(const std::string &aId);
  TReply Product(const std::string &aId);
  TReply Products();
  TReply BestBidAsk(const TQuery &aQuery);
  TJson ProductView(const TProduct &aProduct) const;
  // The account's one portfolio and its breakdown (balances, spot positions with cost basis).
  TReply Portfolios();
  TReply Portfolio(const std::string &aUuid);

  // simAdvancedOrders.cpp
  TReply CreateOrder(const std::string &aBody, bool aPreview);
  TReply BatchCancel(const std::string &aBody);
  TReply ListOrders(const TQuery &aQuery);
  TReply GetOrder(const std::string &aId);
  TReply ListFills(const TQuery &aQuery);
  // An order of the book (Exchange JSON) in this dialect's shape.
  TJson OrderView(const TJson &aExchangeOrder) const;
  std::optional<TJson> FindOrder(const std::string &aId);

  const TConfig &FConfig;
  TExchange &FExchange;
  const TCdpKey &FKey;
  TDec FFeeRate;
  std::map<std::string, TAtOrderInfo> FOrders; // by order id
  std::optional<TAtOrderInfo> FPending;        // the order being placed right now
};

// Shapes shared by the dialect's files.
TReply AtJson(int aStatus, const TJson &aBody);
// A gRPC-gateway style error body: {"error","error_details","message"}.
TReply AtError(int aStatus, const std::string &aError, const std::string &aMessage);
std::vector<std::string> QueryValues(const TQuery &aQuery, const std::string &aName);

} // namespace qdsim
