#include "entry/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/virus_exception.h"

namespace vq {
namespace {

// A count-down latch on a mutex and a condition variable: the mingw-w64
// runtime's std::latch (atomic wait) hangs under Wine.
class Latch {
 public:
  // One-shot: the count only goes down, so each use needs a new Latch.
  explicit Latch(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ <= 0) reached_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes a late Wait return at once and a spurious wake-up go back to sleep;
    // count_ changes under the same mutex, so no signal is missed.
    reached_.wait(lock, [this] { return count_ <= 0; });
  }
  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  int count_;
};

// 0 asks for an automatic count. hardware_concurrency may itself return 0, hence the lower bound
// of 1.
TEST(WorkPoolTest, ThreadCount) {
  EXPECT_EQ(UpdateThreadCount(1), 1u);
  EXPECT_EQ(UpdateThreadCount(2), 2u);
  const unsigned automatic = UpdateThreadCount(0);
  EXPECT_GE(automatic, 1u);
  EXPECT_LE(automatic, std::max(1u, std::thread::hardware_concurrency()));
}

// Groups and the gate reorder nothing on one thread. order needs no lock because the callback
// stays on the caller's thread.
TEST(WorkPoolTest, OneThreadRunsTheTasksInOrderOnTheCallersThread) {
  const std::vector<OrderedTask> tasks = {{2, false}, {0, false}, {1, true}, {2, false}};
  std::vector<std::size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  const FirstFailure failure = RunInOrder(1, tasks, [&](std::size_t k) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(k);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(failure.index, tasks.size());
  EXPECT_FALSE(failure.error);
}

// Whatever the threads do, the failure reported is the lowest-numbered one,
// every task below it has run, and on one thread nothing above it starts.
TEST(WorkPoolTest, TheLowestNumberedFailureWins) {
  struct Case {
    std::vector<std::size_t> failing;
    std::size_t first;
  };
  const Case cases[] = {{{5}, 5}, {{3, 5}, 3}, {{7, 0}, 0}, {{9}, 9}};
  for (unsigned threads : {1u, 2u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, first " << c.first);
      std::vector<OrderedTask> tasks;
      for (std::size_t k = 0; k < 10; ++k) tasks.push_back({k % 3, false});
      std::mutex mutex;
      std::vector<bool> ran(tasks.size(), false);
      const FirstFailure failure = RunInOrder(threads, tasks, [&](std::size_t k) {
        {
          // Elements of vector<bool> share bytes, so tasks that write different ones still need
          // the lock.
          std::lock_guard<std::mutex> lock(mutex);
          ran[k] = true;
        }
        for (std::size_t f : c.failing) {
          if (f == k) Raise(static_cast<std::int32_t>(100 + k));
        }
      });
      // Asserted first because rethrow_exception must not be given an empty exception.
      ASSERT_EQ(failure.index, c.first);
      try {
        std::rethrow_exception(failure.error);
      } catch (const CVirusException& e) {
        EXPECT_EQ(e.code(), static_cast<std::int32_t>(100 + c.first));
      }
      for (std::size_t k = 0; k <= c.first; ++k) EXPECT_TRUE(ran[k]) << k;
      // With more threads, later tasks may already be running when the failure comes, so nothing
      // is claimed about them.
      if (threads == 1) {
        for (std::size_t k = c.first + 1; k < tasks.size(); ++k) EXPECT_FALSE(ran[k]) << k;
      }
    }
  }
}

// Two tasks that fail while both are running (each waits until the other
// has started): the lower-numbered failure is reported, whichever of the
// two ends first.
TEST(WorkPoolTest, OfTwoOverlappingFailuresTheLowerNumberedWins) {
  struct Case {
    std::size_t lower;
    std::size_t higher;
    bool lowerThrowsLast;
  };
  const Case cases[] = {{1, 2, false}, {1, 2, true}, {0, 4, false}, {0, 4, true}};
  for (unsigned threads : {2u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, failing " << c.lower << " and "
                                      << c.higher << (c.lowerThrowsLast ? ", lower last" : ""));
      std::vector<OrderedTask> tasks;
      // Each task has its own group, so the two failing ones may overlap.
      for (std::size_t k = 0; k < 6; ++k) tasks.push_back({k, false});
      for (int repetition = 0; repetition < 50; ++repetition) {
        Latch bothStarted(2);
        Latch higherThrowing(1);
        const FirstFailure failure = RunInOrder(threads, tasks, [&](std::size_t k) {
          if (k != c.lower && k != c.higher) return;
          // Both tasks block here until the other arrives, so this test needs at least two
          // threads; on one it would never end.
          bothStarted.ArriveAndWait();
          if (k == c.higher) {
            // Signalled just before the throw, as nothing here can run after it: the two throws
            // may still come close together, and the repetitions vary the outcome.
            higherThrowing.CountDown();
          } else if (c.lowerThrowsLast) {
            higherThrowing.Wait();
          }
          Raise(static_cast<std::int32_t>(100 + k));
        });
        ASSERT_EQ(failure.index, c.lower) << "repetition " << repetition;
        try {
          std::rethrow_exception(failure.error);
        } catch (const CVirusException& e) {
          EXPECT_EQ(e.code(), static_cast<std::int32_t>(100 + c.lower));
        }
      }
    }
  }
}

// Tasks of a group never overlap and keep their order; a gated task starts
// only after every task below it has finished; anything a task throws,
// allocation failure included, comes back to the caller.
TEST(WorkPoolTest, GroupsAndGatesHoldOnManyThreads) {
  std::vector<OrderedTask> tasks;
  // Groups 0 to 3 hold 15 tasks each; 3, 10, 17 and so on up to 59 are gated.
  for (std::size_t k = 0; k < 60; ++k) tasks.push_back({k % 4, k % 7 == 3});
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::vector<std::vector<std::size_t>> perGroup(4);
    std::vector<std::atomic<int>> inGroup(4);
    std::atomic<std::size_t> finished{0};
    std::vector<bool> done(tasks.size(), false);
    const FirstFailure failure = RunInOrder(4, tasks, [&](std::size_t k) {
      const std::size_t group = tasks[k].group;
      // A count other than 0 means that another task of the group is still running; the yield
      // below gives such an overlap a chance to show.
      EXPECT_EQ(inGroup[group].fetch_add(1), 0) << k;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks[k].gated) {
          for (std::size_t j = 0; j < k; ++j) EXPECT_TRUE(done[j]) << k << " before " << j;
        }
        perGroup[group].push_back(k);
      }
      std::this_thread::yield();
      inGroup[group].fetch_sub(1);
      std::lock_guard<std::mutex> lock(mutex);
      done[k] = true;
      ++finished;
      // Task 59 is gated, so the other 59 have finished when it throws, and it has already counted
      // itself: finished must be 60.
      if (k == 59) throw std::bad_alloc();
    });
    EXPECT_EQ(failure.index, 59u);
    EXPECT_THROW(std::rethrow_exception(failure.error), std::bad_alloc);
    EXPECT_EQ(finished.load(), tasks.size());
    for (const std::vector<std::size_t>& order : perGroup) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
}

