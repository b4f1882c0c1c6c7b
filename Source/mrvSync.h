// Hand-over of a call to the UI thread: Post returns at once, Send runs it there and waits.
#pragma once

#include <condition_variable>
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
  /// Waits until aDone is true; on the UI thread hand-overs keep running meanwhile, so a worker
  /// blocked in Send can finish while the UI thread waits for it.
  virtual void WaitPumping(const std::function<bool()> &aDone);
};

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
  void WaitPumping(const std::function<bool()> &aDone) override;
  /// Runs queued calls on the calling (UI) thread for up to aMs milliseconds, or until aUntil is
  /// true; returns aUntil's last value (true when no predicate is given and the time ran out).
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
  bool FClosed = false;
};
