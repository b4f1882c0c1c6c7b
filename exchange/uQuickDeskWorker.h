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
  /// Closes, then joins the thread once every job taken has run: an order accepted before the
  /// close is carried out, never dropped unseen (each request is bounded by its own time-out).
  ~TmrvOrderWorker();
  TmrvOrderWorker(const TmrvOrderWorker &) = delete;
  TmrvOrderWorker &operator=(const TmrvOrderWorker &) = delete;

  /// Queues a job; false (and nothing queued) once closed.
  bool Post(std::function<void()> aJob);
  /// Takes no more jobs; those taken still run. True when none is running or waiting.
  bool Close();
  bool Closed() const;

private:
  void Run();

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  bool FClosed = false, FRunning = false;
  std::thread FThread;
};
