// Event routing, notification modes, drains, held messages and reports of the WebSocket components.
#include "mrvSync.h"
#include "mrvWebSocket_Classes.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <variant>

namespace {

// An exception raised on one thread and reported on another travels as a copy of its own: the
// raising thread may still hold (and free) the original, and an exception's message is shared
// between its copies through a reference count inside the C++ runtime that ThreadSanitizer
// cannot see. The library's own kinds are rebuilt from their text; any other kind travels as it
// is, so that a handler always sees the type that was raised.
template <class T> bool Rebuild(const std::exception &aE, std::exception_ptr &aCopy) {
  if (typeid(aE) != typeid(T))
    return false;
  if constexpr (std::is_default_constructible_v<T>)
    aCopy = std::make_exception_ptr(T());
  else
    aCopy = std::make_exception_ptr(T(std::string(aE.what())));
  return true;
}

std::exception_ptr OwnCopy(std::exception_ptr aE) {
  if (!aE)
    return aE;
  try {
    std::rethrow_exception(aE);
  } catch (const std::exception &e) {
    std::exception_ptr copy;
    if (Rebuild<TmrvException>(e, copy) || Rebuild<TmrvWSException>(e, copy) ||
        Rebuild<TmrvSocketError>(e, copy) || Rebuild<TmrvConnClosedGracefully>(e, copy) ||
        Rebuild<TmrvClosedSocket>(e, copy) || Rebuild<TmrvWSInflateLimit>(e, copy) ||
        Rebuild<TmrvConvertError>(e, copy) || Rebuild<std::runtime_error>(e, copy))
      return copy;
  } catch (...) {
  }
  return aE;
}

} // namespace

// ==================================================================== TmrvWSComponent_Base

TmrvWSComponent_Base::TmrvWSComponent_Base() = default;

TmrvWSComponent_Base::~TmrvWSComponent_Base() {
  FGuard->Kill();
}

void TmrvWSComponent_Base::HandOver(std::function<void()> aCall, bool aWait) {
  ImrvSync *sync = mrvGetSync();
  // Without a UI thread (or on it) the call runs at once.
  if (!sync || sync->IsUIThread()) {
    aCall();
    return;
  }
  auto guard = FGuard;
  auto call = [guard, aCall = std::move(aCall)] {
    std::lock_guard<std::recursive_mutex> lock(guard->Lock);
    if (guard->Alive)
      aCall();
  };
  if (aWait)
    sync->Send(call);
  else
    sync->Post(call);
}

void TmrvWSComponent_Base::Notify(TmrvWSEvent aEvent) {
  if (NotifyEvents() == neNoSync) {
    Deliver(aEvent);
    return;
  }
  {
    // Built outside the lock; only moved in under it.
    std::lock_guard<std::mutex> lock(FEventLock);
    FEvents.push_back(std::move(aEvent));
  }
  HandOver([this] { Drain(); }, NotifyEvents() == neSynchronous);
}

void TmrvWSComponent_Base::Drain() {
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    // A drain already running (a handler's nested one, or another thread's when no UI thread is
    // installed) delivers the new event after the ones before it: handlers of one component
    // never run at the same time, and never out of order.
    if (FDraining)
      return;
    FDraining = true;
  }
  struct TEnd {
    TmrvWSComponent_Base *Self;
    ~TEnd() {
      std::lock_guard<std::mutex> lock(Self->FEventLock);
      Self->FDraining = false;
    }
  } end{this};
  // The queue is locked only to take an event: a handler may run as long as it likes while the
  // reader keeps adding. An event whose handler raised is gone; the exception leaves the drain,
  // and the next event posted drains the rest.
  while (!IsDestroying()) {
    TmrvWSEvent event;
    {
      std::lock_guard<std::mutex> lock(FEventLock);
      if (FEvents.empty())
        return;
      event = std::move(FEvents.front());
      FEvents.pop_front();
    }
    Deliver(event);
  }
}

namespace {
template <class... F> struct TOverloaded : F... { using F::operator()...; };
template <class... F> TOverloaded(F...) -> TOverloaded<F...>;
} // namespace

