// The feed's opening: the TLS handshake, the HTTP upgrade request and its refusals (faults).
#include "simNet.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace qdsim {

void TFeedSession::Run() {
  // The handshake and the request that follows get 10 seconds each. On an error the handler does
  // nothing but release its hold on the session.
  beast::get_lowest_layer(FWs).expires_after(10s);
  FWs.next_layer().async_handshake(ssl::stream_base::server,
                                   [self = shared_from_this()](beast::error_code ec) {
                                     if (!ec)
                                       self->ReadUpgrade();
                                   });
}

void TFeedSession::ReadUpgrade() {
  beast::get_lowest_layer(FWs).expires_after(10s);
  http::async_read(FWs.next_layer(), FBuffer, FUpgrade,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (!ec)
                       self->OnUpgrade();
                   });
}

void TFeedSession::RefuseUpgrade(http::status aStatus, const std::string &aBody) {
  // Shared with the handler because async_write needs the response to stay alive until it
  // completes.
  auto res = std::make_shared<http::response<http::string_body>>(aStatus, FUpgrade.version());
  res->set(http::field::server, "qd-exchange-sim");
  res->set(http::field::content_type, "text/plain");
  res->keep_alive(false);
  res->body() = aBody;
  // Sets the content length from the body, so it has to come after the body is assigned.
  res->prepare_payload();
  http::async_write(FWs.next_layer(), *res,
                    [self = shared_from_this(), res](beast::error_code ec, size_t) {
                      if (ec)
                        return;
                      // A fresh limit for the TLS shutdown, so that a client that does not answer
                      // it cannot keep the connection open.
                      beast::get_lowest_layer(self->FWs).expires_after(5s);
                      self->FWs.next_layer().async_shutdown([self](beast::error_code) {});
                    });
}

} // namespace qdsim
