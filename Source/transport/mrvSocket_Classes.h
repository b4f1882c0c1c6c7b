// Component and connection bases of the socket layer: locks, counters, notification mode.
#pragma once

#include "mrvTCP_Classes.h"
#include "mrvWebSocket_Classes_SyncObjs.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

/// Root of the library's components: version and the state queries.
class TmrvComponent_Base {
public:
  virtual ~TmrvComponent_Base() = default;
  std::string Version() const { return KmrvVersion; } // one version for the library
  // Components are never designed or loaded from a stored form here.
  virtual bool IsDesigning() const { return false; }
  virtual bool IsLoading() const { return false; }
  virtual bool IsDestroying() const { return FDestroying.load(); }
  /// The class name shown in messages (the demangled C++ type name unless overridden).
  virtual std::string ClassName() const;

protected:
  /// Set first thing in the destructor of the most derived class that owns threads.
  std::atomic<bool> FDestroying{false};
};

/// Main lock and the notification mode.
class TmrvSocketComponent_Base : public TmrvComponent_Base {
public:
  virtual void EnterCS() { FCS->Acquire(); }
  virtual void LeaveCS() { FCS->Release(); }
  virtual bool AssignedCS() const { return FCS != nullptr; }
  TwsNotifyEvent NotifyEvents() const { return FNotifyEvents.load(); }
  virtual void SetNotifyEvents(TwsNotifyEvent aValue) { FNotifyEvents.store(aValue); }

protected:
  std::unique_ptr<TmrvCriticalSection> FCS = std::make_unique<TmrvCriticalSection>();
  std::atomic<TwsNotifyEvent> FNotifyEvents{neAsynchronous};
};

using TmrvTCPComponent_Base = TmrvSocketComponent_Base;

/// The transports a connection object can carry.
enum TwsTransport { trpRFC6455, trpHixie76, trpTCP, trpRFC8441 };

/// Base of every connection: write lock, further locks, byte counters, the disconnected mark.
class TmrvSocketConnection {
public:
  virtual ~TmrvSocketConnection() = default;
  bool Disconnected() const { return FDisconnected.load(std::memory_order_acquire); }
  /// Marks the connection disconnected; the first time also calls DoFirstDisconnected.
  void SetDisconnected() {
    if (!FDisconnected.exchange(true))
      DoFirstDisconnected();
  }
  TwsTransport Transport() const { return FTransport; }
  void SetTransport(TwsTransport aValue) { FTransport = aValue; }
  uint64_t RecBytes() const { return FRecBytes.load(); }
  uint64_t SendBytes() const { return FSendBytes.load(); }

  TmrvCriticalSection FCS;                // frame writes
  TmrvCriticalSection FSubscriptionsLock; // the subscription list

protected:
  virtual void DoFirstDisconnected() {}
  std::atomic<bool> FDisconnected{false};
  TwsTransport FTransport = trpRFC6455;
  std::atomic<uint64_t> FRecBytes{0};
  std::atomic<uint64_t> FSendBytes{0};
};

/// Adds what the event dispatch reads from a connection: the last texts and the marks.
class TmrvTCPConnection : public TmrvSocketConnection {
public:
  /// Text of the last message received; read by other threads while the reader writes it.
  std::string MsgReceived() const {
    std::lock_guard<std::mutex> lock(FMsgLock);
    return FMsgReceived;
  }
  void SetMsgReceived(const std::string &aText) {
    {
      // Copied into the buffer of the last text: a ticker-sized message needs no allocation,
      // and the lock is held only for that short copy.
      std::lock_guard<std::mutex> lock(FMsgLock);
      FMsgReceived.assign(aText);
    }
    FMsgArrived.notify_all();
  }
  /// Waits up to aTimeout ms for a message text (after it was emptied); empty on time-out.
  std::string WaitMsgReceived(int32_t aTimeout) {
    std::unique_lock<std::mutex> lock(FMsgLock);
    FMsgArrived.wait_for(lock, std::chrono::milliseconds(aTimeout),
                         [this] { return !FMsgReceived.empty(); });
    return FMsgReceived;
  }
  bool MsgReceivedEmpty() const {
    std::lock_guard<std::mutex> lock(FMsgLock);
    return FMsgReceived.empty();
  }
  bool FInternal = false;
  bool FNotifyConnection = true;
  bool FNotifyDisconnection = true;
  std::atomic<bool> FMarkedFreed{false};
  /// Closes without ceremony after a report; nothing at this level.
  virtual void AbortConnection() {}

private:
  mutable std::mutex FMsgLock;
  std::condition_variable FMsgArrived;
  std::string FMsgReceived;
};
