/*
 * Runs a worker that repeats its virtual Run until a terminate flag is set, and builds a timer on
 * top of it. Start launches Body, Terminate sets the flag and wakes a sleeper, and WaitFor joins.
 * The end mark and the request to self-free are exchanged under FLock, so either the freeing
 * caller or the thread itself deletes the object, not both. A timer counts down one interval per
 * Run, then fires directly or through the UI hand-over.
 */
#include "mrvWebSocket_Classes_SyncObjs.h"

#include "mrvSync.h"

#include <chrono>

TmrvIdThread::TmrvIdThread(std::string aDebugName) : FDebugName(std::move(aDebugName)) {}

TmrvIdThread::~TmrvIdThread() {
  // Owners free threads through FreeThread; this only guards against a forgotten join.
  if (FThread.joinable()) {
    Terminate();
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TmrvIdThread::Start() {
  if (FStarted)
    return;
  FStarted = true;
  // The new thread's first step takes this lock, so it cannot reach Run before FThread and its id
  // are stored.
  std::lock_guard<std::mutex> lock(FLock);
  FThread = std::thread([this] { Body(); });
  FThreadId = FThread.get_id();
}

void TmrvIdThread::Body() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FThreadId = std::this_thread::get_id();
  }
  while (!FTerminated.load()) {
    try {
      Run();
    } catch (...) {
      // An exception that escapes Run ends the loop for good instead of reaching std::terminate.
      FTerminated.store(true);
    }
  }
  bool selfFree;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnded.store(true);
    selfFree = FFreeOnTerminate;
  }
  if (selfFree)
    delete this;
}

void TmrvIdThread::Terminate() {
  {
    // Setting the flag under the lock keeps a sleeper from missing the wake between its check and
    // its wait.
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated.store(true);
  }
  FWake.notify_all();
}

bool TmrvIdThread::SleepFor(int aMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return !FWake.wait_for(lock, std::chrono::milliseconds(aMs),
                         [this] { return FTerminated.load(); });
}

bool TmrvIdThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FThreadId == std::this_thread::get_id();
}

void TmrvIdThread::WaitFor() {
  if (!FStarted || IsCurrentThread())
    return;
  // A UI thread that waits keeps serving hand-overs, so a worker blocked in Send can end.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread())
    sync->WaitPumping([this] { return FEnded.load(); });
  // Several threads may wait for the same thread: one joins, the others wait for that join.
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (FThread.joinable())
    FThread.join();
}

void TmrvIdThread::DoFree() {
  if (!FStarted) {
    delete this;
    return;
  }
  if (!IsCurrentThread() && !IsExecuting.load()) {
    Terminate();
    WaitFor();
    delete this;
    return;
  }
  // Called from the thread's own handler: it frees itself once its loop ends.
  std::unique_lock<std::mutex> lock(FLock);
  FTerminated.store(true);
  // Body has already read FFreeOnTerminate as false, so the deletion falls to this caller.
  if (FEnded.load()) {
    lock.unlock();
    WaitFor();
    delete this;
    return;
  }
  FFreeOnTerminate = true;
  FThread.detach();
  lock.unlock();
  FWake.notify_all();
}

TmrvTimer::~TmrvTimer() {
  // Waits for a posted handler in progress on another thread; calls delivered later find Alive
  // false and do nothing.
  FGuard->Kill();
  Terminate();
  WaitFor();
}

void TmrvTimer::SetEnabled(bool aValue) {
  if (aValue) {
    if (FEnabled.load() || Terminated())
      return;
    FEnabled.store(true);
    Start();
  } else {
    FEnabled.store(false);
    Terminate();
  }
}

void TmrvTimer::Run() {
  int interval = Interval.load();
  for (;;) {
    if (interval <= 0) {
      switch (NotifyEvents.load()) {
      case neNoSync:
        Fire();
        break;
      case neAsynchronous:
      case neSynchronous: {
        ImrvSync *sync = mrvGetSync();
        if (!sync) {
          Fire();
          break;
        }
        // The copy outlives the timer, so a late call can still lock it before touching this.
        auto guard = FGuard;
        auto call = [guard, this] {
          std::lock_guard<std::recursive_mutex> lock(guard->Lock);
          if (guard->Alive && !Terminated())
            Fire();
        };
        if (NotifyEvents.load() == neAsynchronous)
          sync->Post(call);
        else
          sync->Send(call);
        break;
      }
      }
      return;
    }
    if (!SleepFor(100))
      return;
    // An interval of 250 goes to 150, 50 and -50, so it fires after about 300 ms.
    interval -= 100;
  }
}

void TmrvTimer::Fire() {
  if (!OnTimer)
    return;
  IsExecuting.store(true);
  try {
    OnTimer(this);
  } catch (const std::exception &e) {
    IsExecuting.store(false);
    if (OnException)
      OnException(this, e);
    return;
  } catch (...) {
    IsExecuting.store(false);
    return;
  }
  IsExecuting.store(false);
}
