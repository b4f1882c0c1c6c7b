#include "uQuickDeskExchange.h"

TmrvOrderAnswer PlaceOrderAndResolve(TmrvExchange &aExchange, const TmrvOrderRequest &aRequest) {
  TmrvOrderAnswer answer = aExchange.PlaceOrder(aRequest);
  if (answer.State != TmrvOrderState::Unknown || aRequest.ClientId.empty())
    return answer;
  // The order may be at the exchange: ask for it by the id it carried rather than sending it
  // again, which could double the position.
  TmrvOrderAnswer found = aExchange.LookupOrder(aRequest.ClientId);
  if (found.State == TmrvOrderState::Unknown)
    found.Message = answer.Message + "; the lookup failed too: " + found.Message;
  return found;
}
