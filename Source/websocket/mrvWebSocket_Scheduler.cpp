#include "mrvWebSocket_Scheduler.h"

#include "mrvSync.h"

void TmrvWSScheduler::Arm(TJob aJob, std::chrono::milliseconds aDelay,
                          std::chrono::milliseconds aRepeat) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopped)
      return;
    FJobs[aJob] = {true, TClock::now() + aDelay, aRepeat};
    if (!FThread.joinable()) {
      FThread = std::thread([this] { Body(); });
      FThreadId = FThread.get_id();
    }
  }
  FWake.notify_all();
}

bool TmrvWSScheduler::ArmOnce(TJob aJob, std::chrono::milliseconds aDelay,
                              std::chrono::milliseconds aRepeat) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FJobs[aJob].Armed)
      return false;
  }
  Arm(aJob, aDelay, aRepeat);
  return true;
}

void TmrvWSScheduler::Disarm(TJob aJob) {
  std::lock_guard<std::mutex> lock(FLock);
  FJobs[aJob].Armed = false;
}

bool TmrvWSScheduler::Armed(TJob aJob) {
  std::lock_guard<std::mutex> lock(FLock);
  return FJobs[aJob].Armed;
}

void TmrvWSScheduler::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    for (auto &job : FJobs)
      job.Armed = false;
    thread.swap(FThread);
  }
  FWake.notify_all();
  if (!thread.joinable())
    return;
  // A job may be waiting for the UI thread (a waited hand-over): keep serving it meanwhile.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread())
    sync->WaitPumping([this] { return FEnded.load(); });
  thread.join();
}

void TmrvWSScheduler::Body() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStopped) {
    int next = -1;
    for (int i = 0; i < sjCount; ++i)
      if (FJobs[i].Armed && (next < 0 || FJobs[i].Due < FJobs[next].Due))
        next = i;
    if (next < 0) {
      FWake.wait(lock);
      continue;
    }
    if (TClock::now() < FJobs[next].Due) {
      FWake.wait_until(lock, FJobs[next].Due);
      continue; // re-evaluated: a job may have been armed, moved or disarmed meanwhile
    }
    TEntry &entry = FJobs[next];
    if (entry.Repeat.count() > 0)
      entry.Due = TClock::now() + entry.Repeat; // a late run does not bunch up the next ones
    else
      entry.Armed = false;
    lock.unlock();
    FRun(TJob(next));
    lock.lock();
  }
  FEnded.store(true);
  lock.unlock();
  mrvSyncWake(); // a UI thread in Stop waits pumping
}
