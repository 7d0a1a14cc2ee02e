// Whole updates through the exported function on real directories: package
// dispatch, rollback, the checksum check and the stamps written.
#include "entry/apply_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/virus_exception.h"
#include "entry/recovery.h"
#include "support/fault_injection.h"
#include "recordstore/record_file.h"
#include "ini/ini_file.h"
#include "support/installation.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;
using test::FixedRecords;
using test::Installation;
using test::ReadFileBytes;

constexpr char kNewVersion[] = "1.0.1.000000";

class ApplyPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.InstallType(35, 5);
    inst_.InstallType(43, 5);
    inst_.InstallType(44, 5);
    inst_.WritePackageStamp(kNewVersion, "20261215");
  }
  Bytes Installed(const std::string& name) { return ReadFileBytes(inst_.DatabaseDir() + name); }
  Bytes MainRecords(std::uint8_t type, std::uint32_t size) {
    return test::ReadFixedRecords(inst_.DatabaseDir() + inst_.Stem(type) + ".vqi", 0x10, size);
  }
  std::string Counts() { return inst_.LocalValue("HEADER", "lasterror"); }
  Installation inst_;
};

TEST_F(ApplyPhaseTest, AChecksumMismatchMarksNineAndPutsTheDatabaseBack) {
  inst_.WritePackageStamp(kNewVersion, "20261215", {{"vq100035.vqi", "77"}});
  const std::string inc = inst_.IncrementalPackage(43, {1, 5, 6}, 9);
  const auto before = inst_.Files();
  EXPECT_EQ(inst_.Run({inc}), 1);  // 77 is not the checksum the new file carries
  EXPECT_EQ(Counts(), std::string(43 - 15, '0') + "9" + std::string(49 - 43 + 15 - 1, '0'));
  EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), "1.0.0.000000");
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100035.vqi"), "<missing>");
  EXPECT_EQ(test::DifferingFiles(before, inst_.Files()), std::vector<std::string>{});
}

TEST_F(ApplyPhaseTest, StampsAfterSuccess) {
  const std::string full = inst_.FullPackage(44, 8, 3);
  // Compute what the saved files will carry from a dry run on a copy.
  Installation dry;
  dry.InstallType(44, 5);
  dry.WritePackageStamp(kNewVersion, "20261215");
  ASSERT_EQ(dry.Run({dry.FullPackage(44, 8, 3)}), 0);
  const std::string vqi =
      std::to_string(ReadStoredChecksum(FixtureEnv().platform, dry.DatabaseDir() + "vq100036.vqi"));
  const std::string oldChecksum35 = "4242";
  IniFileWriteString("vq00000010", "vq100026.vqi", oldChecksum35, inst_.LocalStamp());
  inst_.WritePackageStamp(kNewVersion, "20261215", {{"vq100036.vqi", vqi}, {"vq100036.vqr", "0"}});

  ASSERT_EQ(inst_.Run({full}), 0);
  EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kNewVersion);
  EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileTime"), "20261215");
  EXPECT_EQ(inst_.LocalValue("HEADER", "vq00000011"), "1.0.0.000000");
  EXPECT_EQ(Counts(), std::string(49, '0'));
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100036.vqi"), vqi);
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100036.vqr"), "0");
  // A database that received no package keeps its stamps.
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100026.vqi"), oldChecksum35);
  EXPECT_EQ(MainRecords(44, 28), FixedRecords(28, 0, 8, 3));
  EXPECT_FALSE(test::FileExists(inst_.DatabaseDir() + "vq100036.vqi.bak"));
  // The same call again finds equal versions.
  EXPECT_EQ(inst_.Run({full}), 0);
}