void TmrvWSComponent_Base::Deliver(TmrvWSEvent &aEvent) {
  const TmrvWSConnectionPtr &conn = aEvent.Connection;
  auto release = [&] {
    if (conn && !conn->FMarkedFreed.load())
      try {
        ReleaseConnection(conn);
      } catch (...) {
      }
  };
  std::visit(TOverloaded{
                 [&](TmrvWSEvent::Connected &) { DeliverConnect(conn.get()); },
                 [&](TmrvWSEvent::Disconnected &e) {
                   // The connection is released after its loss was told, also when the
                   // handler raised.
                   try {
                     DeliverDisconnect(conn.get(), e.Code);
                   } catch (...) {
                     release();
                     throw;
                   }
                   release();
                 },
                 [&](TmrvWSEvent::Message &e) { DeliverMessage(conn, e.Text); },
                 [&](TmrvWSEvent::Binary &e) { DeliverBinary(conn, e.Data); },
                 [&](TmrvWSEvent::Fragment &e) {
                   DeliverFragmented(conn, e.Data, e.OpCode, e.Continuation);
                 },
                 [&](TmrvWSEvent::Error &e) { DeliverError(conn.get(), e.Text); },
                 [&](TmrvWSEvent::Exception &e) { DeliverException(conn.get(), e.Text, e.E); },
             },
             aEvent.What);
}

void TmrvWSComponent_Base::ReleaseConnection(const TmrvWSConnectionPtr &aConnection) {
  // The base frees at once: dropping the reference; a reader still inside the connection keeps
  // its own reference, so the memory outlives the read.
  if (aConnection)
    aConnection->FMarkedFreed.store(true);
}

void TmrvWSComponent_Base::DeliverConnect(TmrvWSConnection *aConnection) {
  if (OnConnect)
    OnConnect(aConnection);
}

void TmrvWSComponent_Base::DeliverDisconnect(TmrvWSConnection *aConnection, int32_t aCode) {
  if (OnDisconnect)
    OnDisconnect(aConnection, aCode);
}

void TmrvWSComponent_Base::DeliverMessage(const TmrvWSConnectionPtr &aConnection,
                                          const std::string &aText) {
  if (!OnMessage || Hold(aConnection, [&] { return TmrvWSEvent::Message{aText}; }))
    return;
  OnMessage(aConnection.get(), aText);
}

void TmrvWSComponent_Base::DeliverBinary(const TmrvWSConnectionPtr &aConnection,
                                         const TmrvMemoryStream &aData) {
  if (!OnBinary || Hold(aConnection, [&] { return TmrvWSEvent::Binary{aData}; }))
    return;
  OnBinary(aConnection.get(), aData);
}

void TmrvWSComponent_Base::DeliverFragmented(const TmrvWSConnectionPtr &aConnection,
                                             const TmrvMemoryStream &aData, TOpcode aOpCode,
                                             bool aContinuation) {
  if (!OnFragmented || Hold(aConnection, [&] {
        return TmrvWSEvent::Fragment{aData, aOpCode, aContinuation};
      }))
    return;
  OnFragmented(aConnection.get(), aData, aOpCode, aContinuation);
}

void TmrvWSComponent_Base::DeliverError(TmrvWSConnection *aConnection, const std::string &aError) {
  if (OnError)
    OnError(aConnection, aError);
}

void TmrvWSComponent_Base::DeliverException(TmrvWSConnection *aConnection,
                                            const std::string &aError, std::exception_ptr aE) {
  if (!OnException)
    return;
  if (aE) {
    try {
      std::rethrow_exception(aE);
    } catch (const std::exception &e) {
      if (e.what()[0] != '\0') {
        OnException(aConnection, e);
        return;
      }
    } catch (...) {
    }
  }
  TmrvException e(aError);
  OnException(aConnection, e);
}

void TmrvWSComponent_Base::DispatchConnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying() || !aConnection || aConnection->FInternal || !aConnection->FNotifyConnection)
    return;
  Notify({aConnection, TmrvWSEvent::Connected{}});
}

void TmrvWSComponent_Base::DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying() || !aConnection)
    return;
  if (aConnection->FInternal || !aConnection->FNotifyDisconnection) {
    ReleaseConnection(aConnection);
    return;
  }
  Notify({aConnection, TmrvWSEvent::Disconnected{aConnection->CloseCode()}});
}

void TmrvWSComponent_Base::DispatchMessage(const TmrvWSConnectionPtr &aConnection,
                                           const std::string &aText) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync) // delivered from the caller's text, without a copy
    DeliverMessage(aConnection, aText);
  else
    Notify({aConnection, TmrvWSEvent::Message{aText}});
}

