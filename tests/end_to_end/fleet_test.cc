// Whole updates of installations at several versions: a package set bound to
// the versions it was made from, the check of every written file before
// anything is committed, and the split database's parts put back with the
// rest when a run fails after saving them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "support/fault_injection.h"
#include "support/installation.h"
#include "support/test_env.h"
#include "updaters/databases.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

constexpr char kOldVersion[] = "1.0.5.000000";
constexpr char kNewVersion[] = "1.0.7.000000";
constexpr char kStampName[] = "vq120011.con";

// One failure at position `position` of a fresh count string, or none.
std::string Counts(std::size_t position, char digit, std::size_t length) {
  std::string counts(length, '0');
  if (position < length) counts[position] = digit;
  return counts;
}

// Every database, type 21 split in two parts (part 00 closed, part 01 open).
class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const DatabaseDescriptor& database : UpdatedDatabases()) {
      if (database.typeId != 21) inst_.InstallType(database.typeId, 12);
    }
    inst_.InstallType(21, 100050);
    inst_.SplitType21();
    start_ = inst_.Files();
  }

  // A set of incremental packages, type 21's records in its open part only,
  // so that a rollback leaves every file as it was.
  std::vector<std::string> IncrementalSet() {
    return {inst_.IncrementalPackage(21, {100049, 100050}, 3, "a21"),
            inst_.IncrementalPackage(43, {1, 12}, 4, "b43"),
            inst_.IncrementalPackage(47, {0, 12}, 5, "c47")};
  }

  void WriteStamp(const std::map<std::string, std::string>& checksums = {}) {
    inst_.WritePackageStamp(kNewVersion, "20261218", checksums);
  }
  void SetBaseVersions(const std::string& value) {
    ASSERT_TRUE(IniFileWriteString("HEADER", "BaseVersions", value, inst_.PackageStamp()));
  }

  // The checksums the files of `types` carry after a clean run of `packages`.
  std::map<std::string, std::string> CleanChecksums(const std::vector<std::string>& packages,
                                                    const std::vector<std::uint8_t>& types) {
    WriteStamp();
    EXPECT_EQ(inst_.Run(packages), 0);
    std::map<std::string, std::string> checksums;
    for (std::uint8_t type : types) {
      for (const std::string& name : FindDatabase(type)->CheckedFileNamesAndExtraTable()) {
        checksums[name] =
            std::to_string(ReadStoredChecksum(FixtureEnv().platform, inst_.DatabaseDir() + name));
      }
    }
    inst_.Restore(start_);
    return checksums;
  }

  // Every record file, backup and marker as at the start; the stamp file as
  // well but for its error counts.
  void ExpectAsBefore() {
    const Snapshot now = inst_.Files();
    EXPECT_EQ(test::DifferingFiles(start_, now), std::vector<std::string>{});
    EXPECT_EQ(test::StampWithoutErrorCounts(now), test::StampWithoutErrorCounts(start_));
  }

  Installation inst_{kOldVersion};
  Snapshot start_;
};

TEST_F(FleetTest, ASetServesTheInstalledVersionsItLists) {
  const struct {
    const char* what;
    const char* value;  // nullptr: no key
    bool serves;
  } cases[] = {
      {"no key", nullptr, true},
      {"blanks only", " \t ", true},
      {"this version", kOldVersion, true},
      {"this version among others, tab-separated", "1.0.4.000000\t1.0.5.000001  1.0.6", true},
      {"twelve versions, longer than a stamp value's ordinary buffer, this one last",
       "1.0.10.000000 1.0.11.000000 1.0.12.000000 1.0.13.000000 1.0.14.000000 1.0.15.000000 "
       "1.0.16.000000 1.0.17.000000 1.0.18.000000 1.0.19.000000 1.0.20.000000 1.0.5.000000",
       true},
      {"another version", "1.0.6.000000", false},
      {"an unreadable token", "1.0.5.000000 1.0.x", false},
      {"a version of two numbers", "1.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inst_.Restore(start_);
    const std::vector<std::string> packages = IncrementalSet();
    WriteStamp();
    if (c.value != nullptr) SetBaseVersions(c.value);
    if (c.serves) {
      EXPECT_EQ(inst_.Run(packages), 0);
      EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kNewVersion);
      continue;
    }
    EXPECT_EQ(inst_.Run(packages), 1);
    // Refused before anything was backed up or written: one failure of the
    // run at position 0, nothing else.
    ExpectAsBefore();
    EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror"), Counts(0, '1', 33));
    EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kOldVersion);
  }
}

TEST_F(FleetTest, AFreshInstallationIsRefusedABoundSetAndTakesAFullOne) {
  std::filesystem::remove_all(inst_.DatabaseDir());
  std::filesystem::create_directories(inst_.DatabaseDir());
  std::vector<std::string> incremental = IncrementalSet();
  WriteStamp();
  SetBaseVersions("1.0.6.000000");
  EXPECT_EQ(inst_.Run(incremental), 1);
  for (const auto& [name, bytes] : inst_.Files()) EXPECT_EQ(name, kStampName);
  EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror"), Counts(0, '1', 33));

  std::vector<std::string> full;
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    full.push_back(inst_.FullPackage(database.typeId, 20, 7));
  }
  WriteStamp();  // a set of full packages is bound to no version
  SetBaseVersions("");
  EXPECT_EQ(inst_.Run(full), 0);
  EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kNewVersion);
}

