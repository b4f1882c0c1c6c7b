// The open feed connection's reading side: the timers set at the open, and the client's requests
// handed to the dialect's protocol.
#include "simNet.h"

#include <boost/beast/core/buffers_to_string.hpp>

namespace qdsim {

void TFeedSession::OnOpen() {
  FOpen = true;
  FCtx.Sessions[FId] = weak_from_this();
  Log({{"event", "feed_open"}, {"conn", FId}, {"remote", FRemote}});
  if (FAdvanced)
    FAt.LastSent = EpochSeconds();
  const TConfig &c = FCtx.Config;
  const bool frame = !c.CloseWithoutFrame;
  auto self = shared_from_this();
  FSubscribeTimer.expires_after(Seconds(c.SubscribeTimeout));
  FSubscribeTimer.async_wait([self, frame](beast::error_code ec) {
    if (!ec && !self->FEverSubscribed)
      self->Close(websocket::close_code::policy_error, "no subscription in time", frame);
  });
  if (c.DropFeedEvery > 0) {
    FDropTimer.expires_after(Seconds(c.DropFeedEvery));
    FDropTimer.async_wait([self, frame](beast::error_code ec) {
      if (ec)
        return;
      self->Close(websocket::close_code::going_away, "fault: drop", frame);
      if (self->FCtx.Config.RefuseFeedFor > 0)
        (self->FAdvanced ? self->FCtx.RefuseAtFeed
                         : self->FCtx.RefuseFeed)(self->FCtx.Config.RefuseFeedFor);
    });
  }
  if (c.StallFeedAfter > 0) {
    FStallTimer.expires_after(Seconds(c.StallFeedAfter));
    FStallTimer.async_wait([self](beast::error_code ec) {
      if (!ec)
        self->Stall();
    });
  }
  if (c.MalformedFrameAfter > 0) {
    FMalformedTimer.expires_after(Seconds(c.MalformedFrameAfter));
    FMalformedTimer.async_wait([self](beast::error_code ec) {
      if (!ec)
        self->SendMalformedFrame();
    });
  }
  Read();
}

void TFeedSession::Read() {
  FWs.async_read(FBuffer,
                 [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void TFeedSession::OnRead(beast::error_code ec) {
  if (FStalled)
    return; // the connection is held silent; the stall timer ends it
  if (ec) {
    // A client that sends its close frame and then drops the socket at once (allowed) makes
    // the reply fail; the frame it sent still counts as a close by the client.
    const bool closeFrame = ec == websocket::error::closed || FWs.reason().code != 0;
    Finish(closeFrame ? "closed by client" : ec.message());
    return;
  }
  const std::string text = beast::buffers_to_string(FBuffer.data());
  FBuffer.consume(FBuffer.size());
  if (!FClosing) {
    TJson log = {{"event", "feed_message"}, {"conn", FId}};
    bool subscribed = false;
    if (FAdvanced)
      log["dialect"] = "advanced";
    const auto replies = FAdvanced ? FCtx.AtFeed.Handle(FAt, text, log, subscribed)
                                   : FCtx.Feed.Handle(FSubs, text, log, subscribed);
    Log(log);
    if (subscribed && !FEverSubscribed) {
      FEverSubscribed = true;
      FSubscribeTimer.cancel();
    }
    for (const std::string &reply : replies)
      Send(reply);
  }
  Read();
}

} // namespace qdsim