void TmrvWSComponent_Base::DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                                          const TmrvMemoryStream &aData) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverBinary(aConnection, aData);
  else
    Notify({aConnection, TmrvWSEvent::Binary{aData}});
}

void TmrvWSComponent_Base::DispatchFragmented(const TmrvWSConnectionPtr &aConnection,
                                              const TmrvMemoryStream &aData, TOpcode aOpCode,
                                              bool aContinuation) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverFragmented(aConnection, aData, aOpCode, aContinuation);
  else
    Notify({aConnection, TmrvWSEvent::Fragment{aData, aOpCode, aContinuation}});
}

void TmrvWSComponent_Base::DispatchError(const TmrvWSConnectionPtr &aConnection,
                                         const std::string &aError) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  Notify({aConnection, TmrvWSEvent::Error{aError}});
}

void TmrvWSComponent_Base::DispatchException(const TmrvWSConnectionPtr &aConnection,
                                             const std::string &aError, std::exception_ptr aE) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  // Queued, it travels as its own copy (OwnCopy); delivered at once, as it is.
  Notify(
      {aConnection, TmrvWSEvent::Exception{aError, NotifyEvents() == neNoSync ? aE : OwnCopy(aE)}});
}

void TmrvWSComponent_Base::DispatchStrayException(const std::string &aError,
                                                  std::exception_ptr aE) {
  if (IsDestroying())
    return;
  Notify({nullptr, TmrvWSEvent::Exception{aError, NotifyEvents() == neNoSync ? aE : OwnCopy(aE)}});
}

void TmrvWSComponent_Base::ReportError(const TmrvWSConnectionPtr &aConnection,
                                       const std::string &aError) {
  if (IsDestroying())
    return;
  try {
    if (OnError) {
      if (aConnection) {
        DispatchError(aConnection, aError);
        aConnection->AbortConnection();
      } else {
        DeliverError(nullptr, aError);
      }
    } else if (aConnection) {
      aConnection->AbortConnection();
    }
  } catch (...) {
  }
}

void TmrvWSComponent_Base::ReportException(const TmrvWSConnectionPtr &aConnection,
                                           const std::string &aError, std::exception_ptr aE) {
  if (IsDestroying())
    return;
  try {
    if (OnException) {
      if (aConnection) {
        DispatchException(aConnection, aError, aE);
        aConnection->AbortConnection();
      } else {
        DispatchStrayException(aError, aE);
      }
    } else if (aConnection) {
      aConnection->AbortConnection();
    }
  } catch (...) {
  }
}

void TmrvWSComponent_Base::SetQueueMessages(bool aValue) {
  if (FQueueProcessing.load())
    return;
  FQueueMessages.store(aValue);
  if (!aValue)
    ReleaseHeldMessages();
}

void TmrvWSComponent_Base::ReleaseHeldMessages() {
  FQueueProcessing.store(true);
  struct TEnd {
    std::atomic<bool> &Flag;
    ~TEnd() { Flag.store(false); }
  } end{FQueueProcessing};
  // Texts first, then binaries, then fragments, each kind in the order it arrived; each is
  // taken out before its handler runs, so one that raises leaves only the later ones held.
  auto take = [this](size_t aKind) -> std::optional<TmrvWSEvent> {
    auto items = FHeld.Locked();
    auto it = std::find_if(items->begin(), items->end(),
                           [&](const TmrvWSEvent &e) { return e.What.index() == aKind; });
    if (it == items->end())
      return std::nullopt;
    TmrvWSEvent event = std::move(*it);
    items->erase(it);
    return event;
  };
  for (TmrvWSEvent::TKind kind :
       {TmrvWSEvent::TKind(TmrvWSEvent::Message{}), TmrvWSEvent::TKind(TmrvWSEvent::Binary{}),
        TmrvWSEvent::TKind(TmrvWSEvent::Fragment{})})
    while (auto event = take(kind.index()))
      Deliver(*event);
}

void TmrvWSComponent_Base::ClearHeldMessages() {
  FHeld.Clear();
}

// ==================================================================== TmrvWSComponent

TmrvWSComponent::TmrvWSComponent() = default;

TmrvWSComponent::~TmrvWSComponent() {
  KillHandOvers();
}

void TmrvWSComponent::RegisterAPI(TmrvComponent_Base *aObject) {
  auto *api = dynamic_cast<ImrvWSAPI *>(aObject);
  if (!api)
    throw TmrvWSException("Error API: " + (aObject ? aObject->ClassName() : std::string("nil")) +
                          " not supported.");
  (void)api;
}

