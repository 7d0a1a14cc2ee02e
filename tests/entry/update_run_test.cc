/*
 * Drives RunUpdate on a real temporary directory tree and checks its return value, the calls it
 * makes and what it leaves in the local stamp file. The fixture supplies a product root, a
 * recording platform and helpers that write version stamps; a test arranges both stamps, calls the
 * run and then looks at the counters. The helpers' own file access does not show up in the
 * platform's counts, so a count of zero speaks for the run alone. Many tests use equal versions on
 * purpose: such a run returns 0 and writes nothing, so a result of 1 can only come from the check
 * being tested.
 */
#include "common/virus_exception.h"
#include "entry/update_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "entry/recording_platform.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::RecordingPlatform;
using test::TempDir;

// Builds the package array as a host would pass it. std::string::copy adds no terminator and stops
// at the size of the field, so a path as long as the field fills it without a NUL;
// PackagePathFieldWithoutNulIsRefused depends on that. Shorter paths are terminated by the zeroes
// the vector's elements start with.
std::vector<PackageEntry> Entries(std::initializer_list<std::string> paths) {
  std::vector<PackageEntry> entries(paths.size());
  std::size_t i = 0;
  for (const std::string& path : paths) {
    path.copy(entries[i].path, sizeof entries[i].path);
    ++i;
  }
  return entries;
}

