#include "uQuickDeskClient.h"

TmrvClient::TmrvClient() = default;

TmrvClient::~TmrvClient() {
  FreeWSClient();
}

void TmrvClient::DisconnectWSClient() {
  if (FWSClient && FWSClient->Active())
    FWSClient->Disconnect(10000);
}

void TmrvClient::FreeWSClient() {
  DisconnectWSClient();
  FWSClient.reset();
}

TmrvWebSocketClient &TmrvClient::GetWSClient() {
  if (!FWSClient) {
    FWSClient = std::make_unique<TmrvWebSocketClient>();
    FWSClient->SetNotifyEvents(neNoSync);
    FWSClient->OnException = [this](TmrvWSConnection *c, const std::exception &e) {
      DoException(c, e);
    };
    FWSClient->OnMessage = [this](TmrvWSConnection *c, const std::string &t) { DoMessage(c, t); };
    // A feed that stalls with its connection open is noticed by its unanswered pings: one every
    // 5 s, dropped when none is answered for 5 s, so within about 10 s of the stall (at most
    // interval + 2 x time-out); the watchdog then reconnects within its interval.
    FWSClient->HeartBeat().Interval = 5;
    FWSClient->HeartBeat().Timeout = 5;
    FWSClient->HeartBeat().Enabled = true;
    // The whole opening (TCP connect and TLS handshake) is bounded too.
    FWSClient->ConnectTimeout = 10000;
    FWSClient->WatchDog().Interval = 10;
    FWSClient->WatchDog().Enabled = true;
  }
  return *FWSClient;
}

void TmrvClient::SetOnTicker(TmrvTickerEvent aHandler) {
  std::lock_guard lock(FTickerLock);
  FOnTicker = std::move(aHandler);
}

void TmrvClient::DoException(TmrvWSConnection *, const std::exception &) {}

void TmrvClient::DoMessage(TmrvWSConnection *, const std::string &) {}

void TmrvClient::DoTicker(const std::string &aSymbol, const std::string &aLast) {
  if (aSymbol.empty())
    return;
  std::lock_guard lock(FTickerLock);
  if (FOnTicker)
    FOnTicker(this, aSymbol, aLast);
}