TEST_F(ApplyPhaseTest, ShortAndCompanionPackagesAreSkipped) {
  const std::string tiny = inst_.PackageDir() + "tiny.vqi";
  test::WriteFileBytes(tiny, {0x10, 43, 44});
  const std::string inc = inst_.IncrementalPackage(43, {5}, 2);
  std::string companion = inc;
  companion.back() = 'r';  // kind 0x13, named by the host by mistake
  const std::string full = inst_.FullPackage(44, 3, 1);
  std::string fullCompanion = full;
  fullCompanion.back() = 'r';  // kind 0x11
  const std::string unknownType = inst_.PackageDir() + "t20.vqi";
  test::WriteFileBytes(unknownType, {0x10, 20, 44, 0});
  ASSERT_EQ(inst_.Run({tiny, companion, fullCompanion, unknownType, inc}), 0);
  EXPECT_EQ(MainRecords(43, 32).size(), 6u * 32);
  EXPECT_EQ(MainRecords(44, 28), FixedRecords(28, 0, 5));  // untouched
}

TEST_F(ApplyPhaseTest, AnUnopenablePackageRollsEverythingBack) {
  const auto before = inst_.Files();
  const std::string full = inst_.FullPackage(35, 9, 4);
  ASSERT_EQ(inst_.Run({full, inst_.PackageDir() + "missing.vqi"}), 1);
  EXPECT_EQ(inst_.Files().at("vq100026.vqi"), before.at("vq100026.vqi"));
  EXPECT_EQ(inst_.Files().at("vq100026.vqr"), before.at("vq100026.vqr"));
  EXPECT_FALSE(test::FileExists(inst_.DatabaseDir() + "vq100026.vqi.bak"));
  EXPECT_EQ(Counts().substr(0, 33), std::string(20, '0') + "3" + std::string(12, '0'));
  EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), "1.0.0.000000");

  // Before any header was read the failures go to position 0.
  Installation other;
  other.WritePackageStamp(kNewVersion, "t");
  ASSERT_EQ(other.Run({other.PackageDir() + "missing.vqi"}), 1);
  EXPECT_EQ(other.LocalValue("HEADER", "lasterror"), "3" + std::string(32, '0'));
}

// A package that fails is named in the report, with its path; the run
// stops there, whatever the threads did ahead of it.
TEST_F(ApplyPhaseTest, TheReportNamesTheFailedPackageAndThoseNotReached) {
  const std::string inc = inst_.IncrementalPackage(43, {5}, 2);
  const std::string truncated = inst_.FullPackage(35, 9, 4);
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) - 5);
  const std::string after = inst_.FullPackage(44, 3, 1);
  const auto before = inst_.Files();
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    inst_.Restore(before);
    inst_.SetThreads(threads);
    UpdateReport report;
    ASSERT_EQ(inst_.Run({inc, truncated, after}, &report), 1);
    ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRolledBack);
    const RolledBackRun& failure = std::get<RolledBackRun>(report.outcome);
    EXPECT_EQ(failure.errorCode, kFileSizeError);
    EXPECT_EQ(failure.errorPath, truncated);
    EXPECT_EQ(failure.chargedType, 35);
    ASSERT_EQ(report.packages.size(), 3u);
    EXPECT_EQ(report.packages[0].fate, PackageFate::kApplied);
    EXPECT_EQ(report.packages[1].fate, PackageFate::kFailed);
    EXPECT_EQ(report.packages[1].type, 35);
    EXPECT_EQ(report.packages[2].fate, PackageFate::kNotReached);
    EXPECT_EQ(test::DifferingFiles(inst_.Files(), before), std::vector<std::string>{});
  }
}

