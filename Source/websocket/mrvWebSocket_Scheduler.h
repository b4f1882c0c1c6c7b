// The one thread that keeps a client's time: heartbeat, heartbeat time-out, watchdog and
// delayed activations.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

/// A deadline per job, served by one thread of its own that is started on the first Arm and
/// ended by Stop or the destructor.
///
/// Threads: Arm, Disarm and Armed may be called from any thread, also from a job while it runs.
/// Jobs run on the scheduler's thread, one at a time, without its lock held. Stop (and the
/// destructor) must not be called from a job; a job that is running is waited for.
class TmrvWSScheduler {
public:
  enum TJob {
    sjHeartBeat,
    sjHeartBeatTimeout,
    sjWatchDog,
    sjReconnect, // the activation a watchdog tick asked for
    sjActivate,
    sjDeactivate,
    sjCount
  };
  using TClock = std::chrono::steady_clock;

  explicit TmrvWSScheduler(std::function<void(TJob)> aRun) : FRun(std::move(aRun)) {}
  ~TmrvWSScheduler() { Stop(); }
  TmrvWSScheduler(const TmrvWSScheduler &) = delete;
  TmrvWSScheduler &operator=(const TmrvWSScheduler &) = delete;

  /// Runs aJob after aDelay, then every aRepeat while aRepeat is positive; replaces an earlier
  /// arming of the same job.
  void Arm(TJob aJob, std::chrono::milliseconds aDelay,
           std::chrono::milliseconds aRepeat = std::chrono::milliseconds(0));
  /// Arms aJob only when it is not armed already; true when this call armed it.
  bool ArmOnce(TJob aJob, std::chrono::milliseconds aDelay,
               std::chrono::milliseconds aRepeat = std::chrono::milliseconds(0));
  void Disarm(TJob aJob);
  bool Armed(TJob aJob);
  /// Disarms everything and ends the thread; after this, Arm does nothing.
  void Stop();
  bool IsCurrentThread() const {
    std::lock_guard<std::mutex> lock(FLock);
    return std::this_thread::get_id() == FThreadId;
  }

private:
  struct TEntry {
    bool Armed = false;
    TClock::time_point Due;
    std::chrono::milliseconds Repeat{0};
  };
  void Body();

  std::function<void(TJob)> FRun;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::array<TEntry, sjCount> FJobs{};
  bool FStopped = false;
  std::atomic<bool> FEnded{false};
  std::thread FThread;
  std::thread::id FThreadId;
};