// A product root with its database directory and a directory of downloaded
// packages beside it. The platform counts every call the run makes.
class UpdateRunTest : public testing::Test {
 protected:
  // Creates the directories but no stamp file: a test that sets no version runs with that stamp
  // missing.
  void SetUp() override {
    ASSERT_EQ(mkdir((root_ + "/VQ3").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/pkg").c_str(), 0755), 0);
  }

  // The ASSERT returns from this helper only, so a failed write marks the test as failed but the
  // test goes on.
  static void WriteKey(const std::string& path, const char* key, const std::string& value) {
    ASSERT_TRUE(IniFileWriteString("HEADER", key, value, path));
  }
  static std::string ReadKey(const std::string& path, const char* key) {
    return IniFileReadString("HEADER", key, "<none>", 1024, path);
  }
  void SetLocalVersion(const std::string& version) {
    WriteKey(localStamp_, "DataFileVersion", version);
  }
  // Writes a time beside the version so that a test can check which of the two keys reaches the
  // local stamp.
  void SetPackageVersion(const std::string& version) {
    WriteKey(packageStamp_, "DataFileVersion", version);
    WriteKey(packageStamp_, "DataFileTime", "2004-01-04 12:00");
  }

  int Run(const std::vector<PackageEntry>& packages) {
    UpdateOptions options{};
    options.packageCount = static_cast<std::uint32_t>(packages.size());
    return RunUpdate(env_, root_.c_str(), &options, packages.data());
  }
  int RunWithDefaultPackage() { return Run(Entries({packagePath_})); }

  TempDir dir_;
  RecordingPlatform platform_;
  TestEnv env_{platform_};
  // Members are initialized in the order of their declaration, so dir_ must stay above root_, and
  // root_ above the paths built from it. The last character of the directory's path, its
  // separator, is cut off because the paths below and the run add their own.
  const std::string root_ = dir_.path().substr(0, dir_.path().size() - 1);
  const std::string localStamp_ = root_ + "/VQ3/vq120011.con";
  const std::string packageStamp_ = root_ + "/pkg/vq120011.con";
  // The host passes Windows paths.
  const std::string packagePath_ = root_ + "\\pkg\\vq100006.vqi";
};

TEST_F(UpdateRunTest, NoPackagesReturnsZeroWithoutTouchingAnything) {
  UpdateOptions options{};
  options.packageCount = 0;
  EXPECT_EQ(RunUpdate(env_, root_.c_str(), &options, nullptr), 0);
  // Both the path without a separator and the 400-character root would be refused if they were
  // looked at, so a result of 0 shows that the count of zero is tested first.
  std::vector<PackageEntry> one = Entries({"no separator"});
  EXPECT_EQ(RunUpdate(env_, std::string(400, 'r').c_str(), &options, one.data()), 0);
  EXPECT_EQ(platform_.CallCount(), 0u);
}

TEST_F(UpdateRunTest, NullArgumentsAreRefusedWithoutTouchingAnything) {
  // Matches the default version 0.1.10000 that stands in for a missing local stamp. A run that got
  // past the null checks would therefore find nothing to do and return 0, not 1.
  SetPackageVersion("0.1.10000.040104");
  UpdateOptions options{};
  options.packageCount = 1;
  std::vector<PackageEntry> packages = Entries({packagePath_});
  EXPECT_EQ(RunUpdate(env_, nullptr, &options, packages.data()), 1);
  EXPECT_EQ(RunUpdate(env_, root_.c_str(), nullptr, packages.data()), 1);
  EXPECT_EQ(RunUpdate(env_, root_.c_str(), &options, nullptr), 1);
  EXPECT_EQ(platform_.CallCount(), 0u);
}

TEST_F(UpdateRunTest, FreeSpaceBoundary) {
  // With equal versions a run that passes the space check ends with 0, so the result shows the
  // space check alone.
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.0.000000");
  struct Case {
    const char* name;
    std::uint64_t freeBytes;
    bool queryFails;
    int result;
  };
  // The limit is inclusive: 176 * 1024 * 1024 = 184549376 bytes is enough and 184549375 is not. A
  // failed query does not stop the run, even with the free space set to 0.
  const Case cases[] = {
      {"exactly 176 MiB", 184549376, false, 0},
      {"one byte less", 184549375, false, 1},
      {"nothing free", 0, false, 1},
      {"query fails", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.SetDiskFreeBytes(c.freeBytes);
    // Passing false switches the failure off again; the platform is shared by all the cases of the
    // loop.
    platform_.FailKind(PlatformCall::kDiskFree, c.queryFails);
    EXPECT_EQ(RunWithDefaultPackage(), c.result);
    EXPECT_EQ(platform_.DiskWrites(), 0u);
  }
}

TEST_F(UpdateRunTest, PackageStampFileIsBeforeTheLastSeparatorOfEitherKind) {
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.0.999999");  // equal: nothing to do
  // An older stamp one level up; taking it would count errors and return 1.
  WriteKey(root_ + "/vq120011.con", "DataFileVersion", "0.9.0.000000");
  // The two mixed spellings matter most. Searching "\pkg/a.vqi" for a backslash only, or
  // "/pkg\a.vqi" for a slash only, would cut the path at the root and find the older stamp there.
  for (const std::string& path : {root_ + "\\pkg\\a.vqi", root_ + "/pkg/a.vqi",
                                  root_ + "\\pkg/a.vqi", root_ + "/pkg\\a.vqi"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Run(Entries({path})), 0);
    EXPECT_EQ(platform_.DiskWrites(), 0u);
  }
}

TEST_F(UpdateRunTest, FirstPathWithoutSeparatorIsRefusedWithoutTouchingAnything) {
  // Again equal to the default version, so only the refusal of the path can give 1.
  SetPackageVersion("0.1.10000.040104");
  EXPECT_EQ(Run(Entries({"vq100006.vqi", packagePath_})), 1);
  EXPECT_EQ(platform_.CallCount(), 0u);
}

TEST_F(UpdateRunTest, PackageStampFileComesFromTheFirstPackageOnly) {
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.0.000000");
  ASSERT_EQ(mkdir((root_ + "/other").c_str(), 0755), 0);
  // Older than the installed 1.0.0: if the second package's directory were consulted, the run
  // would count errors and return 1.
  WriteKey(root_ + "/other/vq120011.con", "DataFileVersion", "0.5.0.000000");
  EXPECT_EQ(Run(Entries({packagePath_, root_ + "\\other\\vq100026.vqi"})), 0);
  EXPECT_EQ(platform_.DiskWrites(), 0u);
}

TEST_F(UpdateRunTest, MissingOrEmptyPackageVersionIsRefused) {
  SetLocalVersion("1.0.0.000000");
  EXPECT_EQ(RunWithDefaultPackage(), 1);  // no package stamp file at all
  // This creates the stamp file, so from here on the refusal has to come from the version key and
  // not from a missing file.
  WriteKey(packageStamp_, "DataFileTime", "2004");
  EXPECT_EQ(RunWithDefaultPackage(), 1);  // no version key
  WriteKey(packageStamp_, "DataFileVersion", "");
  EXPECT_EQ(RunWithDefaultPackage(), 1);
  EXPECT_EQ(platform_.DiskWrites(), 0u);
}

TEST_F(UpdateRunTest, VersionsEqualInTheirFirstThreeNumbersDoNothing) {
  struct Case {
    const char* local;  // null: no local stamp file
    const char* package;
  };
  const Case cases[] = {
      {"1.2.3.050101", "1.2.3.060101"},
      {"1.2.3.060101", "1.2.3.050101"},
      {nullptr, "0.1.10000.050101"},  // against the default version
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    // Removes the stamp of the case before, so that the null case really has none. It goes through
    // the native platform and is not counted as a write of the run.
    NativePlatform()->DeleteFile(localStamp_);
    if (c.local != nullptr) SetLocalVersion(c.local);
    SetPackageVersion(c.package);
    EXPECT_EQ(RunWithDefaultPackage(), 0);
    EXPECT_EQ(platform_.DiskWrites(), 0u);
    // The local stamp keeps its own fourth number, and a missing stamp file is not created.
    EXPECT_EQ(ReadKey(localStamp_, "DataFileVersion"), c.local ? c.local : "<none>");
  }
}

// Error-count string with a 1 at the position of each listed type id.
std::string CountsFor(std::initializer_list<int> typeIds) {
  // One digit per type id from 15 to 47: id 21 is at index 6 and id 47 at index 32, the last. An
  // id outside that range would index outside the string.
  std::string s(33, '0');
  for (int id : typeIds) s[static_cast<std::size_t>(id - 15)] = '1';
  return s;
}

TEST_F(UpdateRunTest, OlderPackagesCountAnErrorForEveryDatabaseAndTakeTheirVersion) {
  SetLocalVersion("2.0.0.000000");
  SetPackageVersion("1.9.9.000000");
  EXPECT_EQ(RunWithDefaultPackage(), 1);

  // One AddError per type and the version, in one replace of the file.
  EXPECT_EQ(platform_.ReplacesOf(root_ + "\\VQ3/vq120011.con"), 1u);
  EXPECT_EQ(ReadKey(localStamp_, "lasterror"),
            CountsFor({21, 25, 26, 27, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47}));
  EXPECT_EQ(ReadKey(localStamp_, "DataFileVersion"), "1.9.9.000000");
  // Only the version is taken over; the package's DataFileTime is not.
  EXPECT_EQ(ReadKey(localStamp_, "DataFileTime"), "<none>");

  // The same packages now carry the installed version.
  platform_.ResetCalls();
  EXPECT_EQ(RunWithDefaultPackage(), 0);
  EXPECT_EQ(platform_.DiskWrites(), 0u);
}

TEST_F(UpdateRunTest, OlderPackagesAreCountedEvenInAReadOnlyStampFile) {
  SetLocalVersion("2.0.0.000000");
  // Every digit is already at 9, so one more error must neither carry into the neighbouring digit
  // nor wrap to 0.
  WriteKey(localStamp_, "lasterror", std::string(33, '9'));
  SetPackageVersion("1.0.0.000000");
  ASSERT_EQ(chmod(localStamp_.c_str(), 0444), 0);
  EXPECT_EQ(RunWithDefaultPackage(), 1);
  EXPECT_EQ(ReadKey(localStamp_, "lasterror"), std::string(33, '9'));  // counts stop at 9
  EXPECT_EQ(ReadKey(localStamp_, "DataFileVersion"), "1.0.0.000000");
}

TEST_F(UpdateRunTest, NewerPackagesGoToTheApplyPhaseWhoseFailureKeepsTheVersion) {
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.1.000000");
  // The package file does not exist, so the phase cannot succeed.
  EXPECT_EQ(RunWithDefaultPackage(), 1);
  // Keeping 1.0.0 means that the same packages still count as newer on the next run and can be
  // tried again.
  EXPECT_EQ(ReadKey(localStamp_, "DataFileVersion"), "1.0.0.000000");
}

// The report names why a run ended as it did; the result is the exports'.
TEST_F(UpdateRunTest, TheReportNamesTheReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int result;
    UpdateOutcome outcome;
    RefusalReason refusal;
    const char* detail = "";  // in the refusal's detail
    std::int32_t systemError = 0;
  };
  // The cases run in this order in one directory and on one platform. The loop first restores an
  // installed 1.0.0 with no package stamp and no failures, so arrange sets up only what differs
  // from that.
  const Case cases[] = {
      {"same version", [&] { SetPackageVersion("1.0.0.000000"); }, 0, UpdateOutcome::kNothingToDo,
       RefusalReason::kNone},
      {"no package version", [] {}, 1, UpdateOutcome::kRefused, RefusalReason::kNoPackageVersion},
      {"older set", [&] { SetPackageVersion("0.9.0.000000"); }, 1, UpdateOutcome::kRefused,
       RefusalReason::kOlderSet},
      {"low disk space",
       [&] {
         SetPackageVersion("1.0.1.000000");
         platform_.SetDiskFreeBytes(1024);
       },
       1, UpdateOutcome::kRefused, RefusalReason::kLowDiskSpace},
      {"lock held",
       [&] {
         // No package version is set here, yet the reason expected is the lock: it is reported
         // ahead of kNoPackageVersion.
         platform_.FailKind(PlatformCall::kLock);
         platform_.SetInjectedError({SystemErrorKind::kHeld, 11});
       },
       1, UpdateOutcome::kRefused, RefusalReason::kLocked, "vqupdate.lock: held", 11},
      // Contention is claimed only when the system says the lock is held.
      {"lock file not writable",
       [&] {
         platform_.FailKind(PlatformCall::kLock);
         platform_.SetInjectedError({SystemErrorKind::kDenied, 13});
       },
       1, UpdateOutcome::kRefused, RefusalReason::kNotWritable,
       "VQ3/vqupdate.lock: permission denied", 13},
      {"lock file on a full disk",
       [&] {
         platform_.FailKind(PlatformCall::kLock);
         platform_.SetInjectedError({SystemErrorKind::kNoSpace, 28});
       },
       1, UpdateOutcome::kRefused, RefusalReason::kNoSpace, "VQ3/vqupdate.lock: no space", 28},
      {"lock file fails otherwise", [&] { platform_.FailKind(PlatformCall::kLock); }, 1,
       UpdateOutcome::kRefused, RefusalReason::kLockUnavailable, "VQ3/vqupdate.lock"},
      // The lock taken, the run's first write refused: no interrupted run is claimed.
      {"directory not writable",
       [&] {
         // A newer version is needed to get as far as a write; without one the run would end
         // earlier, with kNoPackageVersion.
         SetPackageVersion("1.0.1.000000");
         platform_.FailKind(PlatformCall::kNewWritable);
         platform_.SetInjectedError({SystemErrorKind::kDenied, 13});
       },
       1, UpdateOutcome::kRefused, RefusalReason::kNotWritable,
       "VQ3/vqupdate.pending: permission denied", 13},
      {"unreadable stamp file", [&] { platform_.FailKind(PlatformCall::kReadFile); }, 1,
       UpdateOutcome::kRefused, RefusalReason::kUnreadableStamps},
      {"missing package", [&] { SetPackageVersion("1.0.1.000000"); }, 1, UpdateOutcome::kRolledBack,
       RefusalReason::kNone},
      // Last: it takes the database directory away.
      {"no installation", [&] { std::filesystem::remove_all(root_ + "/VQ3"); }, 1,
       UpdateOutcome::kRefused, RefusalReason::kNoInstallation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLocalVersion("1.0.0.000000");
    std::remove(packageStamp_.c_str());
    // The case "lock file fails otherwise" injects no error of its own and expects system error 0,
    // so this must also drop the error an earlier case injected.
    platform_.ClearFailures();
    platform_.ClearDiskFreeBytes();
    c.arrange();
    UpdateReport report;
    UpdateOptions options{};
    options.packageCount = 1;
    const std::vector<PackageEntry> packages = Entries({packagePath_});
    EXPECT_EQ(RunUpdate(env_, root_.c_str(), &options, packages.data(), &report), c.result);
    EXPECT_EQ(report.Result(), c.result);
    EXPECT_EQ(report.OutcomeKind(), c.outcome);
    // Read for each outcome, not just refusals: when the run was not refused, the part is expected
    // to hold kNone and system error 0.
    const RefusedRun refused = PartOf<RefusedRun>(report);
    EXPECT_EQ(refused.reason, c.refusal);
    // Only a part is compared, because the full detail begins with the temporary directory's path,
    // which the table cannot know.
    EXPECT_NE(refused.detail.find(c.detail), std::string::npos) << refused.detail;
    EXPECT_EQ(refused.systemError, c.systemError);
    // A refused run lists its package too. The assertion also guards the index used below.
    ASSERT_EQ(report.packages.size(), 1u);
    if (c.outcome == UpdateOutcome::kRolledBack) {
      const RolledBackRun failure = PartOf<RolledBackRun>(report);
      EXPECT_EQ(failure.errorCode, kOpenFileError);  // the package cannot be opened
      EXPECT_EQ(failure.errorPath, packagePath_);
      EXPECT_EQ(report.packages[0].fate, PackageFate::kFailed);
    }
  }
}

// Paths live in 260-character buffers: one that does not fit is refused
// before anything is read or written.
class UpdateRunPathTest : public UpdateRunTest {
 protected:
  // A directory path of exactly `length` characters inside the temp dir.
  std::string PathOfLength(std::size_t length, char fill) const {
    // The length must not be below that of the temporary directory's path: the subtraction is
    // unsigned and would wrap to a huge count.
    const std::string base = dir_.path();
    return base + std::string(length - base.size(), fill);
  }
};

TEST_F(UpdateRunPathTest, RootLimitIsSetByTheLocalStampFile) {
  // root + "\VQ3/vq120011.con" adds 17 characters. The root does not exist,
  // so a root that fits gets as far as the lock and no further.
  WriteKey(packageStamp_, "DataFileVersion", "0.1.10000.040104");
  const std::vector<PackageEntry> packages = Entries({packagePath_});
  UpdateOptions options{};
  options.packageCount = 1;
  struct Case {
    std::size_t rootLength;
    bool fits;
  };
  // 242 + 17 = 259 characters leave one place for the NUL in a buffer of 260; 243 + 17 = 260 leave
  // none.
  for (const Case& c :
       {Case{242, true}, Case{243, false}, Case{259, false}, Case{260, false}, Case{400, false}}) {
    SCOPED_TRACE(c.rootLength);
    platform_.ResetCalls();
    const std::string root = PathOfLength(c.rootLength, 'r');
    EXPECT_EQ(RunUpdate(env_, root.c_str(), &options, packages.data()), 1);
    // Both kinds of root return 1, so only the calls tell them apart: a root that is too long is
    // refused before the first one.
    EXPECT_EQ(platform_.CallCount() > 0, c.fits);
    EXPECT_EQ(platform_.DiskWrites(), 0u);
  }
}

TEST_F(UpdateRunPathTest, PackagePathOf259CharactersIsUsed) {
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.0.000000");
  const std::string dir = root_ + "/pkg/";
  // The longest path that fits: 259 characters and the NUL. The file need not exist, since equal
  // versions end the run before a package is opened.
  const std::string path = dir + std::string(259 - dir.size(), 'p');
  ASSERT_EQ(path.size(), 259u);
  EXPECT_EQ(Run(Entries({path})), 0);
}

TEST_F(UpdateRunPathTest, PackagePathFieldWithoutNulIsRefused) {
  SetLocalVersion("1.0.0.000000");
  SetPackageVersion("1.0.0.000000");
  const std::string dir = root_ + "/pkg/";
  const std::string full = dir + std::string(260 - dir.size(), 'p');
  // As the first package and as a later one.
  for (const auto& packages : {Entries({full}), Entries({packagePath_, full})}) {
    platform_.ResetCalls();
    EXPECT_EQ(Run(packages), 1);
    EXPECT_EQ(platform_.CallCount(), 0u);
  }
}

TEST_F(UpdateRunPathTest, PackageStampFileMustFit) {
  SetLocalVersion("1.0.0.000000");
  // dir + "\vq120011.con" adds 13 characters.
  const std::string fits = PathOfLength(246, 'd');
  ASSERT_EQ(mkdir(fits.c_str(), 0755), 0);
  WriteKey(fits + "/vq120011.con", "DataFileVersion", "1.0.0.000000");
  EXPECT_EQ(Run(Entries({fits + "\\a.vqi"})), 0);

  const std::string tooLong = PathOfLength(247, 'd');
  platform_.ResetCalls();
  EXPECT_EQ(Run(Entries({tooLong + "\\a.vqi"})), 1);
  EXPECT_EQ(platform_.CallCount(), 0u);
}

}  // namespace
}  // namespace vq
