// Locks, locked lists, looping threads and timers shared by the WebSocket components.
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

/// A thread that repeats Run until it is terminated.
class TmrvIdThread {
public:
  explicit TmrvIdThread(std::string aDebugName);
  virtual ~TmrvIdThread();
  TmrvIdThread(const TmrvIdThread &) = delete;
  TmrvIdThread &operator=(const TmrvIdThread &) = delete;

  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted; }
  bool Ended() const { return FEnded.load(); }
  /// Waits until the thread has ended; never called on the thread itself.
  void WaitFor();
  bool IsCurrentThread() const;
  const std::string &DebugName() const { return FDebugName; }
  /// True while the thread is inside a handler it calls.
  std::atomic<bool> IsExecuting{false};

  /// Frees a thread: terminates and joins it, or, when called on the thread itself or while its
  /// handler runs, lets it free itself when it ends. aThread is empty afterwards.
  template <class T> static void FreeThread(std::unique_ptr<T> &aThread) {
    TmrvIdThread *t = aThread.release();
    if (t)
      t->DoFree();
  }

protected:
  virtual void Run() = 0;
  /// Sleeps up to aMs milliseconds; returns early (false) when the thread is terminated.
  bool SleepFor(int aMs);

private:
  void Body();
  void DoFree();
  std::string FDebugName;
  std::thread FThread;
  std::thread::id FThreadId;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FEnded{false};
  bool FFreeOnTerminate = false;
  mutable std::mutex FLock;
  std::mutex FJoinLock;
  std::condition_variable FWake;
};

/// A periodic timer on a thread of its own, counting in 100 ms steps.
class TmrvTimer : public TmrvIdThread {
public:
  explicit TmrvTimer(std::string aDebugName = "Timer") : TmrvIdThread(std::move(aDebugName)) {}
  ~TmrvTimer() override;
  bool Enabled() const { return FEnabled.load(); }
  /// Enabling starts the thread; disabling terminates it for good (a new timer is made then).
  void SetEnabled(bool aValue);
  std::atomic<int32_t> Interval{60000};
  std::atomic<TwsNotifyEvent> NotifyEvents{neNoSync};
  std::function<void(TmrvTimer *, const std::exception &)> OnException;
  std::function<void(TmrvTimer *)> OnTimer;

protected:
  void Run() override;

private:
  void Fire();
  std::atomic<bool> FEnabled{false};
  std::shared_ptr<TmrvLifeGuard> FGuard = std::make_shared<TmrvLifeGuard>();
};
