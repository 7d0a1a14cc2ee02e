// Sampled installations that must never believe they are current when they
// are not: a set that leaves a listed database out is refused whole, every
// call first puts back a run that was killed, and the version the records
// hold survives an older set.
#ifdef VQ_HAVE_VQTOOLKIT
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "entry/recovery.h"
#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "support/installation.h"
#include "support/temp_dir.h"
#include "vqtool/diff.h"
#include "vqtool/sample.h"

namespace vq::tool {
namespace {

namespace fs = std::filesystem;
using test::Snapshot;

constexpr char kLockName[] = "vqupdate.lock";

std::string Version(int minor) { return "1.0." + std::to_string(minor) + ".000000"; }

// Every file of an installation's VQ3 directory but the lock, which holds nothing.
Snapshot FilesOf(const std::string& root) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(DatabaseDirOf(root))) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != kLockName) {
      files[name] = test::ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

std::vector<std::string> MainFiles(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".vqi") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Value(const std::string& stampFile, const char* key) {
  return IniFileReadString(kHeaderSection, key, "", 100, stampFile);
}

// One failure at position 0 of a count string that held none.
const std::string kOneRunFailure = "1" + std::string(32, '0');

// Sampled versions of one seed, at growing scales, and sets between them.
class WholeSetTest : public ::testing::Test {
 protected:
  std::string Sample(int minor) {
    const std::string root = dir_ / ("v" + std::to_string(minor));
    if (!fs::exists(root)) {
      SampleOptions options;
      options.seed = 7;
      options.scale = 0.01 * minor;
      options.version = Version(minor);
      WriteSample(root, options);
    }
    return root;
  }
  std::string Set(int from, int to) {
    const std::string out = dir_ / ("set" + std::to_string(from) + std::to_string(to));
    DiffOptions diff;
    diff.version = Version(to);
    diff.time = "20260501000000";
    BuildPackageSet({Sample(from)}, Sample(to), out, diff);
    return out;
  }
  std::string Copy(const std::string& root, const std::string& name) {
    const std::string target = dir_ / name;
    fs::remove_all(target);
    CopyInstallation(root, target);
    return target;
  }
  std::string CopySet(const std::string& set, const std::string& name) {
    const std::string target = dir_ / name;
    fs::remove_all(target);
    fs::copy(set, target);
    return target;
  }

  test::TempDir dir_;
};

TEST_F(WholeSetTest, ASetThatLeavesADatabaseOutIsRefusedBeforeAnythingIsWritten) {
  const std::string set = Set(5, 6);
  const std::string macro = "vq100031 MACRO (type 39)";
  const struct {
    const char* what;
    std::function<std::vector<std::string>(const std::string& dir)> packages;
  } cases[] = {
      {"without the database's two files",
       [](const std::string& dir) {
         fs::remove(dir + "/vq100031.vqi");
         fs::remove(dir + "/vq100031.vqr");
         return MainFiles(dir);
       }},
      {"a zero-length file in place of its package",
       [](const std::string& dir) {
         fs::resize_file(dir + "/vq100031.vqi", 0);
         return MainFiles(dir);
       }},
      {"only the package stamp file passed",
       [](const std::string& dir) { return std::vector<std::string>{dir + "/vq120011.con"}; }},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Copy(Sample(5), "target" + std::to_string(k));
    const std::vector<std::string> packages =
        c.packages(CopySet(set, "partial" + std::to_string(k++)));
    const Snapshot before = FilesOf(target);
    UpdateReport report;
    EXPECT_EQ(CallRunUpdate(target, packages, &report), 1);
    const RefusedRun refused = PartOf<RefusedRun>(report);
    EXPECT_EQ(refused.reason, RefusalReason::kIncompleteSet);
    EXPECT_NE(refused.detail.find("the set lists vq100031.vqi and vq100031.vqr, but no "
                                  "package of the call updates " +
                                  macro),
              std::string::npos)
        << refused.detail;
    const Snapshot after = FilesOf(target);
    EXPECT_EQ(test::DifferingFiles(before, after), std::vector<std::string>{});
    EXPECT_EQ(test::StampWithoutErrorCounts(after), test::StampWithoutErrorCounts(before));
    EXPECT_EQ(Value(LocalStampOf(target), kLastErrorKey), kOneRunFailure);
  }
}

// What a kill in the middle of a save leaves: backups of one database, its
// main file already rewritten, and the marker. Every call puts it back
// before it answers, whatever it then makes of the set.
TEST_F(WholeSetTest, EveryCallPutsAnInterruptedRunBackBeforeItAnswers) {
  const std::string set = Set(5, 6);
  const struct {
    const char* what;
    const char* version;
    const char* baseVersions;
    int result;
    UpdateOutcome outcome;
    RefusalReason refusal;
  } cases[] = {
      {"a set that is not newer", "1.0.5.000001", nullptr, 0, UpdateOutcome::kNothingToDo,
       RefusalReason::kNone},
      {"an older set", "1.0.4.000000", nullptr, 1, UpdateOutcome::kRefused,
       RefusalReason::kOlderSet},
      {"a set that does not serve it", "1.0.7.000000", "1.0.6.000000", 1, UpdateOutcome::kRefused,
       RefusalReason::kWrongBase},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Copy(Sample(5), "killed" + std::to_string(k));
    const std::string offered = CopySet(set, "offered" + std::to_string(k++));
    const std::string stamp = offered + "/vq120011.con";
    ASSERT_TRUE(IniFileWriteString(kHeaderSection, kVersionKey, c.version, stamp));
    if (c.baseVersions != nullptr) {
      ASSERT_TRUE(IniFileWriteString(kHeaderSection, kBaseVersionsKey, c.baseVersions, stamp));
    }
    const Snapshot before = FilesOf(target);
    // The answer an installation that was never torn gets.
    const std::string untorn = Copy(target, "untorn" + std::to_string(k));
    UpdateReport want;
    ASSERT_EQ(CallRunUpdate(untorn, MainFiles(offered), &want), c.result);

    const std::string installed = DatabaseDirOf(target);
    for (const char* name : {"vq100031.vqi", "vq100031.vqr"}) {
      fs::copy_file(installed + name, installed + name + ".bak");
    }
    fs::copy_file(DatabaseDirOf(Sample(6)) + "vq100031.vqi", installed + "vq100031.vqi",
                  fs::copy_options::overwrite_existing);
    std::ofstream(installed + kPendingMarkerName).close();

    UpdateReport report;
    EXPECT_EQ(CallRunUpdate(target, MainFiles(offered), &report), c.result);
    EXPECT_TRUE(report.interruptedRunPutBack);
    EXPECT_EQ(report.OutcomeKind(), c.outcome);
    EXPECT_EQ(PartOf<RefusedRun>(report).reason, c.refusal);
    EXPECT_EQ(PartOf<RefusedRun>(report).detail, PartOf<RefusedRun>(want).detail);
    // The records exactly as before the killed run, the stamp file as the
    // untorn installation's.
    const Snapshot after = FilesOf(target);
    EXPECT_EQ(test::DifferingFiles(before, after), std::vector<std::string>{});
    EXPECT_EQ(after.at(kStampFileName), FilesOf(untorn).at(kStampFileName));
  }
}

// An older set moves DataFileVersion back; the records stay at the version
// they hold, and the sets made from it still serve them.
TEST_F(WholeSetTest, AnOlderSetDoesNotChangeWhichSetsServeTheInstallation) {
  const std::string set78 = Set(7, 8);
  const std::string set67 = Set(6, 7);
  const std::string set89 = Set(8, 9);
  const std::string target = Copy(Sample(7), "fleet");
  const std::string stamp = LocalStampOf(target);
  ASSERT_EQ(CallUpDate(target, MainFiles(set78)), 0);
  EXPECT_EQ(Value(stamp, kInstalledVersionKey), Version(8));

  EXPECT_EQ(CallUpDate(target, MainFiles(set67)), 1);
  EXPECT_EQ(Value(stamp, kVersionKey), Version(7));
  EXPECT_EQ(Value(stamp, kInstalledVersionKey), Version(8));
  // A set made from 1.0.7 was made for other records.
  UpdateReport report;
  EXPECT_EQ(CallRunUpdate(target, MainFiles(set78), &report), 1);
  const RefusedRun refused = PartOf<RefusedRun>(report);
  EXPECT_EQ(refused.reason, RefusalReason::kWrongBase);
  EXPECT_NE(refused.detail.find("this installation is at 1.0.8"), std::string::npos)
      << refused.detail;

  ASSERT_EQ(CallUpDate(target, MainFiles(set89)), 0);
  const Snapshot now = FilesOf(target);
  const Snapshot want = FilesOf(Sample(9));
  EXPECT_EQ(test::DifferingFiles(now, want), std::vector<std::string>{});
  EXPECT_EQ(Value(stamp, kVersionKey), Version(9));
  EXPECT_EQ(Value(stamp, kInstalledVersionKey), Version(9));

  // An installation that never recorded the key (as made, not updated):
  // the older set pins the records' version before it moves the other back.
  const std::string made = Copy(Sample(8), "made");
  EXPECT_EQ(CallUpDate(made, MainFiles(set67)), 1);
  EXPECT_EQ(Value(LocalStampOf(made), kVersionKey), Version(7));
  EXPECT_EQ(Value(LocalStampOf(made), kInstalledVersionKey), Version(8));
  ASSERT_EQ(CallUpDate(made, MainFiles(set89)), 0);
  EXPECT_EQ(test::DifferingFiles(FilesOf(made), want), std::vector<std::string>{});
}

// A database the set updates without a checksum it can use is applied
// unchecked, as the format allows, and the report names the file.
TEST_F(WholeSetTest, AFileTheSetGivesNoChecksumIsNamedAsNotChecked) {
  const std::string set = Set(5, 6);
  const struct {
    const char* what;
    const char* value;  // nullptr: the line removed
  } cases[] = {{"no line", nullptr}, {"an unreadable value", "abc"}, {"zero", "0"}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Copy(Sample(5), "unchecked" + std::to_string(k));
    const std::string offered = CopySet(set, "lacking" + std::to_string(k++));
    const std::string stamp = offered + "/vq120011.con";
    if (c.value != nullptr) {
      ASSERT_TRUE(IniFileWriteString(kChecksumSection, "vq100037.vqr", c.value, stamp));
    } else {
      std::string text = test::ReadBytes(stamp);
      const std::size_t line = text.find("vq100037.vqr=");
      ASSERT_NE(line, std::string::npos);
      text.erase(line, text.find('\n', line) + 1 - line);
      test::WriteBytes(stamp, text);
    }
    UpdateReport report;
    EXPECT_EQ(CallRunUpdate(target, MainFiles(offered), &report), 0);
    EXPECT_EQ(PartOf<AppliedRun>(report).uncheckedFiles, std::vector<std::string>{"vq100037.vqr"});
  }
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
