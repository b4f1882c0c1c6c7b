// Event routing, notification modes, drains, held messages and reports of the WebSocket components.
#include "mrvSync.h"
#include "mrvWebSocket_APIs.h"
#include "mrvWebSocket_Classes.h"

#include <algorithm>
#include <thread>

namespace {

// An exception raised on one thread and reported on another travels as a copy of its own: the
// raising thread may still hold (and free) the original, and an exception's message is shared
// between its copies through a reference count inside the C++ runtime that ThreadSanitizer
// cannot see. The library's own kinds are rebuilt from their text; any other kind travels as it
// is, so that a handler always sees the type that was raised.
template <class T> bool Rebuild(const std::exception &aE, std::exception_ptr &aCopy) {
  // The exact type is compared, not the family: a TmrvWSException does not match TmrvException,
  // its base, and so is not cut down to it.
  if (typeid(aE) != typeid(T))
    return false;
  // A kind with a default constructor is built anew without arguments; any other is given the text
  // of what().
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
    // Rethrowing is the only standard way to look at the exception inside an exception_ptr.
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
  // Reached by kinds not in the list and by things thrown that are not std::exception; they travel
  // as the original.
  return aE;
}

} // namespace

// ==================================================================== TmrvWSComponent_Base

TmrvWSComponent_Base::TmrvWSComponent_Base() = default;

TmrvWSComponent_Base::~TmrvWSComponent_Base() {
  FGuard->Kill();
}

