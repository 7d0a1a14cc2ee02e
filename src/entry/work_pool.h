// A small pool of threads for the apply phase: numbered tasks run on up to a
// given number of threads, the caller's included, in an order that the
// caller constrains so that the first failure is the one a serial run would
// have met first.
#ifndef VQ_ENTRY_WORK_POOL_H_
#define VQ_ENTRY_WORK_POOL_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>

namespace vq {

// The threads a run uses: `requested` when not 0 (tests ask for 1 or 2),
// else the build setting UpdateThreads when not 0, else one per core; never
// more cores than the machine has unless requested, never less than one.
unsigned UpdateThreadCount(unsigned requested);

// One task of RunInOrder.
struct OrderedTask {
  // Tasks of one group run one at a time, in their numbers' order.
  std::size_t group = 0;
  // A gated task starts only when every lower-numbered task that may fail
  // has finished without failure: its effects cannot be undone.
  bool gated = false;
  // False for a task that never throws (it keeps its failures for the
  // caller): no gated task waits for it.
  bool mayFail = true;
  // Memory the task's group takes when the task starts and holds until a
  // task of the group marked `releases` ends. On several threads such a
  // task starts only while what the groups hold leaves room for it in
  // RunInOrder's budget, or when no group holds any, or when nothing runs,
  // nothing else may start and it is the lowest-numbered task not started
  // (so that the run always moves on).
  std::uint64_t holds = 0;
  bool releases = false;
};

// The lowest-numbered task that failed, with what it threw; index is the
// number of tasks and error null when none did.
struct FirstFailure {
  std::size_t index;
  std::exception_ptr error;
};

// Runs run(k) for every task k on up to `threads` threads, the caller's
// included, always starting the lowest-numbered task that may start: on one
// thread the tasks run in their numbers' order. A task fails by throwing;
// no task numbered above a failed one starts afterwards, but every task
// numbered below it runs, so that the failure reported is the one a serial
// run would have met first. A thread that cannot be started leaves its share
// to the others.
// REQUIRES: run is safe to call from several threads for different groups.
FirstFailure RunInOrder(unsigned threads, std::span<const OrderedTask> tasks,
                        const std::function<void(std::size_t)>& run,
                        std::uint64_t memoryBudget = UINT64_MAX);

}  // namespace vq

#endif  // VQ_ENTRY_WORK_POOL_H_
