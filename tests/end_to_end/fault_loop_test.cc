// A realistic update failed at every platform call in turn, and with every
// call of one kind failing. Whatever fails, the run returns 0 or 1, no
// database is lost (each is either as before or as after a clean run), the
// stamp file is either as before (but for its error counts) or wholly new,
// and running the same package set again without faults ends in the clean
// run's state. The loop runs the update on one thread, where the calls come
// in a fixed order, and again on two, where they interleave differently from
// run to run but every one of these rules still holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/installation.h"
#include "support/update_scenario.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

constexpr char kStampName[] = "vq120011.con";

class FaultLoopTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void ExpectNothingLost(const Snapshot& now) {
    EXPECT_EQ(scenario_.MixedDatabases(now), std::vector<int>{});
  }

  // The stamp file changes as one: after a success it holds every final
  // value, after a failure it is as before but for the error counts. Never a
  // value that a failed read produced.
  void ExpectStampWhole(const Snapshot& now, int result) {
    if (result == 0) {
      EXPECT_EQ(now.at(kStampName), expected_.at(kStampName));
    } else {
      EXPECT_EQ(test::StampWithoutErrorCounts(now), test::StampWithoutErrorCounts(start_));
    }
  }

  // A failed delete after the commit leaves a backup or the run marker
  // behind; the next run that applies packages clears them.
  static std::vector<std::string> Differences(const Snapshot& now, const Snapshot& want,
                                              PlatformCall failed) {
    std::vector<std::string> names;
    for (const std::string& name : test::DifferingFiles(now, want, true)) {
      if (failed == PlatformCall::kDelete &&
          (name.ends_with(".bak") || name == "vqupdate.pending")) {
        continue;
      }
      names.push_back(name);
    }
    return names;
  }

  // A stamp file that cannot be read stops the run before anything is written.
  void ExpectUntouchedAfterFailedRead(const Snapshot& now, int result, PlatformCall failed) {
    if (failed != PlatformCall::kReadFile) return;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(test::DifferingFiles(now, start_, true), std::vector<std::string>{});
  }

  void ExpectRepairedByAnotherRun(PlatformCall failed) {
    EXPECT_EQ(inst_.Run(packages_), 0);
    EXPECT_EQ(Differences(inst_.Files(), expected_, failed), std::vector<std::string>{});
  }

  test::UpdateScenario scenario_{GetParam()};
  Installation& inst_ = scenario_.inst;
  const std::vector<std::string>& packages_ = scenario_.packages;
  const Snapshot& start_ = scenario_.start;
  const Snapshot& expected_ = scenario_.expected;
  const std::vector<PlatformCallRecord>& calls_ = scenario_.calls;
};

TEST_P(FaultLoopTest, EveryCallFailedOnce) {
  ASSERT_GT(calls_.size(), 100u);
  RecordProperty("calls_failed_one_by_one", static_cast<int>(calls_.size()));
  std::size_t failures = 0;
  for (std::uint64_t n = 1; n <= calls_.size(); ++n) {
    const PlatformCall kind = calls_[n - 1].kind;
    SCOPED_TRACE(testing::Message()
                 << "call " << n << " " << PlatformCallName(kind) << " " << calls_[n - 1].path);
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
    ExpectStampWhole(now, result);
    ExpectUntouchedAfterFailedRead(now, result, kind);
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

TEST_P(FaultLoopTest, EveryCallOfOneKindFailing) {
  const PlatformCall kinds[] = {
      PlatformCall::kNewWritable,   PlatformCall::kAppend,        PlatformCall::kSync,
      PlatformCall::kClose,         PlatformCall::kMove,          PlatformCall::kCopy,
      PlatformCall::kDelete,        PlatformCall::kOpenMappable,  PlatformCall::kMapView,
      PlatformCall::kCreateMapping, PlatformCall::kFileSize,      PlatformCall::kReadFile,
      PlatformCall::kTouch,         PlatformCall::kReadPrefix,    PlatformCall::kExists,
      PlatformCall::kLock,          PlatformCall::kListDirectory, PlatformCall::kGetAttributes,
      PlatformCall::kSetAttributes, PlatformCall::kMayRewrite,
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
    const Snapshot now = inst_.Files();
    ExpectStampWhole(now, result);
    ExpectUntouchedAfterFailedRead(now, result, kind);
    if (result == 1) ExpectNothingLost(now);
    ExpectRepairedByAnotherRun(kind);
  }
}

// Two faults in one run: the save of the last database fails, and then
// putting back the main file of a database already saved (one that gained
// records) fails too, after its companion was put back. The backup is then
// the only copy of the old main file: the marker must stay with it, so that
// the next run restores it before it applies the packages again, instead of
// taking the backup for a leftover and meeting a main file longer than its
// companion.
TEST_P(FaultLoopTest, FailedSaveThenFailedRollbackMoveKeepsTheMarkerAndBackup) {
  const std::string saved = inst_.Stem(37) + ".vqi";  // saved before the last one fails
  const std::string unsaved = inst_.Stem(47) + ".vqi";
  ASSERT_NE(expected_.at(saved), start_.at(saved));
  inst_.Restore(start_);
  FaultInjectionPlatform faults;
  bool rollbackMoveFailed = false;
  faults.FailWhen([&](std::uint64_t, const PlatformCallRecord& call) {
    const std::string name = call.path.substr(call.path.find_last_of("/\\") + 1);
    if (call.kind == PlatformCall::kNewWritable && name.starts_with(unsaved)) return true;
    if (call.kind == PlatformCall::kMove && name == saved + ".bak" && !rollbackMoveFailed) {
      rollbackMoveFailed = true;
      return true;
    }
    return false;
  });
  int result;
  {
    ScopedPlatform scope(&faults);
    result = inst_.Run(packages_);
  }
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(rollbackMoveFailed);
  const Snapshot now = inst_.Files();
  EXPECT_EQ(now.count("vqupdate.pending"), 1u);
  ASSERT_EQ(now.count(saved + ".bak"), 1u);
  EXPECT_EQ(now.at(saved + ".bak"), start_.at(saved));
  EXPECT_EQ(now.at(saved), expected_.at(saved));

  EXPECT_EQ(inst_.Run(packages_), 0);
  EXPECT_EQ(test::DifferingFiles(inst_.Files(), expected_, true), std::vector<std::string>{});
}

std::string ThreadsName(const testing::TestParamInfo<unsigned>& param) {
  return param.param == 1 ? "OneThread" : "TwoThreads";
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultLoopTest, ::testing::Values(1u, 2u), ThreadsName);

}  // namespace
}  // namespace vq
