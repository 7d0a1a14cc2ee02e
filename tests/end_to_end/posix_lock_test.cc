// Two runs on one installation in two processes at once: the one that holds
// the lock applies, the other returns 1 at once and touches nothing, and the
// files end as those of one uninterrupted run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/installation.h"
#include "support/update_scenario.h"

namespace vq {
namespace {

TEST(RunLockTest, ASecondRunWhileTheFirstHoldsTheLockTouchesNothing) {
  test::UpdateScenario scenario;
  // The lock comes before anything else the run does.
  ASSERT_FALSE(scenario.calls.empty());
  EXPECT_EQ(scenario.calls.front().kind, PlatformCall::kLock);
  scenario.inst.Restore(scenario.start);

  int locked[2];
  int go[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t first = fork();
  if (first == 0) {
    // The first run stops right after taking the lock until the parent says go.
    FaultInjectionPlatform platform;
    platform.SetCallHook([&](std::uint64_t call, PlatformCall) {
      if (call != 2) return;
      char c = 'x';
      if (write(locked[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(99);
    });
    int result;
    {
      ScopedPlatform scope(&platform);
      result = scenario.inst.Run(scenario.packages);
    }
    _exit(result);
  }
  ASSERT_GT(first, 0);
  char c = 0;
  ASSERT_EQ(read(locked[0], &c, 1), 1);

  // The second run, in this process, while the first holds the lock.
  EXPECT_EQ(scenario.inst.Run(scenario.packages), 1);
  EXPECT_EQ(test::DifferingFiles(scenario.inst.Files(), scenario.start, true),
            std::vector<std::string>{});

  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::DifferingFiles(scenario.inst.Files(), scenario.expected, true),
            std::vector<std::string>{});
  for (int fd : {locked[0], locked[1], go[0], go[1]}) close(fd);
}

}  // namespace
}  // namespace vq