void TmrvWSComponent::UnRegisterAPI(TmrvComponent_Base *aObject) {
  auto *api = dynamic_cast<ImrvWSAPI *>(aObject);
  if (!api)
    throw TmrvWSException("Error API: " + (aObject ? aObject->ClassName() : std::string("nil")) +
                          " not supported.");
  const auto self = std::this_thread::get_id();
  // Detached first (no new call reaches it), then every call in progress on another thread is
  // waited for: the API may be destroyed as soon as this returns. A call on this thread (a
  // handler that detaches its own API) is not waited for.
  auto othersDone = [&] {
    return std::all_of(FAPIUsers.begin(), FAPIUsers.end(), [&](auto aId) { return aId == self; });
  };
  {
    std::lock_guard<std::mutex> lock(FAPILock);
    if (FAPI != api)
      return;
    FAPI = nullptr;
    FAPIChanges.fetch_add(1, std::memory_order_release);
    if (othersDone())
      return;
  }
  // A UI thread keeps serving hand-overs: a call into the API may be waiting for one.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread()) {
    sync->WaitPumping([&] {
      std::lock_guard<std::mutex> lock(FAPILock);
      return othersDone();
    });
    return;
  }
  std::unique_lock<std::mutex> lock(FAPILock);
  FAPIReleased.wait(lock, othersDone);
}

void TmrvWSComponent::AttachAPI(ImrvWSAPI *aAPI) {
  std::lock_guard<std::mutex> lock(FAPILock);
  FAPI = aAPI;
  FAPIChanges.fetch_add(1, std::memory_order_release);
}

ImrvWSAPI *TmrvWSComponent::HoldAPI(uint64_t *aChanges) {
  std::lock_guard<std::mutex> lock(FAPILock);
  if (FAPI)
    FAPIUsers.push_back(std::this_thread::get_id());
  if (aChanges)
    *aChanges = FAPIChanges.load(std::memory_order_relaxed);
  return FAPI;
}

TmrvWSComponent::TAPIRef TmrvWSComponent::UseAPI() {
  return TAPIRef(this, HoldAPI());
}

TmrvWSComponent::TAPIRef TmrvWSComponent::UseAPIForMessage() {
  TReadBatch *batch = tReadBatch;
  if (!batch || batch->FOwner != this)
    return UseAPI();
  // Attached or detached since the batch took its hold (a handler on this thread may detach its
  // own API, and free it): the hold is taken again.
  if (batch->FHeld && batch->FAPIChanges != FAPIChanges.load(std::memory_order_acquire))
    batch->End();
  if (!batch->FHeld) {
    batch->FAPI = HoldAPI(&batch->FAPIChanges);
    batch->FHeld = true;
  }
  return TAPIRef(this, batch->FAPI, false);
}

void TmrvWSComponent::ReleaseAPI() {
  {
    std::lock_guard<std::mutex> lock(FAPILock);
    auto it = std::find(FAPIUsers.begin(), FAPIUsers.end(), std::this_thread::get_id());
    if (it != FAPIUsers.end())
      FAPIUsers.erase(it);
  }
  FAPIReleased.notify_all();
  mrvSyncWake();
}

// Routing: an attached API (not raw) takes the happening; a raw API sees texts first and the
// component's own events follow.
void TmrvWSComponent::DispatchConnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI()) {
    api->Dispatcher().DispatchConnect(aConnection);
    if (!api->RawMode())
      return;
  }
  TmrvWSComponent_Base::DispatchConnect(aConnection);
}

void TmrvWSComponent::DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI()) {
    api->Dispatcher().DispatchDisconnect(aConnection);
    if (!api->RawMode())
      return;
  }
  TmrvWSComponent_Base::DispatchDisconnect(aConnection);
}

void TmrvWSComponent::DispatchMessage(const TmrvWSConnectionPtr &aConnection,
                                      const std::string &aText) {
  if (IsDestroying())
    return;
  if (auto api = UseAPIForMessage()) {
    if (!api->RawMode()) {
      api->Dispatcher().DispatchMessage(aConnection, aText);
      return;
    }
    api->DoRawMessage(aText);
  }
  TmrvWSComponent_Base::DispatchMessage(aConnection, aText);
}

