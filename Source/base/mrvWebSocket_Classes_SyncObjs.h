// Locks, locked lists and the looping thread shared by every layer of the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// On which thread a component's handlers run.
enum TwsNotifyEvent { neNoSync, neAsynchronous, neSynchronous };

/// A re-entrant lock; the owning thread may acquire it again.
class TmrvCriticalSection {
public:
  void Acquire() { FLock.lock(); }
  void Release() { FLock.unlock(); }
  bool TryAcquire() { return FLock.try_lock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  // BasicLockable, so std::lock_guard works on it.
  void lock() { FLock.lock(); }
  void unlock() { FLock.unlock(); }

private:
  std::recursive_mutex FLock;
};

/// A list guarded by its own re-entrant lock.
template <class T> class TmrvThreadList {
public:
  /// The list, locked for as long as the view lives.
  class TLocked {
  public:
    explicit TLocked(TmrvThreadList &aList) : FLock(aList.FCS), FList(aList.FList) {}
    std::vector<T> *operator->() { return &FList; }
    std::vector<T> &operator*() { return FList; }

  private:
    std::unique_lock<TmrvCriticalSection> FLock;
    std::vector<T> &FList;
  };
  TLocked Locked() { return TLocked(*this); }
  /// Locks the list until UnlockList; prefer Locked(), which cannot forget the unlock.
  std::vector<T> &LockList() {
    FCS.Acquire();
    return FList;
  }
  void UnlockList() { FCS.Release(); }
  void Add(T aItem) {
    std::lock_guard<TmrvCriticalSection> lock(FCS);
    FList.push_back(std::move(aItem));
  }
  void Clear() {
    std::lock_guard<TmrvCriticalSection> lock(FCS);
    FList.clear();
  }
  size_t Count() {
    std::lock_guard<TmrvCriticalSection> lock(FCS);
    return FList.size();
  }
  TmrvCriticalSection &Lock() { return FCS; }

private:
  TmrvCriticalSection FCS;
  std::vector<T> FList;
};

/// Kept alive by posted UI-thread calls: a call runs only while its component still exists.
struct TmrvLifeGuard {
  std::recursive_mutex Lock;
  bool Alive = true;
  void Kill() {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    Alive = false;
  }
};

/// A thread that repeats Run until it is terminated, owned by its creator.
///
/// Threads: Start, Terminate, WaitFor and the queries may be called from any thread; Run runs on
/// the thread itself. The owner ends it with Terminate and WaitFor (or by destroying it, which
/// does both) from another thread: the object is never destroyed on its own thread, and only one
/// thread joins it (WaitFor from several threads at once is serialised).
class TmrvIdThread {
public:
  explicit TmrvIdThread(std::string aDebugName);
  virtual ~TmrvIdThread();
  TmrvIdThread(const TmrvIdThread &) = delete;
  TmrvIdThread &operator=(const TmrvIdThread &) = delete;

  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStarted;
  }
  bool Ended() const { return FEnded.load(); }
  /// Waits until the thread has ended; does nothing on the thread itself.
  void WaitFor();
  bool IsCurrentThread() const;
  const std::string &DebugName() const { return FDebugName; }

protected:
  virtual void Run() = 0;
  /// Called by Terminate, on the terminating thread, once the flag is set: a thread that blocks
  /// somewhere other than SleepFor wakes itself here.
  virtual void Terminating() {}
  /// Sleeps up to aMs milliseconds (-1: until terminated); returns early (false) when the thread
  /// is terminated.
  bool SleepFor(int aMs);

private:
  void Body();
  std::string FDebugName;
  std::thread FThread;
  std::thread::id FThreadId;
  bool FStarted = false; // under FLock, as FThreadId
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FEnded{false};
  mutable std::mutex FLock;
  std::mutex FJoinLock;
  std::condition_variable FWake;
};