// Runs a call on the UI thread. With aWait the caller is held until the call has run; without it
// the call is posted and the caller goes on at once.
void TmrvWSComponent_Base::HandOver(std::function<void()> aCall, bool aWait) {
  ImrvSync *sync = mrvGetSync();
  // Without a UI thread (or on it) the call runs at once.
  if (!sync || sync->IsUIThread()) {
    aCall();
    return;
  }
  // The call holds its own reference to the guard, which therefore still exists if the call runs
  // after the component has gone. Alive is tested under the lock and the lock is kept during the
  // call.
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

// The item is stored first and the drain requested second, so the drain finds it. Each kind has
// its own list: order holds within a kind but not across kinds. If text, binary, text are queued
// before the first posted drain runs, it delivers both texts ahead of the binary.
void TmrvWSComponent_Base::Notify(TKind aKind, TmrvWSNotifyObject aItem) {
  FNotify[aKind].Add(std::move(aItem));
  HandOver([this, aKind] { Drain(aKind); }, NotifyEvents() == neSynchronous);
}

void TmrvWSComponent_Base::Drain(TKind aKind) {
  TmrvWSObjectList &list = FNotify[aKind];
  {
    // The flag is tested and set under the same lock, so two threads cannot both become the drain
    // of one kind.
    auto items = list.Locked();
    // A drain already running (a handler's nested one, or another thread's when no UI thread is
    // installed) delivers the new item.
    if (FAsync[aKind])
      return;
    FAsync[aKind] = true;
  }
  // The list is locked only to take an item: a handler may run as long as it likes while the
  // reader keeps adding.
  struct TEnd {
    // Clears the flag on every way out, including an exception from a handler; otherwise this kind
    // would never be drained again.
    TmrvWSComponent_Base *Self;
    TKind Kind;
    ~TEnd() {
      auto items = Self->FNotify[Kind].Locked();
      Self->FAsync[Kind] = false;
    }
  } end{this, aKind};
  // Asked before each item, so a component that is being destroyed stops between two deliveries.
  while (!IsDestroying()) {
    TmrvWSNotifyObject item;
    {
      auto items = list.Locked();
      if (items->empty())
        return;
      // The item is off the list before its handler runs. If the handler throws, that item is not
      // delivered twice and the rest stay queued for a later drain.
      item = std::move(items->front());
      items->erase(items->begin());
    }
    DeliverItem(aKind, item);
  }
}

void TmrvWSComponent_Base::DeliverItem(TKind aKind, TmrvWSNotifyObject &aItem) {
  TmrvWSConnection *c = aItem.Connection.get();
  switch (aKind) {
  case nkConnect:
    DeliverConnect(c);
    break;
  case nkDisconnect:
    // The connection is released only after the handler has finished with it, and also when the
    // handler throws. An error from the release itself is swallowed, so the handler's exception is
    // the one that goes on.
    try {
      DeliverDisconnect(c, aItem.Int);
    } catch (...) {
      if (aItem.Connection && !aItem.Connection->FMarkedFreed.load())
        try {
          ReleaseConnection(aItem.Connection);
        } catch (...) {
        }
      throw;
    }
    // A connection that is already marked as freed is not released a second time.
    if (aItem.Connection && !aItem.Connection->FMarkedFreed.load())
      try {
        ReleaseConnection(aItem.Connection);
      } catch (...) {
      }
    break;
  case nkMessage:
    DeliverMessage(aItem.Connection, aItem.Text);
    break;
  case nkBinary: {
    // The item belongs to this drain alone, so its bytes are moved and not copied.
    TmrvMemoryStream data{std::move(aItem.Stream)};
    DeliverBinary(aItem.Connection, data);
    break;
  }
  case nkFragmented: {
    TmrvMemoryStream data{std::move(aItem.Stream)};
    DeliverFragmented(aItem.Connection, data, TOpcode(aItem.Int), aItem.Continuation);
    break;
  }
  case nkError:
    DeliverError(c, aItem.Text);
    break;
  case nkException:
    DeliverException(c, aItem.Text, aItem.RawException);
    break;
  }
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
  // Without a handler the text is dropped, not held, even while messages are being queued.
  if (!OnMessage)
    return;
  if (FQueueMessages.load()) {
    FQueueMessage.AddNotifyObject(aConnection, aText);
    return;
  }
  OnMessage(aConnection.get(), aText);
}

void TmrvWSComponent_Base::DeliverBinary(const TmrvWSConnectionPtr &aConnection,
                                         const TmrvMemoryStream &aData) {
  if (!OnBinary)
    return;
  if (FQueueMessages.load()) {
    FQueueBinary.AddNotifyData(aConnection, aData.Data);
    return;
  }
  OnBinary(aConnection.get(), aData);
}

void TmrvWSComponent_Base::DeliverFragmented(const TmrvWSConnectionPtr &aConnection,
                                             const TmrvMemoryStream &aData, TOpcode aOpCode,
                                             bool aContinuation) {
  if (!OnFragmented)
    return;
  if (FQueueMessages.load()) {
    FQueueFragmented.AddNotifyObject(aConnection, aData.Data, aOpCode, aContinuation);
    return;
  }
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
      // The exception's own text is preferred. When it is empty, or when the thing thrown is no
      // std::exception, the handler gets a TmrvException built from aError instead.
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
  // Internal connections, and those that do not want the notice, raise no connect event.
  if (IsDestroying() || !aConnection || aConnection->FInternal || !aConnection->FNotifyConnection)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverConnect(aConnection.get());
  else
    Notify(nkConnect, {aConnection, 0, nullptr, {}, {}, {}});
}

void TmrvWSComponent_Base::DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying() || !aConnection)
    return;
  // Nobody will be told, but the connection must still be released, so it is done here directly.
  if (aConnection->FInternal || !aConnection->FNotifyDisconnection) {
    ReleaseConnection(aConnection);
    return;
  }
  // The close code is read now and travels with the item, so the handler sees the code as it was
  // at the loss.
  int32_t code = aConnection->CloseCode();
  if (NotifyEvents() == neNoSync) {
    try {
      DeliverDisconnect(aConnection.get(), code);
    } catch (...) {
      ReleaseConnection(aConnection);
      throw;
    }
    // Without synchronisation the handler has already returned and the release follows here. In
    // the queued modes DeliverItem releases after delivery.
    ReleaseConnection(aConnection);
  } else {
    Notify(nkDisconnect, {aConnection, code, nullptr, {}, {}, {}});
  }
}

void TmrvWSComponent_Base::DispatchMessage(const TmrvWSConnectionPtr &aConnection,
                                           const std::string &aText) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverMessage(aConnection, aText);
  else
    Notify(nkMessage, {aConnection, 0, nullptr, {}, aText, {}});
}