// The hook hears of every step, from whichever thread runs it: each stage
// counts its steps from 1 and names the database of each.
TEST_F(ApplyPhaseTest, TheProgressHookCountsEveryStage) {
  const std::string inc = inst_.IncrementalPackage(43, {5}, 2);
  const std::string full = inst_.FullPackage(44, 3, 1);
  const auto before = inst_.Files();
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    inst_.Restore(before);
    inst_.SetThreads(threads);
    std::mutex mutex;
    std::map<RunStage, std::vector<RunProgress>> heard;
    const ProgressHook hook = [&](const RunProgress& step) {
      std::lock_guard<std::mutex> lock(mutex);
      heard[step.stage].push_back(step);
    };
    UpdateReport report;
    ASSERT_EQ(inst_.Run({inc, full}, &report, hook), 0);
    const std::map<RunStage, std::multiset<std::uint8_t>> expected = {
        {RunStage::kLoading, {43}},
        {RunStage::kMerging, {43, 44}},
        {RunStage::kSaving, {21, 25, 26, 27, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47}},
        {RunStage::kChecking, {43, 44}},
    };
    ASSERT_EQ(heard.size(), expected.size());
    for (const auto& [stage, types] : expected) {
      SCOPED_TRACE(static_cast<int>(stage));
      const std::vector<RunProgress>& steps = heard[stage];
      std::multiset<std::uint8_t> seen;
      std::set<std::size_t> numbers;
      for (const RunProgress& step : steps) {
        seen.insert(step.typeId);
        numbers.insert(step.step);
        EXPECT_EQ(step.steps, types.size());
      }
      EXPECT_EQ(seen, types);
      EXPECT_EQ(numbers.size(), types.size());
      EXPECT_EQ(*numbers.begin(), 1u);
      EXPECT_EQ(*numbers.rbegin(), types.size());
    }
  }
}

TEST_F(ApplyPhaseTest, FullAndIncrementalPackagesInBothOrders) {
  // Incremental, then full: the full package wins.
  const std::string inc = inst_.IncrementalPackage(44, {0, 5}, 6, "a");
  const std::string full = inst_.FullPackage(44, 3, 7, "b");
  ASSERT_EQ(inst_.Run({inc, full}), 0);
  EXPECT_EQ(MainRecords(44, 28), FixedRecords(28, 0, 3, 7));

  // Full, then incremental: the incremental package is ignored.
  Installation second;
  second.InstallType(44, 5);
  second.WritePackageStamp(kNewVersion, "t");
  const std::string full2 = second.FullPackage(44, 3, 7, "b");
  const std::string inc2 = second.IncrementalPackage(44, {0, 3}, 6, "a");
  ASSERT_EQ(second.Run({full2, inc2}), 0);
  EXPECT_EQ(test::ReadFixedRecords(second.DatabaseDir() + "vq100036.vqi", 0x10, 28),
            FixedRecords(28, 0, 3, 7));
}

TEST_F(ApplyPhaseTest, AFailingVerifyRollsBackAndCountsThreeFailures) {
  const auto before = inst_.Files();
  // A full package whose ids start at 5 cannot be repaired into 0, 1, ...
  const std::string full = inst_.PackageDir() + "bad.vqi";
  test::WriteFixedFile(full, {0x10, 43, 1, 32}, FixedRecords(32, 5, 3));
  std::string companion = full;
  companion.back() = 'r';
  test::WriteFixedFile(companion, {0x11, 43, 0, 16}, FixedRecords(16, 5, 3));
  ASSERT_EQ(inst_.Run({inst_.IncrementalPackage(35, {5}, 1), full}), 1);
  EXPECT_EQ(test::DifferingFiles(inst_.Files(), before), std::vector<std::string>{});
  EXPECT_EQ(Counts()[43 - 15], '3');
  EXPECT_EQ(Counts()[35 - 15], '0');
}

