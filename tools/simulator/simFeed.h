// The market-data feed's protocol without the transport: subscribe and unsubscribe requests,
// the channels a connection holds, and the data messages of each channel.
#pragma once

#include "simExchange.h"
#include "simRest.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qdsim {

// Channels and products one connection is subscribed to.
struct TFeedSubscriptions {
  std::map<std::string, std::set<std::string>> Channels;
  bool Has(const std::string &aChannel, const std::string &aProduct) const;
  bool HasChannel(const std::string &aChannel) const { return Channels.count(aChannel) > 0; }
};

class TFeedProtocol {
public:
  TFeedProtocol(TExchange &aExchange, const TAuth &aAuth) : FExchange(aExchange), FAuth(aAuth) {}

  // Handles one text message of a client: the messages to send back, in order. aLog receives
  // what the log line should say; aSubscribed is set when the request was a valid subscribe.
  std::vector<std::string> Handle(TFeedSubscriptions &aSubs, const std::string &aText, TJson &aLog,
                                  bool &aSubscribed);

  static std::string Ticker(const TProduct &aProduct);
  static std::string Match(const TProduct &aProduct);
  static std::string Heartbeat(const TProduct &aProduct);
  static std::string Error(const std::string &aMessage, const std::string &aReason);

  // Products whose subscription is refused as if the exchange did not list them (control
  // command "refuse-product"), for clients that must cope with a refusal after their login.
  std::set<std::string> Refused;

private:
  TExchange &FExchange;
  const TAuth &FAuth;
};

} // namespace qdsim