void TmrvWSComponent_Base::DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                                          const TmrvMemoryStream &aData) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverBinary(aConnection, aData);
  else
    Notify(nkBinary, {aConnection, 0, nullptr, aData.Data, {}, {}});
}

void TmrvWSComponent_Base::DispatchFragmented(const TmrvWSConnectionPtr &aConnection,
                                              const TmrvMemoryStream &aData, TOpcode aOpCode,
                                              bool aContinuation) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverFragmented(aConnection, aData, aOpCode, aContinuation);
  else
    Notify(nkFragmented, {aConnection, int32_t(aOpCode), nullptr, aData.Data, {}, aContinuation});
}

void TmrvWSComponent_Base::DispatchError(const TmrvWSConnectionPtr &aConnection,
                                         const std::string &aError) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverError(aConnection.get(), aError);
  else
    Notify(nkError, {aConnection, 0, nullptr, {}, aError, {}});
}

void TmrvWSComponent_Base::DispatchException(const TmrvWSConnectionPtr &aConnection,
                                             const std::string &aError, std::exception_ptr aE) {
  if (IsDestroying() || !aConnection || aConnection->FInternal)
    return;
  if (NotifyEvents() == neNoSync)
    DeliverException(aConnection.get(), aError, aE);
  else
    Notify(nkException, {aConnection, 0, OwnCopy(aE), {}, aError, {}});
}

// For exceptions that belong to no connection. DispatchException drops a report without one, so
// these go straight to delivery with a null connection, which the handler must expect.
void TmrvWSComponent_Base::DispatchStrayException(const std::string &aError,
                                                  std::exception_ptr aE) {
  if (IsDestroying())
    return;
  if (NotifyEvents() == neNoSync)
    DeliverException(nullptr, aError, aE);
  else
    Notify(nkException, {nullptr, 0, OwnCopy(aE), {}, aError, {}});
}

void TmrvWSComponent_Base::ReportError(const TmrvWSConnectionPtr &aConnection,
                                       const std::string &aError) {
  if (IsDestroying())
    return;
  // Reporting must not raise on the caller's thread: whatever the handler or the abort throws ends
  // here.
  try {
    if (OnError) {
      if (aConnection) {
        DispatchError(aConnection, aError);
        aConnection->AbortConnection();
      } else {
        DeliverError(nullptr, aError);
      }
    } else if (aConnection) {
      // With no handler there is nothing to tell, but the connection is still aborted.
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
        // There is no connection to abort here, only the report to make.
        DispatchStrayException(aError, aE);
      }
    } else if (aConnection) {
      aConnection->AbortConnection();
    }
  } catch (...) {
  }
}

void TmrvWSComponent_Base::SetQueueMessages(bool aValue) {
  // A change is ignored while held messages are being released. A handler that turned queueing on
  // again at that moment would send the messages back into the list being emptied.
  if (FQueueProcessing.load())
    return;
  // The flag is cleared before the release, because DeliverMessage and DeliverBinary put messages
  // back into the queue for as long as it is set.
  FQueueMessages.store(aValue);
  if (!aValue)
    ReleaseHeldMessages();
}

void TmrvWSComponent_Base::ReleaseHeldMessages() {
  FQueueProcessing.store(true);
  try {
    // Held texts all go out before held binaries, whatever order they arrived in.
    for (TmrvWSObjectList *list : {&FQueueMessage, &FQueueBinary}) {
      // The list stays locked while its handlers run, unlike in Drain.
      auto items = list->Locked();
      while (!items->empty()) {
        TmrvWSNotifyObject item = std::move(items->front());
        items->erase(items->begin());
        if (list == &FQueueMessage)
          DeliverMessage(item.Connection, item.Text);
        else
          DeliverBinary(item.Connection, TmrvMemoryStream{std::move(item.Stream)});
      }
    }
  } catch (...) {
    // The processing flag must fall on failure too, or SetQueueMessages would ignore every later
    // change.
    FQueueProcessing.store(false);
    throw;
  }
  FQueueProcessing.store(false);
}

void TmrvWSComponent_Base::ClearHeldMessages() {
  FQueueMessage.Clear();
  FQueueBinary.Clear();
}