void TmrvWSComponent::DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                                     const TmrvMemoryStream &aData) {
  if (IsDestroying())
    return;
  if (auto api = UseAPIForMessage(); api && !api->RawMode()) {
    api->Dispatcher().DispatchBinary(aConnection, aData);
    return;
  }
  TmrvWSComponent_Base::DispatchBinary(aConnection, aData);
}

void TmrvWSComponent::DispatchFragmented(const TmrvWSConnectionPtr &aConnection,
                                         const TmrvMemoryStream &aData, TOpcode aOpCode,
                                         bool aContinuation) {
  if (IsDestroying())
    return;
  if (auto api = UseAPIForMessage(); api && !api->RawMode()) {
    api->Dispatcher().DispatchFragmented(aConnection, aData, aOpCode, aContinuation);
    return;
  }
  TmrvWSComponent_Base::DispatchFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TmrvWSComponent::DispatchError(const TmrvWSConnectionPtr &aConnection,
                                    const std::string &aError) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI(); api && !api->RawMode()) {
    api->Dispatcher().DispatchError(aConnection, aError);
    return;
  }
  TmrvWSComponent_Base::DispatchError(aConnection, aError);
}

void TmrvWSComponent::DispatchException(const TmrvWSConnectionPtr &aConnection,
                                        const std::string &aError, std::exception_ptr aE) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI(); api && !api->RawMode()) {
    api->Dispatcher().DispatchException(aConnection, aError, aE);
    return;
  }
  TmrvWSComponent_Base::DispatchException(aConnection, aError, aE);
}

void TmrvWSComponent::FlushQueuedWrites(const TmrvWSConnectionPtr &aConnection) {
  if (!aConnection || !aConnection->Enabled())
    return;
  for (auto level : {qmLevel0, qmLevel1, qmLevel2}) {
    for (auto &item : aConnection->TakeQueue(level)) {
      switch (item.OpCode) {
      case opText:
        aConnection->SendText(item.Text, item.Size, item.Streaming);
        break;
      case opBinary:
        aConnection->SendStream(TmrvMemoryStream{std::move(item.Stream)}, item.Size,
                                item.Streaming);
        break;
      case opPing:
        aConnection->SendPing(item.Text);
        break;
      default:
        break;
      }
    }
  }
}

void TmrvWSComponent::DeliverHandshake(TmrvWSConnection *aConnection,
                                       std::vector<std::string> &aHeaders) {
  if (OnHandshake)
    OnHandshake(aConnection, aHeaders);
}

void TmrvWSComponent::DispatchHandshake(TmrvWSConnection *aConnection,
                                        std::vector<std::string> &aHeaders) {
  if (IsDestroying())
    return;
  if (NotifyEvents() == neNoSync) {
    DeliverHandshake(aConnection, aHeaders);
    return;
  }
  // Both queued modes wait: the request goes out only after the handler has edited it.
  std::exception_ptr error;
  HandOver(
      [&] {
        std::lock_guard<TmrvCriticalSection> lock(FSyncHandshake);
        try {
          DeliverHandshake(aConnection, aHeaders);
        } catch (...) {
          error = std::current_exception();
        }
      },
      true);
  if (error)
    std::rethrow_exception(error);
}

// ==================================================================== TmrvWSComponent_Client

TmrvWSComponent_Client::TmrvWSComponent_Client() {
  FFreeConnectionOnDestroy.store(NotifyEvents() == neNoSync);
}

void TmrvWSComponent_Client::SetNotifyEvents(TwsNotifyEvent aValue) {
  TmrvWSComponent::SetNotifyEvents(aValue);
  FFreeConnectionOnDestroy.store(aValue == neNoSync);
}

void TmrvWSComponent_Client::ReleaseConnection(const TmrvWSConnectionPtr &aConnection) {
  if (!aConnection)
    return;
  if (FFreeConnectionOnDestroy.load()) {
    // Under neNoSync the loss is often delivered on the connection's own reader thread: the
    // connection stays until the next release or the component's end.
    std::lock_guard<std::mutex> lock(FDelayedLock);
    if (FDelayedFreeConnection)
      FDelayedFreeConnection->FMarkedFreed.store(true);
    FDelayedFreeConnection = aConnection;
  } else {
    aConnection->FMarkedFreed.store(true);
  }
}

void TmrvWSComponent_Client::DeliverConnect(TmrvWSConnection *aConnection) {
  DropWatchDog();
  TmrvWSComponent::DeliverConnect(aConnection);
  FWatchDogAttempts.store(0);
}
