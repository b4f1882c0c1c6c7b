#include "mrvWebSocket_APIs.h"

TmrvWSAPI_client::~TmrvWSAPI_client() {
  // A client must not keep routing to an API that is gone.
  if (FClient && FClient->API() == this) {
    try {
      FClient->UnRegisterAPI(this);
    } catch (...) {
    }
  }
}

void TmrvWSAPI_client::SetClient(TmrvWSComponent_WSClient *aClient) {
  if (aClient == FClient)
    return;
  TmrvWSComponent_WSClient *old = FClient;
  FClient = aClient;
  if (old)
    old->UnRegisterAPI(this);
  if (aClient)
    aClient->RegisterAPI(this);
}

void TmrvWSAPI_client::DispatchConnect(const TmrvWSConnectionPtr &aConnection) {
  if (!FClient || RawMessages)
    return;
  FClient->DropWatchDog();
  FClient->ResetWatchDogAttempts();
  TmrvWSAPI::DispatchConnect(aConnection);
}

void TmrvWSAPI_client::DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) {
  // The client has stopped its heartbeat and armed its watchdog already.
  if (!FClient || RawMessages)
    return;
  TmrvWSAPI::DispatchDisconnect(aConnection);
}
