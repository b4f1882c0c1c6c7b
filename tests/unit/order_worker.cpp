// The bar's worker thread: jobs in order off the caller's thread, nothing taken after closing,
// and every job taken before it carried out before the worker goes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "uQuickDeskWorker.h"

TEST(OrderWorker, RunsJobsInOrderOnItsOwnThread) {
  std::mutex lock;
  std::condition_variable done;
  std::vector<int> order;
  std::thread::id ran;
  {
    TmrvOrderWorker worker;
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(worker.Post([&, i] {
        std::lock_guard guard(lock);
        order.push_back(i);
        ran = std::this_thread::get_id();
        done.notify_all();
      }));
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return order.size() == 5; }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ran, std::this_thread::get_id());
}

TEST(OrderWorker, AfterCloseNothingIsTakenButWhatWasTakenRuns) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> ran{0};
  {
    TmrvOrderWorker worker;
    // The first job holds the worker until the gate opens: the second waits in the queue.
    ASSERT_TRUE(worker.Post([&] {
      std::unique_lock guard(gate);
      opened.wait(guard, [&] { return open; });
      ++ran;
    }));
    ASSERT_TRUE(worker.Post([&] { ++ran; }));
    EXPECT_FALSE(worker.Close()) << "a job is still out";
    EXPECT_TRUE(worker.Closed());
    EXPECT_FALSE(worker.Post([&] { ran += 100; }));
    {
      std::lock_guard guard(gate);
      open = true;
    }
    opened.notify_all();
  } // joins after both taken jobs ran
  EXPECT_EQ(ran, 2);
}

TEST(OrderWorker, AWorkerThatNeverGotAJobEndsAtOnce) {
  TmrvOrderWorker worker;
  EXPECT_TRUE(worker.Close());
}
