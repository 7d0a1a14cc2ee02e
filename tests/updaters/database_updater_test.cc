// Backups and their commit or rollback, and the registry's order.
#include "updaters/database_updater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/record_files.h"
#include "support/temp_dir.h"
#include "updaters/databases.h"
#include "updaters/updater_registry.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;
using test::FileExists;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Every load backs the database's two files up first; the files here are
// too short to hold records, so they load as empty tables.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { updater_ = MakeUpdater(FixtureEnv(), 21, dir_.path()); }
  test::TempDir dir_;
  std::unique_ptr<DatabaseUpdater> updater_;
};

TEST_F(BackupTest, CreateEmptyMakesMissingFilesAndBacksThemUp) {
  WriteFileBytes(dir_ / "vq100006.vqi", {1, 2, 3});
  updater_->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqr").size(), 0u);
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqr.bak").size(), 0u);
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqi.bak"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(FileExists(dir_ / "vq100003.vqr.bak"));  // the extra file is never backed up
}

TEST_F(BackupTest, LeaveNeitherMakesAMissingFileNorBacksItUp) {
  updater_->LoadDatabase(MissingFiles::kLeave);
  EXPECT_FALSE(FileExists(dir_ / "vq100006.vqr"));
  EXPECT_FALSE(FileExists(dir_ / "vq100006.vqr.bak"));
}

TEST_F(BackupTest, AnExistingBackupIsNeverRefreshed) {
  WriteFileBytes(dir_ / "vq100006.vqr", {5});
  WriteFileBytes(dir_ / "vq100006.vqr.bak", {9, 9});
  updater_->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqr.bak"), (Bytes{9, 9}));
  // ...and it is what a rollback restores.
  updater_->FinishUpdate(false);
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqr"), (Bytes{9, 9}));
}

TEST_F(BackupTest, CommitDeletesBackupsAndKeepsFiles) {
  WriteFileBytes(dir_ / "vq100006.vqi", {1});
  WriteFileBytes(dir_ / "vq100006.vqr", {2});
  updater_->LoadDatabase(MissingFiles::kLeave);
  WriteFileBytes(dir_ / "vq100006.vqi", {7});
  updater_->FinishUpdate(true);
  EXPECT_FALSE(FileExists(dir_ / "vq100006.vqi.bak"));
  EXPECT_FALSE(FileExists(dir_ / "vq100006.vqr.bak"));
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqi"), (Bytes{7}));
}

TEST_F(BackupTest, RollbackWithoutBackupLeavesTheFile) {
  WriteFileBytes(dir_ / "vq100006.vqi", {4});
  EXPECT_FALSE(updater_->FinishUpdate(false));
  EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqi"), (Bytes{4}));
}

// Either file's failed step fails the whole, whichever file it was.
TEST_F(BackupTest, AFailedStepOnEitherFileIsReported) {
  for (const char* lost : {"vq100006.vqi.bak", "vq100006.vqr.bak", ""}) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(lost) + (commit ? " commit" : " rollback"));
      updater_ = MakeUpdater(FixtureEnv(), 21, dir_.path());
      WriteFileBytes(dir_ / "vq100006.vqi", {1});
      WriteFileBytes(dir_ / "vq100006.vqr", {2});
      updater_->LoadDatabase(MissingFiles::kLeave);
      if (*lost != '\0') std::filesystem::remove(dir_ / lost);
      WriteFileBytes(dir_ / "vq100006.vqi", {7});
      EXPECT_EQ(updater_->FinishUpdate(commit), *lost == '\0');
    }
  }
}

// Backups of read-only files are read-only too. A commit must still remove
// them (a backup left behind is what a later rollback restores), and a
// rollback must still replace a file that was never rewritten.
TEST_F(BackupTest, ReadOnlyFilesAreCommittedAndRolledBack) {
  auto makeReadOnly = [&](const char* name) {
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  };
  auto readOnly = [&](const char* name) {
    return (std::filesystem::status(dir_ / name).permissions() &
            std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  };
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    WriteFileBytes(dir_ / "vq100006.vqi", {1});
    WriteFileBytes(dir_ / "vq100006.vqr", {2});
    makeReadOnly("vq100006.vqi");
    makeReadOnly("vq100006.vqr");
    updater_->LoadDatabase(MissingFiles::kCreateEmpty);
    ASSERT_TRUE(readOnly("vq100006.vqi.bak"));
    // The main file was rewritten (and so made writable); the companion not.
    std::filesystem::permissions(dir_ / "vq100006.vqi", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    WriteFileBytes(dir_ / "vq100006.vqi", {7});
    updater_->FinishUpdate(commit);
    EXPECT_FALSE(FileExists(dir_ / "vq100006.vqi.bak"));
    EXPECT_FALSE(FileExists(dir_ / "vq100006.vqr.bak"));
    EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqi"),
              (Bytes{static_cast<std::uint8_t>(commit ? 7 : 1)}));
    EXPECT_EQ(ReadFileBytes(dir_ / "vq100006.vqr"), (Bytes{2}));
    for (const char* name : {"vq100006.vqi", "vq100006.vqr"}) {
      std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
  }
}

TEST(UpdaterRegistryTest, IteratesInAscendingTypeId) {
  test::TempDir dir;
  UpdaterRegistry registry;
  for (const DatabaseDescriptor& row : UpdatedDatabases()) {
    registry.Insert(row.typeId, MakeUpdater(FixtureEnv(), row.typeId, dir.path()));
  }
  std::vector<int> order;
  for (const auto& [id, updater] : registry) order.push_back(id);
  EXPECT_EQ(order, (std::vector<int>{21, 25, 26, 27, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47}));
  EXPECT_NE(registry.Find(44), nullptr);
  EXPECT_EQ(registry.Find(20), nullptr);
}

}  // namespace
}  // namespace vq
