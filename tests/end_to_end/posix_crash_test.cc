// The update killed (SIGKILL) at many moments: no installed file, type-21
// summary or stamp file may be truncated or half old, half new, and running the same update again
// must finish it as if nothing had happened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "recordstore/fixed_table.h"
#include "support/installation.h"
#include "support/update_scenario.h"
#include "recordstore/file_names.h"
#include "updaters/databases.h"

namespace vq {
namespace {

// The split database's row: the record sizes and headers of its part files.
const DatabaseDescriptor& SplitRow() {
  for (const DatabaseDescriptor& row : UpdatedDatabases()) {
    if (row.IsSplit()) return row;
  }
  std::abort();
}

using test::Snapshot;

class CrashTest : public ::testing::Test {
 protected:
  // Runs the update in a child process that `arm` may kill; returns the
  // child's wait status.
  template <class Arm>
  int RunInChild(Arm arm) {
    const pid_t pid = fork();
    if (pid == 0) {
      FaultInjectionPlatform platform;
      arm(&platform);
      int result;
      {
        ScopedPlatform scope(&platform);
        result = scenario_.inst.Run(scenario_.packages);
      }
      _exit(result);
    }
    return pid;
  }

  // Every database file, the type-21 summaries and the stamp file are their
  // old or their new version as a whole; every type-21 part file (patched in
  // place) is a whole record file.
  void ExpectNoFileTornApart(const Snapshot& now) {
    for (const auto& [name, bytes] : now) {
      if (name.ends_with(".vqtmp")) continue;  // not installed; the next run removes it
      if (name.starts_with("vq100006.") && name.find('_') != std::string::npos) {
        const bool main = name.find(kMainTableExtension) != std::string::npos;
        const DatabaseDescriptor& row = SplitRow();
        const std::size_t header =
            HeaderSizeOf(main ? HeaderKind::kLong : row.installedCompanionHeader);
        const std::size_t record = main ? row.mainRecordSize : row.companionRecordSize;
        EXPECT_TRUE(bytes.size() >= header && (bytes.size() - header) % record == 0) << name;
        continue;
      }
      const bool stamp = name == "vq120011.con";
      if (!stamp && (name.size() != 12 || !(name.ends_with(".vqi") || name.ends_with(".vqr")))) {
        continue;
      }
      auto before = scenario_.start.find(name);
      auto after = scenario_.expected.find(name);
      const bool old = before != scenario_.start.end() && before->second == bytes;
      const bool fresh = after != scenario_.expected.end() && after->second == bytes;
      EXPECT_TRUE(old || fresh) << name;
    }
  }

  void ExpectTheNextRunFinishes() {
    EXPECT_EQ(scenario_.inst.Run(scenario_.packages), 0);
    EXPECT_EQ(test::DifferingFiles(scenario_.inst.Files(), scenario_.expected, true),
              std::vector<std::string>{});
  }

  test::UpdateScenario scenario_;
};

TEST_F(CrashTest, KilledBeforeManyPlatformCalls) {
  const std::vector<PlatformCallRecord>& calls = scenario_.calls;
  // Every call that writes or moves, and every tenth call besides.
  std::vector<std::uint64_t> points;
  for (std::uint64_t n = 1; n <= calls.size(); ++n) {
    const PlatformCall kind = calls[n - 1].kind;
    if (n % 10 == 0 || kind == PlatformCall::kAppend || kind == PlatformCall::kMove ||
        kind == PlatformCall::kClose || kind == PlatformCall::kUnmapView ||
        kind == PlatformCall::kNewWritable || kind == PlatformCall::kDelete) {
      points.push_back(n);
    }
  }
  ASSERT_GT(points.size(), 50u);
  RecordProperty("kill_points", static_cast<int>(points.size()));
  for (std::uint64_t n : points) {
    SCOPED_TRACE(testing::Message()
                 << "killed before call " << n << " " << PlatformCallName(calls[n - 1].kind) << " "
                 << calls[n - 1].path);
    scenario_.inst.Restore(scenario_.start);
    const pid_t pid = RunInChild([n](FaultInjectionPlatform* p) {
      p->SetCallHook([n](std::uint64_t call, PlatformCall) {
        if (call == n) raise(SIGKILL);
      });
    });
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ExpectNoFileTornApart(scenario_.inst.Files());
    ExpectTheNextRunFinishes();
    if (HasFailure()) break;
  }
}

// Kills that land anywhere, also between two writes inside a platform call
// or between a closed part's record and its checksum word.
TEST_F(CrashTest, KilledAfterRandomDelays) {
  // How long a whole run takes here, to spread the kills over it.
  timespec t0{}, t1{};
  scenario_.inst.Restore(scenario_.start);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  scenario_.inst.Run(scenario_.packages);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const long runMicros = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000L + 1;

  std::mt19937 rng(20261215);
  for (int i = 0; i < 50; ++i) {
    const long delay = static_cast<long>(rng() % static_cast<unsigned long>(runMicros));
    SCOPED_TRACE(testing::Message() << "killed after " << delay << " us");
    scenario_.inst.Restore(scenario_.start);
    const pid_t pid = RunInChild([](FaultInjectionPlatform*) {});
    usleep(static_cast<useconds_t>(delay));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ExpectNoFileTornApart(scenario_.inst.Files());
    ExpectTheNextRunFinishes();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vq
