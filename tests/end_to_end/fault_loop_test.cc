// A realistic update failed at every platform call in turn, and with every
// call of one kind failing. Whatever fails, the run returns 0 or 1, no
// database is lost (each is either as before or as after a clean run), and
// running the same package set again without faults ends in the clean
// run's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/installation.h"
#include "support/update_scenario.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

class FaultLoopTest : public ::testing::Test {
 protected:
  void ExpectNothingLost(const Snapshot& now) {
    EXPECT_EQ(scenario_.MixedDatabases(now), std::vector<int>{});
  }

  // A failed profile read returns the default, as the Windows calls do; a
  // stamp value read that way is final once the version is written. A failed
  // delete after the commit leaves a backup or the run marker behind; the
  // next run that applies packages clears them.
  static std::vector<std::string> Differences(const Snapshot& now, const Snapshot& want,
                                              PlatformCall failed) {
    std::vector<std::string> names;
    for (const std::string& name :
         test::DifferingFiles(now, want, failed != PlatformCall::kProfileRead)) {
      if (failed == PlatformCall::kDelete &&
          (name.ends_with(".bak") || name == "vqupdate.pending")) {
        continue;
      }
      names.push_back(name);
    }
    return names;
  }

  void ExpectRepairedByAnotherRun(PlatformCall failed) {
    EXPECT_EQ(inst_.Run(packages_), 0);
    EXPECT_EQ(Differences(inst_.Files(), expected_, failed), std::vector<std::string>{});
  }

  test::UpdateScenario scenario_;
  Installation& inst_ = scenario_.inst;
  const std::vector<std::string>& packages_ = scenario_.packages;
  const Snapshot& start_ = scenario_.start;
  const Snapshot& expected_ = scenario_.expected;
  const std::vector<PlatformCallRecord>& calls_ = scenario_.calls;
};

TEST_F(FaultLoopTest, EveryCallFailedOnce) {
  ASSERT_GT(calls_.size(), 100u);
  RecordProperty("calls_failed_one_by_one", static_cast<int>(calls_.size()));
  std::size_t failures = 0;
  for (std::uint64_t n = 1; n <= calls_.size(); ++n) {
    const PlatformCall kind = calls_[n - 1].kind;
    SCOPED_TRACE(testing::Message() << "call " << n << " " << PlatformCallName(kind) << " "
                                    << calls_[n - 1].path);
    inst_.Restore(start_);
    FaultInjectionPlatform faults;
    faults.FailNthCall(n);
    int result;
    {
      ScopedPlatform scope(&faults);
      result = inst_.Run(packages_);
    }
    ASSERT_TRUE(result == 0 || result == 1);
    const Snapshot now = inst_.Files();
    if (result == 0) {
      EXPECT_EQ(Differences(now, expected_, kind), std::vector<std::string>{});
    } else {
      ++failures;
      ExpectNothingLost(now);
    }
    ExpectRepairedByAnotherRun(kind);
    if (HasFatalFailure() || testing::Test::HasFailure()) break;
  }
  EXPECT_GT(failures, 0u);
}

TEST_F(FaultLoopTest, EveryCallOfOneKindFailing) {
  const PlatformCall kinds[] = {
      PlatformCall::kNewWritable, PlatformCall::kAppend,       PlatformCall::kSync,
      PlatformCall::kClose,       PlatformCall::kMove,         PlatformCall::kCopy,
      PlatformCall::kDelete,      PlatformCall::kOpenMappable, PlatformCall::kMapView,
      PlatformCall::kCreateMapping, PlatformCall::kFileSize,   PlatformCall::kProfileWrite,
      PlatformCall::kTouch,       PlatformCall::kReadPrefix,   PlatformCall::kExists,
  };
  for (PlatformCall kind : kinds) {
    SCOPED_TRACE(PlatformCallName(kind));
    inst_.Restore(start_);
    FaultInjectionPlatform faults;
    faults.FailKind(kind);
    int result;
    {
      ScopedPlatform scope(&faults);
      result = inst_.Run(packages_);
    }
    ASSERT_TRUE(result == 0 || result == 1);
    if (result == 1) ExpectNothingLost(inst_.Files());
    ExpectRepairedByAnotherRun(kind);
  }
}

}  // namespace
}  // namespace vq
