// Whole installations as records: writing and reading every type (type 21
// through its part files), comparing, snapshots of the files.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"
#include "vqtool/sample.h"

namespace vq::tool {
namespace {

class ToolInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    std::filesystem::create_directories(DatabaseDirOf(root_));
  }
  std::string Dir() const { return DatabaseDirOf(root_); }

  test::TempDir dir_;
  std::string root_;
};

TEST_F(ToolInstallationTest, PathsOfARoot) {
  EXPECT_EQ(TrimRoot("/a/b//"), "/a/b");
  EXPECT_EQ(TrimRoot("/"), "/");
  EXPECT_EQ(DatabaseDirOf("/a/b/"), "/a/b/VQ3/");
  EXPECT_EQ(LocalStampOf("/a"), "/a/VQ3/vq120011.con");
}

TEST_F(ToolInstallationTest, EveryTypeReadsBackWhatWasWritten) {
  SampleRng rng(11);
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    DatabaseRecords db = MakeDatabase(s, 25, rng);
    if (s.IsSplit()) db.extra = {MakeExtraRecord(0, rng), MakeExtraRecord(1, rng)};
    WriteDatabase(Dir(), s, db);
    const DatabaseRecords back = ReadDatabase(Dir(), s);
    EXPECT_EQ(back.loadError, 0) << back.loadErrorText;
    EXPECT_TRUE(back.present);
    EXPECT_TRUE(CompareDatabases(s, back, db).empty()) << s.stem;
    // Type 21 is always left split, as an update leaves it.
    EXPECT_EQ(back.split, s.IsSplit()) << s.stem;
  }
}

TEST_F(ToolInstallationTest, SplitTableSpansPartsAndKeepsItsOpenPartBase) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(21);
  SampleRng rng(2);
  DatabaseRecords db = MakeDatabase(s, 100004, rng);
  WriteDatabase(Dir(), s, db);
  const std::vector<std::string> names = DatabaseFileNames(Dir(), s);
  const std::vector<std::string> expected = {"vq100003.vqr",    "vq100006.vqi", "vq100006.vqi_00",
                                             "vq100006.vqi_01", "vq100006.vqr", "vq100006.vqr_00",
                                             "vq100006.vqr_01"};
  EXPECT_EQ(names, expected);
  const DatabaseRecords back = ReadDatabase(Dir(), s);
  EXPECT_TRUE(back.split);
  EXPECT_EQ(back.idMark, 100004u);
  EXPECT_EQ(back.openPartBase, 100000u);
  EXPECT_EQ(back.main, db.main);
  EXPECT_EQ(back.companion, db.companion);

  std::filesystem::remove(Dir() + "vq100006.vqr_01");
  const DatabaseRecords broken = ReadDatabase(Dir(), s);
  EXPECT_EQ(broken.loadError, 102);
  EXPECT_NE(broken.loadErrorText.find("vq100006.vqr_01"), std::string::npos);
}

TEST_F(ToolInstallationTest, MissingFilesReadAsAnEmptyDatabase) {
  const DatabaseRecords db = ReadDatabase(Dir(), UpdatedDatabaseOf(35));
  EXPECT_FALSE(db.present);
  EXPECT_EQ(db.loadError, 0);
  EXPECT_TRUE(db.main.empty() && db.companion.empty());
}

TEST_F(ToolInstallationTest, ComparisonNamesWhatDiffers) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(45);
  SampleRng rng(4);
  const DatabaseRecords a = MakeDatabase(s, 10, rng);
  struct Case {
    const char* what;
    std::function<void(DatabaseRecords&)> change;
    const char* expect;
  } cases[] = {
      {"main record", [&](DatabaseRecords& d) { d.main[3][9] ^= 1; }, "main record 3 (id 3)"},
      {"companion record", [&](DatabaseRecords& d) { d.companion[7].back() ^= 1; },
       "companion record 7"},
      {"count", [&](DatabaseRecords& d) { d.main.pop_back(); }, "main: 9 records, expected 10"},
      {"idMark", [&](DatabaseRecords& d) { d.idMark = 5; }, "idMark 5, expected 0"},
      {"unreadable", [&](DatabaseRecords& d) { d.loadError = 107, d.loadErrorText = "bad"; },
       "cannot be read: bad"},
  };
  EXPECT_TRUE(CompareDatabases(s, a, a).empty());
  for (const Case& c : cases) {
    DatabaseRecords b = a;
    c.change(b);
    const auto lines = CompareDatabases(s, b, a);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_NE(lines[0].find(c.expect), std::string::npos) << c.what << ": " << lines[0];
  }
  DatabaseRecords t21 = MakeDatabase(UpdatedDatabaseOf(21), 3, rng);
  DatabaseRecords other = t21;
  other.extra.push_back(MakeExtraRecord(0, rng));
  const auto lines = CompareDatabases(UpdatedDatabaseOf(21), t21, other);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "extra: 0 records, expected 1");
}

TEST_F(ToolInstallationTest, FileNamesLeaveBackupsAndTemporariesOut) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(21);
  for (const char* name :
       {"vq100006.vqi", "vq100006.vqi_00", "vq100006.vqi.bak", "vq100006.vqi_00.vqtmp",
        "vq100006.vqi_", "vq100003.vqr", "vq100026.vqi"}) {
    test::WriteFileBytes(Dir() + name, {1});
  }
  const std::vector<std::string> expected = {"vq100003.vqr", "vq100006.vqi", "vq100006.vqi_00"};
  EXPECT_EQ(DatabaseFileNames(Dir(), s), expected);
  const auto snapshot = SnapshotDatabaseFiles(Dir(), s);
  EXPECT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot.at("vq100006.vqi").size, 1u);
}

TEST_F(ToolInstallationTest, CopyGivesAnEqualInstallation) {
  SampleOptions options;
  options.scale = 0.002;
  const InstallationRecords written = WriteSample(root_, options);
  const std::string copy = dir_ / "copy";
  CopyInstallation(root_, copy);
  const InstallationRecords read = ReadInstallation(copy);
  EXPECT_TRUE(CompareInstallations(read, written).empty());
  EXPECT_EQ(read.version, options.version);
  EXPECT_EQ(read.time, options.time);
  EXPECT_EQ(read.TotalRecords(), written.TotalRecords());
}

TEST(ToolScratchDirTest, IsRemovedWithItsContents) {
  std::string path;
  {
    ScratchDir scratch("vqtool-test");
    path = scratch.path();
    std::filesystem::create_directories(path + "/a/b");
    test::WriteFileBytes(path + "/a/b/f", {1, 2});
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
