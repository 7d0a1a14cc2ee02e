#include "recordstore/pending_replacements.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "recordstore/fixed_table.h"
#include "support/fault_injection.h"
#include "support/raised_code.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;

class PendingReplacementsTest : public ::testing::Test {
 protected:
  // Two installed tables, and the same tables saved anew (to other files) as
  // the reference of what a pending save must install.
  void SetUp() override {
    for (const char* name : {"a.vqi", "b.vqi"}) {
      old_.push_back(dir_.MakeFile(name, Bytes{1, 2, 3}));
      IndexedRecordTable reference(test::FixtureEnv(), 32, TableIdentity{kFullMain, 26, 0x11});
      Fill(&reference);
      reference.Save(dir_.Path(std::string("ref_") + name));
      expected_.push_back(test::ReadFileBytes(dir_.Path(std::string("ref_") + name)));
    }
  }

  void Fill(IndexedRecordTable* table) {
    table->Load(dir_.Path("missing"));  // an empty, ready table
    for (std::uint32_t id = 0; id < 50; ++id) table->AppendRecord(test::FixedRecord(32, id).data());
  }

  // Saves both tables through `env`, leaving their flush to `pending`.
  void SaveBoth(const UpdateEnv& env, PendingReplacements* pending) {
    for (const std::string& path : old_) {
      IndexedRecordTable table(env, 32, TableIdentity{kFullMain, 26, 0x11});
      Fill(&table);
      table.Save(path, false, 0, FixedTable::kToEnd, std::nullopt, pending);
    }
  }

  void ExpectOld(std::size_t i) {
    EXPECT_EQ(test::ReadFileBytes(old_[i]), (Bytes{1, 2, 3})) << old_[i];
    EXPECT_FALSE(test::FileExists(old_[i] + kTemporarySuffix)) << old_[i];
  }

  test::TempDir dir_;
  std::vector<std::string> old_;
  std::vector<Bytes> expected_;
};

TEST_F(PendingReplacementsTest, TargetsChangeOnlyWhenCommittedAndThenAsASaveWritesThem) {
  PendingReplacements pending;
  SaveBoth(test::FixtureEnv(), &pending);
  // The tables are gone; the files wait beside their targets.
  for (const std::string& path : old_) {
    EXPECT_EQ(test::ReadFileBytes(path), (Bytes{1, 2, 3})) << path;
    EXPECT_TRUE(test::FileExists(path + kTemporarySuffix)) << path;
  }
  pending.CommitAll();
  EXPECT_TRUE(pending.Empty());
  for (std::size_t i = 0; i < old_.size(); ++i) {
    EXPECT_EQ(test::ReadFileBytes(old_[i]), expected_[i]) << old_[i];
    EXPECT_FALSE(test::FileExists(old_[i] + kTemporarySuffix));
  }
}

TEST_F(PendingReplacementsTest, AbandonedOrDroppedFilesLeaveTheTargetsAsTheyWere) {
  {
    PendingReplacements pending;
    SaveBoth(test::FixtureEnv(), &pending);
    pending.AbandonAll();
    ExpectOld(0);
    ExpectOld(1);
    pending.CommitAll();  // nothing left to install
  }
  {
    PendingReplacements pending;
    SaveBoth(test::FixtureEnv(), &pending);
  }
  ExpectOld(0);
  ExpectOld(1);
}

// A flush or rename that fails raises what the save itself would have (104,
// naming the file); the files after it are not installed.
TEST_F(PendingReplacementsTest, AFailedCommitNamesItsFileAndInstallsNoneAfterIt) {
  for (const PlatformCall kind : {PlatformCall::kSync, PlatformCall::kMove}) {
    FaultInjectionPlatform faults;
    test::TestEnv env(faults);
    PendingReplacements pending;
    SaveBoth(env, &pending);
    faults.FailKind(kind);
    try {
      pending.CommitAll();
      ADD_FAILURE() << PlatformCallName(kind) << ": no failure";
    } catch (const CVirusException& e) {
      EXPECT_EQ(e.code(), kWriteFileError) << PlatformCallName(kind);
      EXPECT_EQ(e.path(), old_[0]) << PlatformCallName(kind);
      EXPECT_NE(e.reason().find("cannot be replaced"), std::string::npos) << e.reason();
    }
    faults.ClearFailures();
    ExpectOld(0);
    ExpectOld(1);
  }
}

}  // namespace
}  // namespace vq
