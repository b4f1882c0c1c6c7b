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
  // Detached from the old client first: that waits for its calls into this API in progress,
  // which may still read FClient.
  if (TmrvWSComponent_WSClient *old = FClient)
    old->UnRegisterAPI(this);
  FClient = aClient;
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