// Two databases that fail their check: whatever the threads do, the type a
// run in type order meets first is charged, and both roll back.
TEST_F(ApplyPhaseTest, TheFirstFailureInTypeOrderIsChargedOnAnyNumberOfThreads) {
  const auto before = inst_.Files();
  auto badFull = [&](std::uint8_t type, std::uint8_t mode, std::uint32_t size,
                     std::uint32_t companionSize) {
    const std::string full = inst_.PackageDir() + "bad" + std::to_string(type) + ".vqi";
    test::WriteFixedFile(full, {0x10, type, mode, size}, FixedRecords(size, 5, 3));
    std::string companion = full;
    companion.back() = 'r';
    test::WriteFixedFile(companion, {0x11, type, 0, companionSize},
                         FixedRecords(companionSize, 5, 3));
    return full;
  };
  const std::vector<std::string> packages = {badFull(44, 3, 28, 50), badFull(43, 1, 32, 16)};
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    inst_.Restore(before);
    inst_.SetThreads(threads);
    ASSERT_EQ(inst_.Run(packages), 1);
    EXPECT_EQ(test::DifferingFiles(inst_.Files(), before), std::vector<std::string>{});
    EXPECT_EQ(Counts()[43 - 15], '3');
    EXPECT_EQ(Counts()[44 - 15], '0');
  }
}

TEST_F(ApplyPhaseTest, ExpectedChecksumsOfZeroOrMissingAreNotChecked) {
  inst_.WritePackageStamp(kNewVersion, "t", {{"vq100035.vqi", "0"}});
  ASSERT_EQ(inst_.Run({inst_.IncrementalPackage(43, {5}, 2)}), 0);
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100035.vqi"), "0");
  EXPECT_EQ(inst_.LocalValue("vq00000010", "vq100035.vqr"), "0");
}

// The stamp file is replaced once, and the replace is checked: a failure
// returns 1, keeps the old file, and the next run repairs it.
TEST_F(ApplyPhaseTest, AFailedStampWriteIsAFailureAndTheNextRunRepairsIt) {
  const std::string inc = inst_.IncrementalPackage(43, {2, 5}, 3);
  Installation reference;
  reference.InstallType(35, 5);
  reference.InstallType(43, 5);
  reference.InstallType(44, 5);
  reference.WritePackageStamp(kNewVersion, "20261215");
  ASSERT_EQ(reference.Run({reference.IncrementalPackage(43, {2, 5}, 3)}), 0);
  const auto expected = reference.Files();

  const auto start = inst_.Files();
  FaultInjectionPlatform counter;
  {
    ScopedPlatform scope(&counter);
    ASSERT_EQ(inst_.Run({inc}), 0);
  }
  // The calls that replace the stamp file: its temporary sibling's creation,
  // writes, flush and close, and the move over it.
  std::vector<std::uint64_t> writes;
  for (std::uint64_t i = 0; i < counter.Calls().size(); ++i) {
    const PlatformCallRecord& call = counter.Calls()[i];
    if (call.path.ends_with("vq120011.con.vqtmp") && call.kind != PlatformCall::kDelete) {
      writes.push_back(i + 1);
    }
  }
  ASSERT_EQ(writes.size(), 5u);

  for (std::uint64_t n : writes) {
    SCOPED_TRACE(n);
    inst_.Restore(start);
    FaultInjectionPlatform faults;
    faults.FailNthCall(n);
    {
      ScopedPlatform scope(&faults);
      EXPECT_EQ(inst_.Run({inc}), 1);
    }
    EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), "1.0.0.000000");
    EXPECT_EQ(inst_.Run({inc}), 0);
    EXPECT_EQ(test::DifferingFiles(inst_.Files(), expected, true), std::vector<std::string>{});
  }
}