// ==================================================================== TmrvWSComponent

TmrvWSComponent::TmrvWSComponent() = default;

TmrvWSComponent::~TmrvWSComponent() {
  // Done here already, while this class's members still exist; the base destructor runs only after
  // they are gone.
  KillHandOvers();
}

void TmrvWSComponent::RegisterAPI(TmrvComponent_Base *aObject) {
  auto *api = dynamic_cast<TmrvWSAPI_client *>(aObject);
  if (!api)
    throw TmrvWSException("Error API: " + (aObject ? aObject->ClassName() : std::string("nil")) +
                          " not supported.");
  (void)api;
}

void TmrvWSComponent::UnRegisterAPI(TmrvComponent_Base *aObject) {
  auto *api = dynamic_cast<TmrvWSAPI_client *>(aObject);
  if (!api)
    throw TmrvWSException("Error API: " + (aObject ? aObject->ClassName() : std::string("nil")) +
                          " not supported.");
  const auto self = std::this_thread::get_id();
  // Detached first (no new call reaches it), then every call in progress on another thread is
  // waited for: the API may be destroyed as soon as this returns. A call on this thread (a
  // handler that detaches its own API) is not waited for.
  auto othersDone = [&] {
    // True when no other thread is inside the API. With threads A and B listed, a detach on A
    // waits for B; with A listed twice it returns at once.
    return std::all_of(FAPIUsers.begin(), FAPIUsers.end(), [&](auto aId) { return aId == self; });
  };
  {
    std::lock_guard<std::mutex> lock(FAPILock);
    // If another API, or none, is attached, there is nothing to undo and the current one stays.
    if (FAPI != api)
      return;
    FAPI = nullptr;
    if (othersDone())
      return;
  }
  // A UI thread keeps serving hand-overs: a call into the API may be waiting for one.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread()) {
    sync->WaitPumping([&] {
      // The check takes the lock itself, so the threads being waited for can still get it to sign
      // off.
      std::lock_guard<std::mutex> lock(FAPILock);
      return othersDone();
    });
    return;
  }
  std::unique_lock<std::mutex> lock(FAPILock);
  // The condition is tested before sleeping, so a call that ended after the first lock was let go
  // is not missed.
  FAPIReleased.wait(lock, othersDone);
}

void TmrvWSComponent::AttachAPI(TmrvWSAPI_client *aAPI) {
  std::lock_guard<std::mutex> lock(FAPILock);
  FAPI = aAPI;
}

TmrvWSComponent::TAPIRef TmrvWSComponent::UseAPI() {
  std::lock_guard<std::mutex> lock(FAPILock);
  // The thread is listed under the same lock that reads FAPI. UnRegisterAPI therefore either sees
  // this user and waits, or has cleared FAPI before it could be taken.
  if (FAPI)
    FAPIUsers.push_back(std::this_thread::get_id());
  return TAPIRef(this, FAPI);
}

void TmrvWSComponent::ReleaseAPI() {
  {
    std::lock_guard<std::mutex> lock(FAPILock);
    // Removes one entry only. A thread that has entered the API twice through nested calls is
    // listed twice and counts as inside until both are released.
    auto it = std::find(FAPIUsers.begin(), FAPIUsers.end(), std::this_thread::get_id());
    if (it != FAPIUsers.end())
      FAPIUsers.erase(it);
  }
  // Two wake-ups for two kinds of waiter: the condition variable for ordinary threads, mrvSyncWake
  // for a UI thread waiting in WaitPumping.
  FAPIReleased.notify_all();
  mrvSyncWake();
}

// Routing: an attached API (not raw) takes the happening; a raw API sees texts first and the
// component's own events follow.
void TmrvWSComponent::DispatchConnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying())
    return;
  // The reference is held for the whole call, so the API cannot finish detaching on another thread
  // while it is in use.
  if (auto api = UseAPI()) {
    api->DispatchConnect(aConnection);
    if (!api->RawMessages)
      return;
  }
  TmrvWSComponent_Base::DispatchConnect(aConnection);
}

