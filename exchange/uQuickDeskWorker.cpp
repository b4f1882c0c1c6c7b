/*
 * Queues jobs under one lock for a thread that sleeps until a job or the close wakes it.
 */
#include "uQuickDeskWorker.h"

TmrvOrderWorker::~TmrvOrderWorker() {
  Close();
  // Without a single accepted job there is no thread, and join would throw.
  if (FThread.joinable())
    FThread.join();
}

bool TmrvOrderWorker::Post(std::function<void()> aJob) {
  std::lock_guard lock(FLock);
  if (FClosed)
    return false;
  FJobs.push_back(std::move(aJob));
  if (!FThread.joinable())
    FThread = std::thread([this] { Run(); });
  FWake.notify_one();
  return true;
}

bool TmrvOrderWorker::Close() {
  std::lock_guard lock(FLock);
  FClosed = true;
  FWake.notify_one();
  return !FRunning && FJobs.empty();
}

bool TmrvOrderWorker::Closed() const {
  std::lock_guard lock(FLock);
  return FClosed;
}

void TmrvOrderWorker::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FClosed || !FJobs.empty(); });
    if (FJobs.empty())
      return; // closed, and every job taken has run
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    // The job has left the queue, so only this flag keeps Close from returning true.
    FRunning = true;
    // Post and Close need not wait while a job runs.
    lock.unlock();
    job();
    lock.lock();
    FRunning = false;
  }
}