// A written file that does not carry the set's checksum: every database is
// put back, type 21's summaries and parts with the rest, the version stays,
// and only that database's digit is 9.
TEST_F(FleetTest, AChecksumMismatchPutsEveryDatabaseBack) {
  const std::vector<std::string> packages = IncrementalSet();
  const std::map<std::string, std::string> clean = CleanChecksums(packages, {21, 43, 47});
  const struct {
    const char* file;
    std::uint8_t type;
  } cases[] = {{"vq100035.vqi", 43}, {"vq100047.vqr", 47}, {"vq100006.vqi", 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    inst_.Restore(start_);
    std::map<std::string, std::string> checksums = clean;
    checksums[c.file] = "77";
    WriteStamp(checksums);
    EXPECT_EQ(inst_.Run(packages), 1);
    ExpectAsBefore();
    EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror"), Counts(c.type - 15, '9', 49));
    EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), kOldVersion);
  }
  // The same set with the right checksums goes through.
  inst_.Restore(start_);
  WriteStamp(clean);
  EXPECT_EQ(inst_.Run(packages), 0);
}

// Type 21 saves first; a later database then fails its save. Type 21 is put
// back with the rest: its summaries, the open part it rewrote, and, after a
// full package that shrank it, the part it removed.
TEST_F(FleetTest, ALaterFailedSavePutsType21Back) {
  const struct {
    const char* what;
    std::uint32_t full21;  // records of a full type-21 package; 0: incremental
  } cases[] = {{"incremental type 21", 0},
               {"full type 21 of one part", 50},
               {"full type 21 of three parts, one of them new", 200010}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inst_.Restore(start_);
    std::vector<std::string> packages = IncrementalSet();
    if (c.full21 != 0) packages[0] = inst_.FullPackage(21, c.full21, 9, "a21");
    WriteStamp();
    inst_.SetThreads(1);  // the calls come in a fixed order
    std::uint64_t failAt = 0;
    {
      FaultInjectionPlatform counter;
      ScopedPlatform scope(&counter);
      ASSERT_EQ(inst_.Run(packages), 0);
      const std::vector<PlatformCallRecord>& calls = counter.Calls();
      for (std::size_t i = 0; i < calls.size() && failAt == 0; ++i) {
        if (calls[i].kind == PlatformCall::kNewWritable &&
            calls[i].path.find("vq100047") != std::string::npos) {
          failAt = i + 1;
        }
      }
    }
    ASSERT_NE(failAt, 0u);
    inst_.Restore(start_);
    {
      FaultInjectionPlatform faults;
      ScopedPlatform scope(&faults);
      faults.FailNthCall(failAt);
      EXPECT_EQ(inst_.Run(packages), 1);
    }
    ExpectAsBefore();
    EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror"), Counts(47 - 15, '3', 33));
  }
}

// A package that fails after one that was skipped: the report names the
// failing package by its own path and place, not by its place among the
// packages the run applies.
TEST_F(FleetTest, AFailureAfterASkippedPackageNamesTheFailingPackage) {
  const std::string skipped = inst_.PackageDir() + "short.vqi";
  test::WriteFileBytes(skipped, {0x12, 43});
  const std::string good = inst_.IncrementalPackage(43, {1, 12}, 4, "b43");
  const std::string bad = inst_.IncrementalPackage(47, {0, 12}, 5, "c47");
  std::filesystem::resize_file(bad, std::filesystem::file_size(bad) - 5);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    inst_.Restore(start_);
    inst_.SetThreads(threads);
    WriteStamp();
    UpdateReport report;
    EXPECT_EQ(inst_.Run({skipped, good, bad}, &report), 1);
    ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRolledBack);
    const RolledBackRun& failure = std::get<RolledBackRun>(report.outcome);
    EXPECT_EQ(failure.errorPath, bad);
    ASSERT_EQ(report.packages.size(), 3u);
    EXPECT_EQ(report.packages[0].fate, PackageFate::kTooShort);
    EXPECT_EQ(report.packages[1].fate, PackageFate::kApplied);
    EXPECT_EQ(report.packages[2].fate, PackageFate::kFailed);
    EXPECT_EQ(failure.chargedType, 47);
    ExpectAsBefore();
  }
}

// A stale part whose main file went while its companion's delete failed is
// still stale: the next save removes the companion too.
TEST_F(FleetTest, AStaleCompanionPartIsRemovedByTheNextSave) {
  WriteStamp();
  ASSERT_EQ(inst_.Run({inst_.FullPackage(21, 50, 9)}), 0);
  const std::string part = inst_.DatabaseDir() + "vq100006.vqr_01";
  EXPECT_FALSE(test::FileExists(part));
  EXPECT_FALSE(test::FileExists(inst_.DatabaseDir() + "vq100006.vqi_01"));
  // What a failed delete of the companion leaves.
  test::WriteFileBytes(part, start_.at("vq100006.vqr_01"));

  inst_.WritePackageStamp("1.0.8.000000", "20261219");
  ASSERT_EQ(inst_.Run({inst_.IncrementalPackage(21, {50}, 2, "next")}), 0);
  EXPECT_FALSE(test::FileExists(part));
  for (const auto& [name, bytes] : inst_.Files()) EXPECT_FALSE(name.ends_with(".bak")) << name;
}

}  // namespace
}  // namespace vq
