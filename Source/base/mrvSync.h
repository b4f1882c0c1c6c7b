// Hand-over of a call to the UI thread: Post returns at once, Send runs it there and waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/// The UI-thread hand-over the library needs from its host program.
class ImrvSync {
public:
  virtual ~ImrvSync() = default;
  /// Queues aCall for the UI thread and returns at once.
  virtual void Post(std::function<void()> aCall) = 0;
  /// Runs aCall on the UI thread and waits until it has run (runs it at once on the UI thread).
  virtual void Send(std::function<void()> aCall) = 0;
  /// True when the calling thread is the UI thread.
  virtual bool IsUIThread() const = 0;
  /// Waits until aDone is true, at most aTimeoutMs milliseconds (-1: no bound), and returns
  /// aDone's last value. On the UI thread hand-overs keep running meanwhile, so a worker blocked
  /// in Send can finish while the UI thread waits for it. aDone is tested again after each
  /// hand-over and each Wake, never by the clock: whoever changes what it tests calls Wake.
  virtual bool WaitPumping(const std::function<bool()> &aDone, int aTimeoutMs = -1);
  /// Makes every WaitPumping in progress test its condition again. Any thread.
  virtual void Wake();

private:
  std::mutex FWaitLock;
  std::condition_variable FWaitChanged;
  uint64_t FWakes = 0; // under FWaitLock
};

/// Wakes the installed hand-over's waiters (nothing when none is installed).
void mrvSyncWake();

/// Installs the process-wide hand-over (nullptr removes it); the caller keeps ownership.
void mrvSetSync(ImrvSync *aSync);
/// The installed hand-over, or nullptr when none is installed.
ImrvSync *mrvGetSync();

/// A hand-over for programs without a GUI loop: calls queue up until the owning thread pumps them.
class TmrvSyncQueue : public ImrvSync {
public:
  /// The thread that constructs the queue is its UI thread.
  TmrvSyncQueue();
  ~TmrvSyncQueue() override;
  void Post(std::function<void()> aCall) override;
  void Send(std::function<void()> aCall) override;
  bool IsUIThread() const override;
  bool WaitPumping(const std::function<bool()> &aDone, int aTimeoutMs = -1) override;
  void Wake() override;
  /// Runs queued calls on the calling (UI) thread for up to aMs milliseconds (-1: no bound), or
  /// until aUntil is true; returns aUntil's last value (true when no predicate is given).
  /// aUntil is tested after each call that ran and after each Wake: a condition changed by
  /// another thread is seen at once only when that thread calls Wake.
  bool Pump(int aMs, const std::function<bool()> &aUntil = nullptr);
  /// Runs the calls queued now; returns how many ran.
  int ProcessPending();

private:
  struct TItem {
    std::function<void()> Call;
    bool *Done = nullptr;
    std::exception_ptr *Error = nullptr;
  };
  std::thread::id FOwner;
  std::mutex FLock;
  std::condition_variable FSignal;
  std::deque<TItem> FItems;
  uint64_t FPumpWakes = 0; // under FLock
  bool FClosed = false;
};
