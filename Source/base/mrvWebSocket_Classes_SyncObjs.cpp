#include "mrvWebSocket_Classes_SyncObjs.h"

#include "mrvSync.h"

#include <chrono>

TmrvIdThread::TmrvIdThread(std::string aDebugName) : FDebugName(std::move(aDebugName)) {}

TmrvIdThread::~TmrvIdThread() {
  // A derived class's Run may still be running: owners end the thread before its parts go (see
  // TmrvIdTCPClient::StopReader); this only ends one that was left running.
  Terminate();
  WaitFor();
}

void TmrvIdThread::Start() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FStarted)
    return;
  FStarted = true;
  FThread = std::thread([this] { Body(); });
  FThreadId = FThread.get_id();
}

void TmrvIdThread::Body() {
  while (!FTerminated.load()) {
    try {
      Run();
    } catch (...) {
      FTerminated.store(true);
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnded.store(true);
  }
  mrvSyncWake(); // a UI thread in WaitFor waits pumping
}

void TmrvIdThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated.store(true);
  }
  FWake.notify_all();
  Terminating();
}

bool TmrvIdThread::SleepFor(int aMs) {
  std::unique_lock<std::mutex> lock(FLock);
  auto terminated = [this] { return FTerminated.load(); };
  if (aMs < 0) {
    FWake.wait(lock, terminated);
    return false;
  }
  return !FWake.wait_for(lock, std::chrono::milliseconds(aMs), terminated);
}

bool TmrvIdThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FThreadId == std::this_thread::get_id();
}

void TmrvIdThread::WaitFor() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FStarted || FThreadId == std::this_thread::get_id())
      return;
  }
  // A UI thread that waits keeps serving hand-overs, so a worker blocked in Send can end.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread())
    sync->WaitPumping([this] { return FEnded.load(); });
  // Several threads may wait for the same thread: one joins, the others wait for that join.
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (FThread.joinable())
    FThread.join();
}
