#include "entry/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "vq_build_settings.h"

namespace vq {

unsigned UpdateThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  // hardware_concurrency may return 0 when the count is unknown. With 4 cores, a build setting of
  // 8 gives 4 threads, while a request for 8 gives 8.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (settings::kUpdateThreads != 0) return std::min(settings::kUpdateThreads, cores);
  return cores;
}

namespace {

class Scheduler {
 public:
  Scheduler(std::span<const OrderedTask> tasks, const std::function<void(std::size_t)>& run,
            std::uint64_t memoryBudget)
      : tasks_(tasks),
        run_(run),
        budget_(memoryBudget),
        started_(tasks.size(), false),
        finished_(tasks.size(), false) {
    std::size_t groups = 0;
    for (const OrderedTask& task : tasks) groups = std::max(groups, task.group + 1);
    busy_.assign(groups, false);
    blocked_.assign(groups, false);
    groupHeld_.assign(groups, 0);
    AdvanceGate();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const std::size_t k = NextTask();
      if (k == kNone) {
        if (running_ == 0) return;
        wake_.wait(lock);
        continue;
      }
      const OrderedTask& task = tasks_[k];
      started_[k] = true;
      busy_[task.group] = true;
      groupHeld_[task.group] += task.holds;
      held_ += task.holds;
      ++running_;
      lock.unlock();
      std::exception_ptr error;
      try {
        run_(k);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      --running_;
      finished_[k] = true;
      busy_[task.group] = false;
      if (task.releases) {
        held_ -= groupHeld_[task.group];
        groupHeld_[task.group] = 0;
      }
      if (error && k < failure_.index) failure_ = {k, error};
      while (prefix_ < tasks_.size() && finished_[prefix_] && prefix_ < failure_.index) ++prefix_;
      AdvanceGate();
      wake_.notify_all();
    }
  }

  FirstFailure Result() const { return failure_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // REQUIRES: mutex_ held, or no thread started yet.
  void AdvanceGate() {
    gate_ = std::max(gate_, prefix_);
    while (gate_ < tasks_.size() && gate_ < failure_.index &&
           (finished_[gate_] || !tasks_[gate_].mayFail)) {
      ++gate_;
    }
  }

  // The lowest-numbered task that may start now; kNone when none may.
  // REQUIRES: mutex_ held.
  std::size_t NextTask() {
    std::fill(blocked_.begin(), blocked_.end(), false);
    const std::size_t end = std::min(tasks_.size(), failure_.index);
    bool lowest = true;                // no task below k is still to start
    std::size_t waitsForRoom = kNone;  // the lowest task, held back by the budget
    for (std::size_t k = prefix_; k < end; ++k) {
      if (started_[k]) continue;
      const bool first = lowest;
      lowest = false;
      const OrderedTask& task = tasks_[k];
      const std::size_t group = task.group;
      if (busy_[group] || blocked_[group]) continue;
      // A later task of its group must wait for it.
      if (task.gated && gate_ < k) {
        blocked_[group] = true;
        continue;
      }
      if (task.holds != 0 && held_ != 0 && task.holds > budget_ - std::min(held_, budget_)) {
        blocked_[group] = true;
        if (first) waitsForRoom = k;
        continue;
      }
      return k;
    }
    // Nothing runs and nothing else may start: every group that holds memory
    // may be waiting for the lowest task, which starts past the budget.
    if (running_ == 0) return waitsForRoom;
    return kNone;
  }

  const std::span<const OrderedTask> tasks_;
  const std::function<void(std::size_t)>& run_;
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<bool> started_;
  std::vector<bool> finished_;
  std::vector<bool> busy_;                // a task of the group is running
  std::vector<bool> blocked_;             // scratch of NextTask
  std::vector<std::uint64_t> groupHeld_;  // what each group holds
  std::uint64_t held_ = 0;                // their sum
  std::size_t running_ = 0;
  std::size_t prefix_ = 0;  // tasks below it all finished without failure
  // Tasks below it that may fail all finished without failure.
  std::size_t gate_ = 0;
  FirstFailure failure_{static_cast<std::size_t>(-1), nullptr};
};

}  // namespace

FirstFailure RunInOrder(unsigned threads, std::span<const OrderedTask> tasks,
                        const std::function<void(std::size_t)>& run, std::uint64_t memoryBudget) {
  const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), tasks.size());
  // One thread keeps the numbers' order: it holds what a serial run holds.
  Scheduler scheduler(tasks, run, wanted > 1 ? memoryBudget : UINT64_MAX);
  std::vector<std::thread> helpers;
  try {
    for (std::size_t i = 1; i < wanted; ++i) {
      helpers.emplace_back([&scheduler] { scheduler.Work(); });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  scheduler.Work();
  for (std::thread& helper : helpers) helper.join();
  FirstFailure failure = scheduler.Result();
  if (!failure.error) failure.index = tasks.size();
  return failure;
}

}  // namespace vq