// A full package whose tables disagree could never be loaded again once
// installed: it is refused, and the installation stays as it was.
TEST_F(ApplyPhaseTest, AFullPackageWhoseTablesDisagreeIsRefused) {
  inst_.InstallType(21, 5);
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint32_t mainCount;
    int companionCount;  // -1: no companion file
  };
  const Case cases[] = {
      {"fixed, one companion short", 43, 5, 4},    {"list, one companion short", 35, 5, 4},
      {"fixed, one companion too many", 44, 4, 5}, {"split, one companion short", 21, 5, 4},
      {"fixed, no companion file", 43, 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = inst_.Files();
    const std::string full = inst_.FullPackage(c.type, c.mainCount, 3, "bad");
    const std::string companion = full.substr(0, full.size() - 1) + "r";
    if (c.companionCount < 0) {
      std::filesystem::remove(companion);
    } else {
      const std::string other =
          inst_.FullPackage(c.type, static_cast<std::uint32_t>(c.companionCount), 3, "other");
      test::WriteFileBytes(companion, ReadFileBytes(other.substr(0, other.size() - 1) + "r"));
    }
    EXPECT_EQ(inst_.Run({full}), 1);
    const auto now = inst_.Files();
    // Database files and versions as before; the failure is counted, and
    // the backups the refused package made are restored by the next run.
    std::vector<std::string> changed;
    for (const std::string& name : test::DifferingFiles(now, start)) {
      if (!name.ends_with(".bak") && name != kPendingMarkerName) changed.push_back(name);
    }
    EXPECT_EQ(changed, std::vector<std::string>{});
    EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), "1.0.0.000000");
    const std::size_t position = static_cast<std::size_t>(c.type - 15);
    EXPECT_EQ(Counts().substr(position, 1), "3");
    inst_.Restore(start);
  }
}

// Notes, each time a save puts a database file in place, whether the pending
// marker is on the disk at that moment. Saves run on the pool's threads.
class MarkerAtSaves : public FaultInjectionPlatform {
 public:
  explicit MarkerAtSaves(std::string marker) : marker_(std::move(marker)) {}
  bool MoveFileReplace(const std::string& from, const std::string& to) override {
    if (to.ends_with(".vqi") || to.ends_with(".vqr")) {
      const bool exists = NativePlatform()->Exists(marker_);
      std::lock_guard<std::mutex> hold(mutex_);
      present_.push_back(exists);
    }
    return FaultInjectionPlatform::MoveFileReplace(from, to);
  }
  std::vector<bool> Present() {
    std::lock_guard<std::mutex> hold(mutex_);
    return present_;
  }

 private:
  std::string marker_;
  std::mutex mutex_;
  std::vector<bool> present_;
};

// While the marker exists the backups are the databases before the run, and
// the next run restores them: it must outlast every save, and go once the run
// has committed.
TEST_F(ApplyPhaseTest, ThePendingMarkerStaysUntilEveryDatabaseIsSaved) {
  const std::string inc = inst_.IncrementalPackage(43, {2, 5}, 3);
  const std::string full = inst_.FullPackage(44, 3, 1);
  const std::string marker = inst_.DatabaseDir() + kPendingMarkerName;
  MarkerAtSaves watch(marker);
  {
    ScopedPlatform scope(&watch);
    ASSERT_EQ(inst_.Run({inc, full}), 0);
  }
  EXPECT_EQ(watch.Present(), std::vector<bool>(4, true));  // two files of two databases
  EXPECT_FALSE(test::FileExists(marker));
}

