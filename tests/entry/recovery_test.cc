// What the next run finds after a run that was killed: backups to put back
// or throw away, and closed parts of the split database whose checksum word
// was not rewritten with the record.
#include "entry/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/coding.h"
#include "support/fault_injection.h"
#include "support/installation.h"
#include "support/update_scenario.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;
using test::Snapshot;

constexpr char kMainPart[] = "vq100006.vqi_00";
constexpr char kCompanionPart[] = "vq100006.vqr_00";
constexpr std::size_t kMainHeader = 48;
constexpr std::size_t kCompanionHeader = 12;

class RecoveryTest : public ::testing::Test {
 protected:
  // The clean run's bodies with the checksum words as they were before it:
  // a run killed after patching the records and before the words.
  Bytes PatchedWithStaleChecksum(const std::string& part, std::size_t header) {
    Bytes bytes = scenario_.expected.at(part);
    const Bytes& old = scenario_.start.at(part);
    std::memcpy(bytes.data(), old.data(), header);
    return bytes;
  }

  std::vector<std::string> DifferencesFromCleanRun() {
    return test::DifferingFiles(scenario_.inst.Files(), scenario_.expected, true);
  }

  test::UpdateScenario scenario_;
};

TEST_F(RecoveryTest, StaleChecksumOfPatchedClosedPartIsRepairedAfterAKill) {
  struct Case {
    const char* name;
    bool main;
    bool companion;
  } cases[] = {
      {"main part", true, false}, {"companion part", false, true}, {"both parts", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot killed = scenario_.start;
    if (c.main) killed[kMainPart] = PatchedWithStaleChecksum(kMainPart, kMainHeader);
    if (c.companion)
      killed[kCompanionPart] = PatchedWithStaleChecksum(kCompanionPart, kCompanionHeader);
    ASSERT_NE(killed, scenario_.start);
    killed[kPendingMarkerName] = {};
    scenario_.inst.Restore(killed);

    EXPECT_EQ(scenario_.inst.Run(scenario_.packages), 0);
    EXPECT_EQ(DifferencesFromCleanRun(), std::vector<std::string>{});
  }
}

TEST_F(RecoveryTest, RepairRewritesOnlyStaleWords) {
  Snapshot killed = scenario_.expected;
  Bytes& part = killed[kMainPart];
  EncodeFixed32(part.data() + 44, DecodeFixed32(part.data() + 44) ^ 0x5A5A5A5Au);
  killed[kPendingMarkerName] = {};
  scenario_.inst.Restore(killed);

  ASSERT_EQ(RecoverInterruptedRun(FixtureEnv().platform, scenario_.inst.DatabaseDir()),
            RecoveryOutcome::kPutBack);
  const Snapshot now = scenario_.inst.Files();
  EXPECT_EQ(now.count(kPendingMarkerName), 0u);
  EXPECT_EQ(test::DifferingFiles(now, scenario_.expected, true), std::vector<std::string>{});
}

TEST_F(RecoveryTest, BackupIsRestoredOnlyWhenARunWasUnderWay) {
  const std::string name = "vq100028.vqi";
  for (bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "marker present" : "no marker");
    Snapshot left = scenario_.expected;
    left[name + ".bak"] = scenario_.start.at(name);
    if (interrupted) left[kPendingMarkerName] = {};
    scenario_.inst.Restore(left);

    ASSERT_EQ(RecoverInterruptedRun(FixtureEnv().platform, scenario_.inst.DatabaseDir()),
              interrupted ? RecoveryOutcome::kPutBack : RecoveryOutcome::kNoneInterrupted);
    const Snapshot now = scenario_.inst.Files();
    EXPECT_EQ(now.count(name + ".bak"), 0u);
    EXPECT_EQ(now.count(kPendingMarkerName), 0u);
    EXPECT_EQ(now.at(name), interrupted ? scenario_.start.at(name) : scenario_.expected.at(name));
  }
}

// A backup that cannot be moved back is the only copy of its file: the
// marker and the backup stay, the call is refused, and the next call puts
// the file back, even one whose set is not newer.
TEST_F(RecoveryTest, ABackupThatCannotBeMovedBackKeepsTheMarkerForTheNextCall) {
  const std::string name = "vq100028.vqi";
  const std::string dir = scenario_.inst.DatabaseDir();
  const struct {
    const char* what;
    bool folder;  // a folder in the file's place, else an injected failure
  } cases[] = {{"an injected failure", false}, {"a folder in the file's place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot killed = scenario_.start;
    killed.erase(name);
    for (const char* file : {"vq100028.vqi", "vq100028.vqr"}) {
      killed[std::string(file) + ".bak"] = scenario_.start.at(file);
    }
    killed["vq100028.vqr"] = scenario_.expected.at("vq100028.vqr");
    if (!c.folder) killed[name] = scenario_.expected.at(name);
    killed[kPendingMarkerName] = {};
    scenario_.inst.Restore(killed);
    if (c.folder) std::filesystem::create_directory(dir + name);

    FaultInjectionPlatform faults;
    if (!c.folder) {
      faults.FailWhen([&](std::uint64_t, const PlatformCallRecord& call) {
        return call.kind == PlatformCall::kMove && call.path.ends_with(name + ".bak");
      });
    }
    UpdateReport report;
    {
      ScopedPlatform scope(&faults);
      EXPECT_EQ(scenario_.inst.Run(scenario_.packages, &report), 1);
    }
    EXPECT_EQ(PartOf<RefusedRun>(report).reason, RefusalReason::kRecoveryFailed);
    // The refusal names the backup and the file it could not take the place of.
    EXPECT_NE(PartOf<RefusedRun>(report).detail.find(name + ".bak cannot be put back as "),
              std::string::npos)
        << PartOf<RefusedRun>(report).detail;
    Snapshot now = scenario_.inst.Files();
    EXPECT_EQ(now.count(kPendingMarkerName), 1u);
    ASSERT_EQ(now.count(name + ".bak"), 1u);
    EXPECT_EQ(now.at(name + ".bak"), scenario_.start.at(name));
    EXPECT_EQ(now.at("vq100028.vqr"), scenario_.start.at("vq100028.vqr"));
    EXPECT_EQ(scenario_.inst.LocalValue("HEADER", "lasterror"), "3" + std::string(32, '0'));

    if (c.folder) std::filesystem::remove(dir + name);
    // Not newer than the installed version: the call has nothing else to do.
    scenario_.inst.WritePackageStamp(scenario_.inst.LocalValue("HEADER", "DataFileVersion"), "1");
    EXPECT_EQ(scenario_.inst.Run(scenario_.packages, &report), 0);
    EXPECT_EQ(report.OutcomeKind(), UpdateOutcome::kNothingToDo);
    EXPECT_TRUE(report.interruptedRunPutBack);
    now = scenario_.inst.Files();
    EXPECT_EQ(test::DifferingFiles(now, scenario_.start, false), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vq
