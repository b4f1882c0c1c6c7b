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
  /// Counts received bytes; the reader thread alone writes the counter, so no locked add.
  void AddRecBytes(uint64_t aCount) {
    FRecBytes.store(FRecBytes.load(std::memory_order_relaxed) + aCount, std::memory_order_relaxed);
  }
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
  /// The reader publishes it once per read batch; on the reader thread itself it is up to date
  /// at every message.
  std::string MsgReceived() const {
    if (tReading == this)
      PublishMsgReceived();
    std::lock_guard<std::mutex> lock(FMsgLock);
    return FMsgReceived;
  }
  void SetMsgReceived(const std::string &aText) {
    {
      std::lock_guard<std::mutex> lock(FMsgLock);
      FMsgReceived.assign(aText);
      // A text the reader holds from before this call is older than it: never published.
      FMsgGeneration.fetch_add(1, std::memory_order_release);
    }
    FMsgArrived.notify_all();
  }
  /// Waits up to aTimeout ms for a message text (after it was emptied); empty on time-out.
  std::string WaitMsgReceived(int32_t aTimeout) {
    std::unique_lock<std::mutex> lock(FMsgLock);
    ++FMsgWaiters;
    FMsgArrived.wait_for(lock, std::chrono::milliseconds(aTimeout),
                         [this] { return !FMsgReceived.empty(); });
    --FMsgWaiters;
    return FMsgReceived;
  }
  bool MsgReceivedEmpty() const {
    std::lock_guard<std::mutex> lock(FMsgLock);
    return FMsgReceived.empty();
  }

  // --- the reader thread only ---
  /// Takes a complete message's text as the last one received, by swapping buffers: no copy,
  /// no lock. aText gets an old buffer back (its content is unspecified). Returns the text now
  /// kept, which stays valid until the next call of this function or of PublishMsgReceived.
  const std::string &KeepMsgReceived(std::string &aText) {
    FMsgPending.swap(aText);
    FMsgPendingGeneration = FMsgGeneration.load(std::memory_order_acquire);
    FMsgIsPending = true;
    return FMsgPending;
  }
  /// Makes the text kept last visible to other threads and wakes a waiter: at the end of each
  /// read batch.
  void PublishMsgReceived() const {
    if (!FMsgIsPending)
      return;
    FMsgIsPending = false;
    bool wake;
    {
      std::lock_guard<std::mutex> lock(FMsgLock);
      if (FMsgPendingGeneration != FMsgGeneration.load(std::memory_order_relaxed))
        return;
      // Copied while the reader is inside a message (its handler may hold the text), else
      // swapped.
      if (tReading == this)
        FMsgReceived.assign(FMsgPending);
      else
        FMsgReceived.swap(FMsgPending);
      wake = FMsgWaiters > 0;
    }
    if (wake)
      FMsgArrived.notify_all();
  }
  /// Marks the calling thread as this connection's reader while it lives.
  class TReading {
  public:
    explicit TReading(const TmrvTCPConnection *aConnection) : FPrevious(tReading) {
      tReading = aConnection;
    }
    ~TReading() { tReading = FPrevious; }
    TReading(const TReading &) = delete;
    TReading &operator=(const TReading &) = delete;

  private:
    const TmrvTCPConnection *FPrevious;
  };

  bool FInternal = false;
  bool FNotifyConnection = true;
  bool FNotifyDisconnection = true;
  std::atomic<bool> FMarkedFreed{false};
  /// Closes without ceremony after a report; nothing at this level.
  virtual void AbortConnection() {}

private:
  static inline thread_local const TmrvTCPConnection *tReading = nullptr;
  mutable std::mutex FMsgLock;
  mutable std::condition_variable FMsgArrived;
  mutable std::string FMsgReceived;
  int FMsgWaiters = 0; // under FMsgLock
  std::atomic<uint64_t> FMsgGeneration{0};
  // The reader's own: the last text not yet published, and the generation it was kept in.
  mutable std::string FMsgPending;
  mutable bool FMsgIsPending = false;
  uint64_t FMsgPendingGeneration = 0;
};
