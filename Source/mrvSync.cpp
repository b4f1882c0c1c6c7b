/*
 * Passes calls from worker threads to the thread that built the queue. Post and Send append to one
 * locked deque, and Pump or ProcessPending on the owning thread runs what has gathered there.
 * Senders and the pumping thread share one condition variable, so a signal has to wake all of
 * them.
 */
#include "mrvSync.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<ImrvSync *> GSync{nullptr};
}

void mrvSetSync(ImrvSync *aSync) {
  GSync.store(aSync);
}
ImrvSync *mrvGetSync() {
  return GSync.load();
}

void ImrvSync::WaitPumping(const std::function<bool()> &aDone) {
  while (!aDone())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TmrvSyncQueue::WaitPumping(const std::function<bool()> &aDone) {
  if (!IsUIThread()) {
    ImrvSync::WaitPumping(aDone);
    return;
  }
  while (!aDone())
    Pump(1, aDone);
}

TmrvSyncQueue::TmrvSyncQueue() : FOwner(std::this_thread::get_id()) {}

TmrvSyncQueue::~TmrvSyncQueue() {
  // A sender still waiting must not wait for ever on a queue that is going away.
  std::lock_guard<std::mutex> lock(FLock);
  FClosed = true;
  for (auto &item : FItems)
    if (item.Done)
      *item.Done = true;
  FItems.clear();
  FSignal.notify_all();
}

bool TmrvSyncQueue::IsUIThread() const {
  return std::this_thread::get_id() == FOwner;
}

void TmrvSyncQueue::Post(std::function<void()> aCall) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FClosed)
    return;
  FItems.push_back({std::move(aCall), nullptr, nullptr});
  FSignal.notify_all();
}

void TmrvSyncQueue::Send(std::function<void()> aCall) {
  if (IsUIThread()) {
    aCall();
    return;
  }
  bool done = false;
  std::exception_ptr error;
  std::unique_lock<std::mutex> lock(FLock);
  if (FClosed)
    return;
  // done and error live on this stack frame, which the wait below keeps in place until Done is set
  // under the lock.
  FItems.push_back({std::move(aCall), &done, &error});
  FSignal.notify_all();
  FSignal.wait(lock, [&] { return done; });
  if (error)
    std::rethrow_exception(error);
}

int TmrvSyncQueue::ProcessPending() {
  std::deque<TItem> items;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Swapping the deque out lets the calls run unlocked, so they may Post; what they queue waits
    // for the next pass.
    items.swap(FItems);
  }
  int count = 0;
  for (auto &item : items) {
    std::exception_ptr error;
    try {
      item.Call();
    } catch (...) {
      error = std::current_exception();
    }
    ++count;
    std::lock_guard<std::mutex> lock(FLock);
    if (item.Done) {
      // The error is stored before Done, since the sender may return once it sees Done.
      if (item.Error)
        *item.Error = error;
      *item.Done = true;
      FSignal.notify_all();
    }
    // A posted call that raised is dropped, as an unhandled exception on a UI loop would be.
  }
  return count;
}

bool TmrvSyncQueue::Pump(int aMs, const std::function<bool()> &aUntil) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (;;) {
    ProcessPending();
    if (aUntil && aUntil())
      return true;
    std::unique_lock<std::mutex> lock(FLock);
    if (std::chrono::steady_clock::now() >= deadline)
      return !aUntil;
    // The 5 ms cap gets aUntil tested again even when nobody signals: with 100 ms left the wait is
    // 5 ms, with 2 ms left it is 2.
    FSignal.wait_until(
        lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
        [&] { return !FItems.empty(); });
  }
}
