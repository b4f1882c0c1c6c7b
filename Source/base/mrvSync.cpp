#include "mrvSync.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<ImrvSync *> GSync{nullptr};

using TClock = std::chrono::steady_clock;

TClock::time_point DeadlineOf(int aTimeoutMs) {
  return aTimeoutMs < 0 ? TClock::time_point::max()
                        : TClock::now() + std::chrono::milliseconds(aTimeoutMs);
}
} // namespace

void mrvSetSync(ImrvSync *aSync) {
  GSync.store(aSync);
}
ImrvSync *mrvGetSync() {
  return GSync.load();
}
void mrvSyncWake() {
  if (ImrvSync *sync = GSync.load())
    sync->Wake();
}

bool ImrvSync::WaitPumping(const std::function<bool()> &aDone, int aTimeoutMs) {
  const auto deadline = DeadlineOf(aTimeoutMs);
  std::unique_lock<std::mutex> lock(FWaitLock);
  // aDone is tested under FWaitLock and Wake takes it: a change made between the test and the
  // wait still wakes this waiter.
  while (!aDone()) {
    if (deadline == TClock::time_point::max())
      FWaitChanged.wait(lock);
    else if (FWaitChanged.wait_until(lock, deadline) == std::cv_status::timeout)
      return aDone();
  }
  return true;
}

void ImrvSync::Wake() {
  {
    std::lock_guard<std::mutex> lock(FWaitLock);
    ++FWakes;
  }
  FWaitChanged.notify_all();
}

bool TmrvSyncQueue::WaitPumping(const std::function<bool()> &aDone, int aTimeoutMs) {
  if (!IsUIThread())
    return ImrvSync::WaitPumping(aDone, aTimeoutMs);
  return Pump(aTimeoutMs, aDone);
}

void TmrvSyncQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FPumpWakes;
  }
  FSignal.notify_all();
  // Other threads wait through the base.
  ImrvSync::Wake();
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
  const auto deadline = DeadlineOf(aMs);
  for (;;) {
    uint64_t wakes;
    {
      std::lock_guard<std::mutex> lock(FLock);
      wakes = FPumpWakes;
    }
    ProcessPending();
    if (aUntil && aUntil())
      return true;
    // Sleeps until a call is queued, a Wake (aUntil may have changed) or the deadline; a Wake
    // since the count was taken above ends the wait at once.
    std::unique_lock<std::mutex> lock(FLock);
    auto woken = [&] { return !FItems.empty() || FPumpWakes != wakes; };
    if (deadline == TClock::time_point::max())
      FSignal.wait(lock, woken);
    else if (!FSignal.wait_until(lock, deadline, woken))
      break;
  }
  if (!aUntil)
    return true;
  ProcessPending();
  return aUntil();
}
