// A realistic update failed at every platform call in turn, and with every
// call of one kind failing. Whatever fails, the run returns 0 or 1, no
// database is lost (each is either as before or as after a clean run), and
// running the same package set again without faults ends in the clean
// run's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/database_types.h"
#include "platform/fault_injection.h"
#include "storage/checksum.h"
#include "support/installation.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

constexpr char kNewVersion[] = "2.0.0.000001";

class FaultLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint8_t type : kUpdaterTypeIds) {
      if (type != 21) inst_.InstallType(type, 12);
    }
    // Two parts: part 00 is closed, part 01 open.
    inst_.InstallType(21, 100050);
    inst_.SplitType21();
    packages_ = {
        inst_.IncrementalPackage(21, {7, 99999, 100000, 100050, 100051}, 3, "a21"),
        inst_.FullPackage(35, 9, 4, "b35"),
        inst_.IncrementalPackage(37, {1, 12, 13}, 5, "c37"),
        inst_.IncrementalPackage(47, {0, 12}, 6, "d47"),
        inst_.IncrementalPackage(44, {11, 12}, 7, "e44"),
        inst_.IncrementalPackage(25, {3}, 8, "f25"),
    };
    start_ = inst_.Files();

    // A clean run gives the checksums the package stamp file must carry,
    // then the expected final state.
    inst_.WritePackageStamp(kNewVersion, "20261215");
    EXPECT_EQ(inst_.Run(packages_), 0);
    std::map<std::string, std::string> checksums;
    for (const auto& [name, bytes] : inst_.Files()) {
      if (name.size() == 12 && (name.ends_with(".vqi") || name.ends_with(".vqr")))
        checksums[name] = std::to_string(ReadStoredChecksum(inst_.DatabaseDir() + name));
    }
    inst_.WritePackageStamp(kNewVersion, "20261215", checksums);
    inst_.Restore(start_);
    FaultInjectionPlatform counter;
    {
      ScopedPlatform scope(&counter);
      EXPECT_EQ(inst_.Run(packages_), 0);
    }
    calls_ = counter.Calls();
    expected_ = inst_.Files();
  }

  // Every database other than type 21 is wholly as before or wholly as
  // after a clean run; type 21 keeps what it wrote on purpose (its parts,
  // and its own commit) and is checked by the repair run.
  void ExpectNothingLost(const Snapshot& now) {
    for (std::uint8_t type : kUpdaterTypeIds) {
      if (type == 21) continue;
      const std::string stem = inst_.Stem(type);
      const std::pair<std::string, std::string> pair = {stem + ".vqi", stem + ".vqr"};
      auto same = [&](const Snapshot& s) {
        return now.at(pair.first) == s.at(pair.first) && now.at(pair.second) == s.at(pair.second);
      };
      EXPECT_TRUE(same(start_) || same(expected_))
          << "database " << int(type) << ": " << now.at(pair.first).size() << "/"
          << now.at(pair.second).size() << " before " << start_.at(pair.first).size() << "/"
          << start_.at(pair.second).size() << " after " << expected_.at(pair.first).size()
          << "/" << expected_.at(pair.second).size();
    }
  }

  // A failed profile read returns the default, as the Windows calls do; a
  // stamp value read that way is final once the version is written. A failed
  // delete of a backup leaves the backup behind: the commit does not check
  // its deletes.
  static std::vector<std::string> Differences(const Snapshot& now, const Snapshot& want,
                                              PlatformCall failed) {
    std::vector<std::string> names;
    for (const std::string& name :
         test::DifferingFiles(now, want, failed != PlatformCall::kProfileRead)) {
      if (failed == PlatformCall::kDelete && name.ends_with(".bak")) continue;
      names.push_back(name);
    }
    return names;
  }

  void ExpectRepairedByAnotherRun(PlatformCall failed) {
    EXPECT_EQ(inst_.Run(packages_), 0);
    EXPECT_EQ(Differences(inst_.Files(), expected_, failed), std::vector<std::string>{});
  }

  Installation inst_;
  std::vector<std::string> packages_;
  Snapshot start_;
  Snapshot expected_;
  std::vector<PlatformCallRecord> calls_;
};

TEST_F(FaultLoopTest, EveryCallFailedOnce) {
  ASSERT_GT(calls_.size(), 100u);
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
