// Checking an installation: a sample passes; each kind of damage is named.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "entry/recovery.h"
#include "entry/stamps.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "support/temp_dir.h"
#include "vqtool/installation.h"
#include "vqtool/sample.h"

namespace vq::tool {
namespace {

class ToolVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    SampleOptions options;
    options.scale = 0.005;
    records_ = WriteSample(root_, options);
  }
  std::string Dir() const { return DatabaseDirOf(root_); }
  void Flip(const std::string& name, std::size_t offset) {
    Bytes b = test::ReadFileBytes(Dir() + name);
    b.at(offset) ^= 0x01;
    test::WriteFileBytes(Dir() + name, b);
  }

  test::TempDir dir_;
  std::string root_;
  InstallationRecords records_;
};

TEST_F(ToolVerifyTest, SampleIsSound) {
  const VerifyReport report = VerifyInstallation(root_);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  ASSERT_EQ(report.databases.size(), 15u);
  EXPECT_EQ(report.databases[0].typeId, 21);
  EXPECT_TRUE(report.databases[0].split);
  EXPECT_EQ(report.databases[0].mainRecords, records_.databases[21].main.size());
}

TEST_F(ToolVerifyTest, EachDamageIsReported) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* expect;
  } cases[] = {
      {"body byte", [&] { Flip("vq100026.vqr", 60); }, "vq100026: vq100026.vqr: stored checksum"},
      {"part body byte", [&] { Flip("vq100006.vqi_00", 100); },
       "vq100006: vq100006.vqi_00: stored checksum"},
      {"missing companion", [&] { std::filesystem::remove(Dir() + "vq100030.vqr"); },
       "vq100030: vq100030.vqr is missing"},
      {"missing part", [&] { std::filesystem::remove(Dir() + "vq100006.vqr_00"); },
       "vq100006: does not load: part file"},
      {"stale part",
       [&] { std::filesystem::copy_file(Dir() + "vq100006.vqi_00", Dir() + "vq100006.vqi_07"); },
       "vq100006: vq100006.vqi_07 is a part file beyond the table"},
      {"stamp checksum",
       [&] { IniFileWriteString(kChecksumSection, "vq100035.vqi", "12345", LocalStampOf(root_)); },
       "vq100035: vq100035.vqi: stored checksum"},
      {"fewer companion records",
       [&] {
         DatabaseRecords db = records_.databases[43];
         db.companion.pop_back();
         WriteDatabase(Dir(), UpdatedDatabaseOf(43), db);
       },
       "vq100035: main table holds"},
      {"ids not dense",
       [&] {
         DatabaseRecords db = records_.databases[44];
         db.main[2][0] ^= 0x10;
         WriteDatabase(Dir(), UpdatedDatabaseOf(44), db);
       },
       "vq100036: main record 2 has id 18"},
      {"undecodable body",
       [&] {
         Bytes b = test::ReadFileBytes(Dir() + "vq100029.vqi");
         b.resize(b.size() - 3);
         test::WriteFileBytes(Dir() + "vq100029.vqi", b);
       },
       "vq100029: does not load"},
      {"no stamp file", [&] { std::filesystem::remove(LocalStampOf(root_)); },
       "no local stamp file"},
      // A run killed during its apply phase: the marker and the backups.
      {"killed update",
       [&] {
         test::WriteFileBytes(Dir() + kPendingMarkerName, {});
         std::filesystem::copy_file(Dir() + "vq100026.vqi", Dir() + "vq100026.vqi.bak");
       },
       "an update was interrupted (vqupdate.pending and 1 .bak files are left): the next update "
       "run puts the databases back"},
  };
  const std::string pristine = dir_ / "pristine";
  CopyInstallation(root_, pristine);
  for (const Case& c : cases) {
    std::filesystem::remove_all(Dir());
    CopyInstallation(pristine, root_);
    c.damage();
    const VerifyReport report = VerifyInstallation(root_);
    EXPECT_FALSE(report.Ok()) << c.what;
    const auto problems = report.AllProblems();
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      return p.find(c.expect) != std::string::npos;
    });
    EXPECT_TRUE(found) << c.what << ": " << ::testing::PrintToString(problems);
  }
}

TEST_F(ToolVerifyTest, BackupsOfAFinishedRunAreANoteNotAProblem) {
  std::filesystem::copy_file(Dir() + "vq100026.vqr", Dir() + "vq100026.vqr.bak");
  const VerifyReport report = VerifyInstallation(root_);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  EXPECT_FALSE(report.interrupted);
  EXPECT_EQ(report.backups, std::vector<std::string>{"vq100026.vqr.bak"});
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("the next update run removes them"), std::string::npos);
}

TEST_F(ToolVerifyTest, ADirectoryWithoutDatabasesIsNoInstallation) {
  const VerifyReport report = VerifyInstallation(dir_ / "nothing");
  ASSERT_FALSE(report.Ok());
  EXPECT_NE(report.problems[0].find("is not a directory"), std::string::npos);
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
