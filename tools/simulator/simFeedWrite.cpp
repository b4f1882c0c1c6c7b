// The open feed connection's writing: one queued message, raw frame or close frame at a time.
#include "simNet.h"

#include <boost/asio/write.hpp>

namespace qdsim {

void TFeedSession::Pump() {
  if (FWriting || FQueue.empty() || FStalled)
    return;
  FWriting = true;
  TOut &out = FQueue.front();
  auto self = shared_from_this();
  auto done = [self](beast::error_code ec, size_t = 0) {
    self->FWriting = false;
    if (ec) {
      self->FClosing = true; // nothing more can go out; the read side reports the loss
      return;
    }
    if (!self->FQueue.empty())
      self->FQueue.pop_front();
    self->Pump();
  };
  switch (out.Kind) {
  case TOut::Text:
    FWs.text(true);
    FWs.async_write(asio::buffer(out.Data), done);
    break;
  case TOut::Raw:
    asio::async_write(FWs.next_layer(), asio::buffer(out.Data), done);
    break;
  case TOut::Close:
    FWs.async_close(websocket::close_reason(out.Code, out.Data),
                    [done](beast::error_code ec) { done(ec); });
    break;
  }
}

} // namespace qdsim