// A gated task waits for every task below it that may fail, and for no
// other: a task that never throws may still be running when it starts.
TEST(WorkPoolTest, AGatedTaskWaitsOnlyForTasksThatMayFail) {
  // 0 never throws and runs until the gated task 2 has started; 1 may fail.
  const std::vector<OrderedTask> tasks = {{0, false, false}, {1, false, true}, {2, true, true}};
  for (int round = 0; round < 20; ++round) {
    Latch gatedStarted(1);
    std::mutex mutex;
    std::vector<bool> done(tasks.size(), false);
    const FirstFailure failure = RunInOrder(3, tasks, [&](std::size_t k) {
      if (k == 0) gatedStarted.Wait();
      std::lock_guard<std::mutex> lock(mutex);
      if (k == 2) {
        EXPECT_TRUE(done[1]);
        EXPECT_FALSE(done[0]);
        gatedStarted.CountDown();
      }
      done[k] = true;
    });
    EXPECT_EQ(failure.index, tasks.size());
    EXPECT_EQ(done, std::vector<bool>(tasks.size(), true));
  }
}

// Groups that take memory from their first task to their last: on many
// threads, what the groups in memory hold never passes the budget, except
// for one group alone; the tasks still run in their groups' order.
TEST(WorkPoolTest, TheMemoryBudgetBoundsTheGroupsHeldAtOnce) {
  constexpr std::uint64_t kBudget = 100;
  std::vector<OrderedTask> tasks;
  std::vector<std::uint64_t> weight;
  for (std::size_t group = 0; group < 30; ++group) {
    const std::uint64_t w = 10 + (group * 37) % 120;  // some alone past the budget
    weight.push_back(w);
    const std::size_t steps = 1 + group % 3;
    for (std::size_t i = 0; i < steps; ++i) {
      OrderedTask task{group, false};
      if (i == 0) task.holds = w;
      task.releases = i + 1 == steps;
      tasks.push_back(task);
    }
  }
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::uint64_t held = 0;
    std::size_t holding = 0;
    std::size_t most = 0;
    std::vector<std::vector<std::size_t>> perGroup(weight.size());
    const FirstFailure failure = RunInOrder(
        8, tasks,
        [&](std::size_t k) {
          const OrderedTask& task = tasks[k];
          {
            std::lock_guard<std::mutex> lock(mutex);
            perGroup[task.group].push_back(k);
            if (task.holds != 0) {
              held += task.holds;
              ++holding;
              most = std::max(most, holding);
              EXPECT_TRUE(held <= kBudget || holding == 1) << "task " << k << " held " << held;
            }
          }
          std::this_thread::yield();
          if (task.releases) {
            std::lock_guard<std::mutex> lock(mutex);
            held -= weight[task.group];
            --holding;
          }
        },
        kBudget);
    EXPECT_EQ(failure.index, tasks.size());
    EXPECT_EQ(held, 0u);
    for (const std::vector<std::size_t>& order : perGroup) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
}

// A group held in memory whose next task is gated behind a task of another
// group that does not fit beside it: the run moves on (the lower task starts
// once nothing runs) instead of waiting for memory that never comes free.
TEST(WorkPoolTest, AFullBudgetNeverStopsTheRun) {
  // Group 0 holds 0, 2 and 4; group 1, which does not fit beside it, holds
  // 1 and 3; the gated 2 and 4 wait for 1 and 3.
  std::vector<OrderedTask> tasks = {{0, false}, {1, false}, {0, true}, {1, false}, {0, true}};
  tasks[0].holds = 60;
  tasks[1].holds = 60;
  tasks[3].releases = true;
  tasks[4].releases = true;
  for (const unsigned threads : {1u, 2u, 4u}) {
    std::mutex mutex;
    std::vector<std::size_t> order;
    const FirstFailure failure = RunInOrder(
        threads, tasks,
        [&](std::size_t k) {
          std::lock_guard<std::mutex> lock(mutex);
          order.push_back(k);
        },
        100);
    EXPECT_EQ(failure.index, tasks.size()) << threads;
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
  }
}

}  // namespace
}  // namespace vq