// Each database is saved once its last package is applied, but the result
// is that of applying every package first and then saving every database: a
// failed package wins over any verify or save failure, even one met before
// it; among those, the lowest type id wins. On any number of threads.
TEST_F(ApplyPhaseTest, FailuresAreChargedAsIfEverySaveFollowedEveryPackage) {
  enum class Kind { kIncremental, kFull, kTruncated, kUnverifiable };
  struct Package {
    Kind kind;
    std::uint8_t type;
  };
  using F = PackageFate;
  constexpr std::uint8_t kNone = 0;
  struct Case {
    const char* name;
    std::vector<Package> packages;
    std::uint8_t saveFails;  // the database whose main file cannot be put in place
    int result;
    std::uint8_t charged;
    int errorCode;
    std::optional<std::size_t> errorPackage;  // the package the error names
    std::vector<PackageFate> fates;
  };
  const Case cases[] = {
      {"every package applies",
       {{Kind::kIncremental, 35}, {Kind::kFull, 44}, {Kind::kIncremental, 43}},
       kNone,
       0,
       kNone,
       0,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"a bad package early",
       {{Kind::kTruncated, 44}, {Kind::kIncremental, 43}, {Kind::kIncremental, 35}},
       kNone,
       1,
       44,
       kFileSizeError,
       0,
       {F::kFailed, F::kNotReached, F::kNotReached}},
      {"a bad package late",
       {{Kind::kIncremental, 35}, {Kind::kIncremental, 43}, {Kind::kTruncated, 44}},
       kNone,
       1,
       44,
       kFileSizeError,
       2,
       {F::kApplied, F::kApplied, F::kFailed}},
      {"a verify failure",
       {{Kind::kIncremental, 35}, {Kind::kUnverifiable, 43}, {Kind::kIncremental, 44}},
       kNone,
       1,
       43,
       kRecordNotMatch,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"a save failure",
       {{Kind::kIncremental, 44}, {Kind::kIncremental, 43}, {Kind::kIncremental, 35}},
       35,
       1,
       35,
       kWriteFileError,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"a verify failure, then a bad package",
       {{Kind::kUnverifiable, 43}, {Kind::kIncremental, 35}, {Kind::kTruncated, 44}},
       kNone,
       1,
       44,
       kFileSizeError,
       2,
       {F::kApplied, F::kApplied, F::kFailed}},
      {"a save failure, then a bad package",
       {{Kind::kIncremental, 35}, {Kind::kIncremental, 43}, {Kind::kTruncated, 44}},
       35,
       1,
       44,
       kFileSizeError,
       2,
       {F::kApplied, F::kApplied, F::kFailed}},
      {"a verify failure met first, a save failure of a lower type",
       {{Kind::kUnverifiable, 43}, {Kind::kIncremental, 44}, {Kind::kIncremental, 35}},
       35,
       1,
       35,
       kWriteFileError,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"a save failure met first, a verify failure of a lower type",
       {{Kind::kIncremental, 44}, {Kind::kIncremental, 35}, {Kind::kUnverifiable, 43}},
       44,
       1,
       43,
       kRecordNotMatch,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"one database's packages spread through the call",
       {{Kind::kIncremental, 35},
        {Kind::kIncremental, 43},
        {Kind::kIncremental, 35},
        {Kind::kFull, 44},
        {Kind::kIncremental, 35}},
       kNone,
       0,
       kNone,
       0,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied, F::kApplied, F::kApplied}},
      {"a spread database that fails its save",
       {{Kind::kIncremental, 35}, {Kind::kIncremental, 43}, {Kind::kIncremental, 35}},
       35,
       1,
       35,
       kWriteFileError,
       std::nullopt,
       {F::kApplied, F::kApplied, F::kApplied}},
      {"a spread database whose last package is bad",
       {{Kind::kIncremental, 43},
        {Kind::kUnverifiable, 44},
        {Kind::kIncremental, 43},
        {Kind::kTruncated, 43}},
       kNone,
       1,
       43,
       kFileSizeError,
       3,
       {F::kApplied, F::kApplied, F::kApplied, F::kFailed}},
  };
  auto unverifiable = [&](std::uint8_t type, const std::string& name) {
    // Ids from 5 on cannot be repaired into 0, 1, ...
    const bool fixed43 = type == 43;
    const std::uint8_t mode = fixed43 ? 1 : 3;
    const std::uint32_t size = fixed43 ? 32 : 28;
    const std::uint32_t companionSize = fixed43 ? 16 : 50;
    const std::string full = inst_.PackageDir() + name + ".vqi";
    test::WriteFixedFile(full, {0x10, type, mode, size}, FixedRecords(size, 5, 3));
    std::string companion = full;
    companion.back() = 'r';
    test::WriteFixedFile(companion, {0x11, type, 0, companionSize},
                         FixedRecords(companionSize, 5, 3));
    return full;
  };
  const auto before = inst_.Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.packages.size(); ++i) {
      const Package& package = c.packages[i];
      const std::string name = "case" + std::to_string(i);
      const std::uint32_t salt = static_cast<std::uint32_t>(i + 1);
      switch (package.kind) {
        case Kind::kIncremental:
          paths.push_back(inst_.IncrementalPackage(
              package.type, {static_cast<std::uint32_t>(i % 5), 5}, salt, name));
          break;
        case Kind::kFull:
          paths.push_back(inst_.FullPackage(package.type, 7, salt, name));
          break;
        case Kind::kTruncated:
          paths.push_back(inst_.FullPackage(package.type, 9, salt, name));
          std::filesystem::resize_file(paths.back(), std::filesystem::file_size(paths.back()) - 5);
          break;
        case Kind::kUnverifiable:
          paths.push_back(unverifiable(package.type, name));
          break;
      }
    }
    std::optional<test::Snapshot> oneThread;
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(threads);
      inst_.Restore(before);
      inst_.SetThreads(threads);
      const std::string failingFile = c.saveFails == kNone ? "" : inst_.Stem(c.saveFails) + ".vqi";
      FaultInjectionPlatform faults;
      faults.FailWhen([&](std::uint64_t, const PlatformCallRecord& call) {
        return call.kind == PlatformCall::kMove && !failingFile.empty() &&
               call.target.ends_with(failingFile) && !call.path.ends_with(kBackupSuffix);
      });
      UpdateReport report;
      {
        ScopedPlatform scope(&faults);
        ASSERT_EQ(inst_.Run(paths, &report), c.result);
      }
      // The failures of the charged type only; the string grows as it must.
      const std::string now = Counts();
      std::string counts(now.size(), '0');
      if (c.result != 0 && counts.size() > static_cast<std::size_t>(c.charged - 15)) {
        counts[c.charged - 15] = '3';
      }
      EXPECT_EQ(now, counts);
      ASSERT_EQ(report.packages.size(), c.fates.size());
      for (std::size_t i = 0; i < c.fates.size(); ++i) {
        EXPECT_EQ(report.packages[i].fate, c.fates[i]) << i;
      }
      // A database is put in place once at most: after its last package.
      for (const Package& package : c.packages) {
        const std::string file = inst_.Stem(package.type) + ".vqi";
        EXPECT_LE(std::count_if(faults.Calls().begin(), faults.Calls().end(),
                                [&](const PlatformCallRecord& call) {
                                  return call.kind == PlatformCall::kMove &&
                                         call.target.ends_with(file) &&
                                         !call.path.ends_with(kBackupSuffix);
                                }),
                  1)
            << file;
      }
      if (c.result == 0) {
        ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kApplied);
        EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kNewVersion);
        const auto files = inst_.Files();
        if (!oneThread) oneThread = files;
        EXPECT_EQ(test::DifferingFiles(files, *oneThread), std::vector<std::string>{});
        EXPECT_NE(test::DifferingFiles(files, before), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRolledBack);
      const RolledBackRun& failure = std::get<RolledBackRun>(report.outcome);
      EXPECT_EQ(failure.chargedType, c.charged);
      EXPECT_EQ(failure.errorCode, c.errorCode);
      if (c.errorPackage) {
        EXPECT_EQ(failure.errorPath, paths[*c.errorPackage]);
      }
      if (c.saveFails == c.charged) {
        EXPECT_TRUE(failure.errorPath.ends_with(failingFile)) << failure.errorPath;
      }
      EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), "1.0.0.000000");
      EXPECT_EQ(test::DifferingFiles(inst_.Files(), before), std::vector<std::string>{});
    }
  }
}

