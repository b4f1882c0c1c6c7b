// The feed's WebSocket accept: the upgrade rules, the stream's options and the accept itself.
#include "simNet.h"

namespace qdsim {

void TFeedSession::OnUpgrade() {
  if (!websocket::is_upgrade(FUpgrade)) {
    Log({{"event", "feed_upgrade"}, {"conn", FId}, {"remote", FRemote}, {"status", 400}});
    return RefuseUpgrade(http::status::bad_request, "This is a WebSocket endpoint.\n");
  }
  if (FCtx.RejectUpgradesLeft > 0) {
    --FCtx.RejectUpgradesLeft;
    Log({{"event", "feed_upgrade"},
         {"conn", FId},
         {"remote", FRemote},
         {"status", 503},
         {"fault", "reject upgrade"}});
    return RefuseUpgrade(http::status::service_unavailable, "Service Unavailable\n");
  }
  beast::get_lowest_layer(FWs).expires_never(); // the WebSocket stream keeps its own time
  websocket::stream_base::timeout timeouts{10s, websocket::stream_base::none(), false};
  FWs.set_option(timeouts);
  FWs.set_option(websocket::stream_base::decorator(
      [](websocket::response_type &aRes) { aRes.set(http::field::server, "qd-exchange-sim"); }));
  FWs.async_accept(FUpgrade, [self = shared_from_this()](beast::error_code ec) {
    if (!ec)
      self->OnOpen();
  });
}

} // namespace qdsim