void TmrvWSComponent::DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI()) {
    api->DispatchDisconnect(aConnection);
    if (!api->RawMessages)
      return;
  }
  TmrvWSComponent_Base::DispatchDisconnect(aConnection);
}

void TmrvWSComponent::DispatchMessage(const TmrvWSConnectionPtr &aConnection,
                                      const std::string &aText) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI()) {
    if (!api->RawMessages) {
      api->DispatchMessage(aConnection, aText);
      return;
    }
    // In raw mode the API only looks at the text; the component's own OnMessage path still gets it
    // afterwards.
    api->DoRawMessage(aText);
  }
  TmrvWSComponent_Base::DispatchMessage(aConnection, aText);
}

void TmrvWSComponent::DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                                     const TmrvMemoryStream &aData) {
  if (IsDestroying())
    return;
  // A raw API is passed over for binary data; only texts are shown to it.
  if (auto api = UseAPI(); api && !api->RawMessages) {
    api->DispatchBinary(aConnection, aData);
    return;
  }
  TmrvWSComponent_Base::DispatchBinary(aConnection, aData);
}

void TmrvWSComponent::DispatchFragmented(const TmrvWSConnectionPtr &aConnection,
                                         const TmrvMemoryStream &aData, TOpcode aOpCode,
                                         bool aContinuation) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI(); api && !api->RawMessages) {
    api->DispatchFragmented(aConnection, aData, aOpCode, aContinuation);
    return;
  }
  TmrvWSComponent_Base::DispatchFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TmrvWSComponent::DispatchError(const TmrvWSConnectionPtr &aConnection,
                                    const std::string &aError) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI(); api && !api->RawMessages) {
    api->DispatchError(aConnection, aError);
    return;
  }
  TmrvWSComponent_Base::DispatchError(aConnection, aError);
}

void TmrvWSComponent::DispatchException(const TmrvWSConnectionPtr &aConnection,
                                        const std::string &aError, std::exception_ptr aE) {
  if (IsDestroying())
    return;
  if (auto api = UseAPI(); api && !api->RawMessages) {
    api->DispatchException(aConnection, aError, aE);
    return;
  }
  TmrvWSComponent_Base::DispatchException(aConnection, aError, aE);
}

void TmrvWSComponent::FlushQueuedWrites(const TmrvWSConnectionPtr &aConnection) {
  // On a connection that is not enabled the queues are left untouched, so their items wait for a
  // later flush.
  if (!aConnection || !aConnection->Enabled())
    return;
  // Level 0 is sent completely before level 1, and level 1 before level 2. TakeQueue empties a
  // level before its first item is sent, so what is queued meanwhile waits for another flush.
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
  // The lambda uses this function's locals by reference, which is sound only because the hand-over
  // waits.
  HandOver(
      [&] {
        std::lock_guard<TmrvCriticalSection> lock(FSyncHandshake);
        try {
          DeliverHandshake(aConnection, aHeaders);
        } catch (...) {
          // The handler may run on the UI thread. Its exception is caught there and raised again
          // below, on the thread that asked for the handshake.
          error = std::current_exception();
        }
      },
      true);
  if (error)
    std::rethrow_exception(error);
}

// ==================================================================== TmrvWSComponent_Client

TmrvWSComponent_Client::TmrvWSComponent_Client() {
  // Sets the release policy to match the initial mode; SetNotifyEvents keeps the two in step
  // afterwards.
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
    // One connection at most is kept back. When B is released after A, A is marked as freed and B
    // takes its place.
    if (FDelayedFreeConnection)
      FDelayedFreeConnection->FMarkedFreed.store(true);
    FDelayedFreeConnection = aConnection;
  } else {
    // In the queued modes the release comes after the handler, so the connection can be marked at
    // once.
    aConnection->FMarkedFreed.store(true);
  }
}

void TmrvWSComponent_Client::DeliverConnect(TmrvWSConnection *aConnection) {
  // The watchdog is dropped before the handler runs, and the count of attempts returns to zero
  // only once the handler has come back without an exception.
  DropWatchDog();
  TmrvWSComponent::DeliverConnect(aConnection);
  FWatchDogAttempts.store(0);
}
