// What the next run finds after a run that was killed: backups to put back
// or throw away, and closed parts of the split database whose checksum word
// was not rewritten with the record.
#include "entry/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/coding.h"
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

}  // namespace
}  // namespace vq
