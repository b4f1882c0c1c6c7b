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
    FWSClient->HeartBeat().Interval = 30;
    FWSClient->HeartBeat().Enabled = true;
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
