// The open feed connection: queueing messages, closing, and the per-connection faults (drop, stall,
// malformed frame).
#include "simNet.h"

namespace qdsim {

// FRemote has to be read before the socket is moved into FWs. Members are initialised in the order
// the class declares them, whatever the order of this list.
TFeedSession::TFeedSession(tcp::socket &&aSocket, TContext &aCtx, bool aAdvanced)
    : FRemote(RemoteOf(aSocket)), FWs(std::move(aSocket), aCtx.Tls), FCtx(aCtx),
      FSubscribeTimer(aCtx.Io), FDropTimer(aCtx.Io), FStallTimer(aCtx.Io), FMalformedTimer(aCtx.Io),
      FId(aCtx.NextSession++), FAdvanced(aAdvanced) {}

TFeedSession::~TFeedSession() = default;

void TFeedSession::Send(const std::string &aText) {
  if (!Live())
    return;
  // Entries pile up when the client reads more slowly than messages arrive. Past 10000 the
  // connection is cut without a close frame, which would only wait behind the rest.
  if (FQueue.size() > 10000) {
    Log({{"event", "feed_close"}, {"conn", FId}, {"reason", "slow consumer"}});
    return Abort();
  }
  FQueue.push_back({TOut::Text, aText});
  Pump();
}

// The first call decides the reason; later ones return because FClosing is set.
void TFeedSession::Close(websocket::close_code aCode, const std::string &aReason, bool aWithFrame) {
  if (!FOpen || FClosing)
    return;
  FClosing = true;
  CancelTimers();
  Log({{"event", "feed_close"}, {"conn", FId}, {"reason", aReason}, {"close_frame", aWithFrame}});
  if (!aWithFrame)
    return Abort();
  // Nothing more goes out after the close frame; a write in flight keeps its buffer.
  FQueue.erase(FWriting ? FQueue.begin() + 1 : FQueue.begin(), FQueue.end());
  FQueue.push_back({TOut::Close, aReason, aCode});
  Pump();
}

void TFeedSession::Stall() {
  if (!Live())
    return;
  FStalled = true;
  Log({{"event", "feed_fault"}, {"conn", FId}, {"fault", "stall"}});
  // The cancelled read reaches OnRead with FStalled set and returns there, so neither a new read
  // nor Finish follows. The timer's handler then keeps the session alive until the hold ends.
  beast::get_lowest_layer(FWs).cancel();
  FStallTimer.expires_after(Seconds(FCtx.Config.StallHold));
  FStallTimer.async_wait([self = shared_from_this()](beast::error_code) {
    self->FStalled = false;
    self->Abort();
    self->Finish("stall ended");
  });
}

void TFeedSession::SendMalformedFrame() {
  if (!Live())
    return;
  Log({{"event", "feed_fault"}, {"conn", FId}, {"fault", "malformed frame"}});
  // The Raw kind makes Pump write these bytes beneath the WebSocket layer, which would otherwise
  // wrap them in a proper frame.
  FQueue.push_back({TOut::Raw, std::string("\x83\x02xx", 4)});
  Pump();
}

void TFeedSession::Abort() {
  beast::error_code ignored;
  beast::get_lowest_layer(FWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(FWs).close();
}

void TFeedSession::CancelTimers() {
  FSubscribeTimer.cancel();
  FDropTimer.cancel();
  FMalformedTimer.cancel();
  // During a stall this timer is what ends the session, so it must keep running.
  if (!FStalled)
    FStallTimer.cancel();
}

// Only the first reason is logged, and only for a connection that had opened.
void TFeedSession::Finish(const std::string &aReason) {
  if (FFinished)
    return;
  FFinished = true;
  CancelTimers();
  FCtx.Sessions.erase(FId);
  if (FOpen)
    Log({{"event", "feed_end"}, {"conn", FId}, {"reason", aReason}});
  FOpen = false;
}

} // namespace qdsim
