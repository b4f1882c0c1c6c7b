// The Advanced Trade feed's protocol without the transport: one channel per subscribe or
// unsubscribe message, each with a fresh JWT, and the envelope every message carries
// ("channel", "client_id", "timestamp", and "sequence_num" counted per connection).
#pragma once

#include "simAdvanced.h"
#include "simExchange.h"
#include "simJwt.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qdsim {

// What one connection holds: its channels (with their products) and its counters.
struct TAtFeedState {
  std::map<std::string, std::set<std::string>> Channels;
  int64_t Sequence = 0;
  int64_t HeartbeatCounter = 0;
  double LastSent = 0;      // epoch seconds of the last message sent
  bool AuthRefused = false; // its tokens are answered "authentication failure" (injected)
  bool Has(const std::string &aChannel, const std::string &aProduct) const;
  bool HasChannel(const std::string &aChannel) const { return Channels.count(aChannel) > 0; }
};

class TAdvancedFeed {
public:
  TAdvancedFeed(TExchange &aExchange, TAdvancedApi &aApi, const TCdpKey &aKey)
      : FExchange(aExchange), FApi(aApi), FKey(aKey) {}

  // Handles one text message of a client: the messages to send back, in order. aLog receives
  // what the log line should say; aSubscribed is set when the request was a valid subscribe.
  std::vector<std::string> Handle(TAtFeedState &aState, const std::string &aText, TJson &aLog,
                                  bool &aSubscribed);

  static std::string Ticker(TAtFeedState &aState, const TProduct &aProduct, const char *aType);
  static std::string Heartbeat(TAtFeedState &aState);
  static std::string User(TAtFeedState &aState, const char *aType, const TJson &aOrders);
  static std::string Error(const std::string &aMessage);
  // Whether the connection has gone aIdle seconds without a message while holding no
  // "heartbeats" subscription: its channels then close.
  static bool IdleWithoutHeartbeats(const TAtFeedState &aState, double aIdle);

  // Products whose subscription is refused as if the exchange did not list them (control
  // command "refuse-product").
  std::set<std::string> Refused;
  // Connections whose tokens are still to be answered "authentication failure" (control
  // command "auth-failures"): every subscription with a token on each of them.
  int AuthFailuresLeft = 0;
  TAdvancedApi &Api() { return FApi; }

private:
  std::vector<std::string> Answer(TAtFeedState &aState, const std::string &aText, TJson &aLog,
                                  bool &aSubscribed);

  TExchange &FExchange;
  TAdvancedApi &FApi;
  const TCdpKey &FKey;
};

} // namespace qdsim