PackageHeader Header(std::uint8_t kind, std::uint8_t type) { return {true, true, kind, type}; }

TEST(ClassifyPackagesTest, TheHeadersAloneDecideEveryPackagesFate) {
  using F = PackageFate;
  using Job = std::tuple<std::uint32_t, int, bool>;  // package, type, full
  const PackageHeader unreadable{false, false, 0, 0};
  const PackageHeader tooShort{true, false, 0, 0};
  struct Case {
    const char* name;
    std::vector<PackageHeader> headers;
    std::vector<PackageFate> fates;
    std::vector<Job> jobs;
    std::optional<std::uint32_t> unreadable;
  } cases[] = {
      {"no packages", {}, {}, {}, std::nullopt},
      {"an incremental package before a full one is applied, one after it is not",
       {Header(kIncrementalMain, 35), Header(kFullMain, 35), Header(kIncrementalMain, 35)},
       {F::kApplied, F::kApplied, F::kAfterFull},
       {{0, 35, false}, {1, 35, true}},
       std::nullopt},
      {"a full package leaves the other databases' incremental ones",
       {Header(kFullMain, 35), Header(kIncrementalMain, 43), Header(kFullMain, 43)},
       {F::kApplied, F::kApplied, F::kApplied},
       {{0, 35, true}, {1, 43, false}, {2, 43, true}},
       std::nullopt},
      {"short packages, companions, other kinds and types without an updater are skipped",
       {tooShort, Header(kFullCompanion, 35), Header(kIncrementalCompanion, 35), Header(0x55, 35),
        Header(kFullMain, 20), Header(kIncrementalMain, 99), Header(kIncrementalMain, 21)},
       {F::kTooShort, F::kNotMainFile, F::kNotMainFile, F::kNotMainFile, F::kUnknownType,
        F::kUnknownType, F::kApplied},
       {{6, 21, false}},
       std::nullopt},
      {"a package that cannot be opened stops the run there",
       {Header(kIncrementalMain, 35), unreadable, Header(kFullMain, 43), unreadable},
       {F::kApplied, F::kFailed, F::kNotReached, F::kNotReached},
       {{0, 35, false}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackagePlan plan = ClassifyPackages(c.headers);
    EXPECT_EQ(plan.fates, c.fates);
    std::vector<Job> jobs;
    for (const PackageJob& job : plan.jobs) jobs.emplace_back(job.package, job.type, job.full);
    EXPECT_EQ(jobs, c.jobs);
    EXPECT_EQ(plan.unreadable, c.unreadable);
  }
}

// A written file against the checksum the package stamp file gives it.
TEST(CheckStoredChecksumTest, ZeroAndMissingChecksumsAreNotChecked) {
  test::TempDir dir;
  test::WriteFixedFile(dir / "vq100035.vqi", {kFullMain, 43, 1, 32}, FixedRecords(32, 0, 2));
  const std::string stored =
      std::to_string(ReadStoredChecksum(FixtureEnv().platform, dir / "vq100035.vqi"));
  const std::string stamp = dir / "stamp.con";
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> value;
    ChecksumCheck check;
  } cases[] = {
      {"not listed", "vq100035.vqi", std::nullopt, ChecksumCheck::kNotListed},
      {"zero", "vq100035.vqi", "0", ChecksumCheck::kNotListed},
      {"all bits set", "vq100035.vqi", "4294967295", ChecksumCheck::kNotListed},
      {"another checksum", "vq100035.vqi", "12345", ChecksumCheck::kDiffers},
      {"its checksum", "vq100035.vqi", stored, ChecksumCheck::kMatches},
      {"a file that is missing", "vq100035.vqr", "12345", ChecksumCheck::kDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(stamp);
    if (c.value) {
      ASSERT_TRUE(IniFileWriteString(kChecksumSection, c.file, *c.value, stamp));
    }
    IniFile stamps(stamp, FixtureEnv().platform);
    ASSERT_TRUE(stamps.Load());
    EXPECT_EQ(CheckStoredChecksum(FixtureEnv().platform, stamps, dir.path(), c.file), c.check);
  }
}

}  // namespace
}  // namespace vq
