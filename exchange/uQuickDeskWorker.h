// A worker thread that runs the bar's exchange requests one after another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/// Runs posted jobs in order on one thread of its own, started with the first job. Any thread
/// may post; `Close` and destruction belong to the owner's thread. A job must not raise.
class TmrvOrderWorker {
public:
  TmrvOrderWorker() = default;
  /// Closes, then joins the thread: a job running then is waited for (each request is bounded
  /// by its own time-out); jobs not yet started are dropped.
  ~TmrvOrderWorker();
  TmrvOrderWorker(const TmrvOrderWorker &) = delete;
  TmrvOrderWorker &operator=(const TmrvOrderWorker &) = delete;

  /// Queues a job; false (and nothing queued) once closed.
  bool Post(std::function<void()> aJob);
  /// Takes no more jobs and drops those not started. True when no job is running.
  bool Close();
  bool Closed() const;
  /// Waits until no job runs or is queued, at most `aTimeout`; true when idle.
  bool WaitIdle(std::chrono::milliseconds aTimeout);

private:
  void Run();

  mutable std::mutex FLock;
  std::condition_variable FWake, FIdle;
  std::deque<std::function<void()>> FJobs;
  bool FClosed = false, FRunning = false;
  std::thread FThread;
};
