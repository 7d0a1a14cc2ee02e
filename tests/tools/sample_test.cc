// The seeded generator: same seed, same bytes; a valid installation in the
// databases' own modes; each kind of change does what its name says.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "entry/stamps.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "support/temp_dir.h"
#include "vqtool/verify.h"
#include "support/test_env.h"

namespace vq::tool {
namespace {

std::map<std::string, Bytes> Files(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(DatabaseDirOf(root)))
    files[e.path().filename().string()] = test::ReadFileBytes(e.path().string());
  return files;
}

class SampleTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(SampleTest, SameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  SampleOptions options;
  options.seed = 42;
  options.scale = 0.01;
  WriteSample(dir_ / "a", options);
  WriteSample(dir_ / "b", options);
  options.seed = 43;
  WriteSample(dir_ / "c", options);
  const auto a = Files(dir_ / "a");
  EXPECT_EQ(a.size(), 15u * 2 + 1 + 1 + 2);  // tables, extra, stamp, one part pair
  EXPECT_EQ(a, Files(dir_ / "b"));
  const auto c = Files(dir_ / "c");
  EXPECT_NE(a.at("vq100026.vqr"), c.at("vq100026.vqr"));
}

TEST_F(SampleTest, IsAValidInstallationInTheDatabasesModes) {
  SampleOptions options;
  options.seed = 3;
  options.scale = 0.01;
  const std::string root = dir_ / "s";
  const InstallationRecords records = WriteSample(root, options);
  const VerifyReport report = VerifyInstallation(root);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  EXPECT_EQ(report.version, options.version);
  EXPECT_EQ(report.lastError, std::string(49, '0'));

  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    const DatabaseRecords& db = records.databases.at(s.typeId);
    EXPECT_EQ(db.main.size(), SampleCount(s, options.scale)) << s.stem;
    ASSERT_EQ(db.companion.size(), db.main.size()) << s.stem;
    for (std::size_t i = 0; i < db.main.size(); ++i) {
      ASSERT_EQ(FixedId(db.main[i]), i) << s.stem;
      ASSERT_EQ(CompanionId(s, db.companion[i]), i) << s.stem;
    }
    const RecordFileInfo main = ExamineRecordFile(DatabaseDirOf(root) + s.MainName(), {}, false);
    EXPECT_EQ(CipherModeOf(main.header.mode), s.vqiMode) << s.stem;
    // The stamp file records every file's checksum.
    for (const std::string& name : {s.MainName(), s.CompanionName()}) {
      EXPECT_EQ(IniFileReadInt(kChecksumSection, name, 1, LocalStampOf(root)),
                ReadStoredChecksum(FixtureEnv().platform, DatabaseDirOf(root) + name))
          << name;
    }
  }
  EXPECT_FALSE(records.databases.at(21).extra.empty());
}

TEST_F(SampleTest, CountsFollowTheScale) {
  EXPECT_EQ(SampleCount(UpdatedDatabaseOf(21), 1), 60000u);
  EXPECT_EQ(SampleCount(UpdatedDatabaseOf(21), 4), 240000u);  // three parts
  EXPECT_EQ(SampleCount(UpdatedDatabaseOf(26), 0.5), 750u);
  EXPECT_EQ(SampleCount(UpdatedDatabaseOf(26), 0.0001), 1u);
}

TEST_F(SampleTest, ListRecordsKeepTheirLayoutsFields) {
  SampleRng rng(8);
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    if (!s.IsList()) continue;
    for (std::uint32_t id : {0u, 77u, 0xFFFFFFF0u}) {
      const Bytes r = MakeCompanionRecord(s, id, rng);
      EXPECT_EQ(ListId(s.layout, r), id) << s.stem;
      EXPECT_EQ(VariableRecordLength(s.layout, r.data()), r.size()) << s.stem;
      EXPECT_LE(r.size(), kMaxVariableRecordLength);
    }
  }
}

TEST_F(SampleTest, EachChangeDoesWhatItSays) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(36);
  SampleRng base(1);
  const DatabaseRecords a = MakeDatabase(s, 200, base);
  struct Case {
    Change change;
    std::function<void(const DatabaseRecords&)> check;
  } cases[] = {
      {Change::kNone, [&](const DatabaseRecords& b) { EXPECT_EQ(b.main, a.main); }},
      {Change::kReplace,
       [&](const DatabaseRecords& b) {
         EXPECT_EQ(b.main.size(), a.main.size());
         EXPECT_TRUE(b.main != a.main || b.companion != a.companion);
         for (std::size_t i = 0; i < b.companion.size(); ++i)
           EXPECT_EQ(CompanionId(s, b.companion[i]), i);
       }},
      {Change::kAppend,
       [&](const DatabaseRecords& b) {
         ASSERT_GT(b.main.size(), a.main.size());
         EXPECT_TRUE(std::equal(a.main.begin(), a.main.end(), b.main.begin()));
         EXPECT_EQ(b.companion.size(), b.main.size());
         EXPECT_EQ(FixedId(b.main.back()), b.main.size() - 1);
       }},
      {Change::kShrink,
       [&](const DatabaseRecords& b) {
         EXPECT_LT(b.main.size(), a.main.size());
         EXPECT_EQ(b.companion.size(), b.main.size());
       }},
      {Change::kReorder,
       [&](const DatabaseRecords& b) {
         EXPECT_EQ(b.main, a.main);
         EXPECT_NE(b.companion, a.companion);
         EXPECT_TRUE(
             std::is_permutation(b.companion.begin(), b.companion.end(), a.companion.begin()));
       }},
      {Change::kRegenerate,
       [&](const DatabaseRecords& b) {
         EXPECT_LT(b.main.size(), a.main.size());
         EXPECT_NE(b.main[1], a.main[1]);
       }},
      {Change::kEmpty, [&](const DatabaseRecords& b) { EXPECT_TRUE(b.main.empty()); }},
  };
  for (const Case& c : cases) {
    DatabaseRecords b = a;
    SampleRng rng(5);
    ChangeDatabase(s, c.change, rng, &b);
    SCOPED_TRACE(ChangeName(c.change));
    c.check(b);
  }
}

TEST_F(SampleTest, NextVersionTouchesEveryDatabaseAndRegeneratesTheChosenOne) {
  SampleOptions options;
  options.scale = 0.005;
  const InstallationRecords a = GenerateSample(options);
  NextVersionOptions next;
  next.regenerate = {44};
  const InstallationRecords b = NextVersion(a, next);
  EXPECT_EQ(b.version, next.version);
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    const DatabaseRecords& before = a.databases.at(s.typeId);
    const DatabaseRecords& after = b.databases.at(s.typeId);
    if (s.typeId == 44) {
      EXPECT_LT(after.main.size(), before.main.size());
    } else {
      EXPECT_GT(after.main.size(), before.main.size()) << s.stem;
    }
    EXPECT_EQ(after.extra, before.extra);
  }
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
