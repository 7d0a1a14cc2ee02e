// A run refuses, before its first backup, an installation whose files it
// may not rewrite; a failure of that kind later in the run still rolls back
// and leaves no backup behind.
#include "entry/write_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "entry/update_report.h"
#include "support/fault_injection.h"
#include "support/installation.h"
#include "support/unprivileged.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vq {
namespace {

namespace fs = std::filesystem;

constexpr char kNewVersion[] = "1.0.1.000000";

class WriteCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.InstallType(39, 3);
    inst_.InstallType(43, 3);
    packages_ = {inst_.IncrementalPackage(39, {1, 3}, 7), inst_.IncrementalPackage(43, {0}, 7)};
    inst_.WritePackageStamp(kNewVersion, "20261215");
    before_ = inst_.Files();
  }
  // No file of the database directory changed, none came or went (the
  // stamp file may count the failure).
  void ExpectUntouched() {
    EXPECT_EQ(test::DifferingFiles(before_, inst_.Files()), std::vector<std::string>{});
  }

  // The database directory as the run spells it (root + "\\VQ3/").
  std::string RunDatabaseDir() const { return inst_.Root() + "\\VQ3/"; }

  test::Installation inst_;
  std::vector<std::string> packages_;
  test::Snapshot before_;
};

TEST_F(WriteCheckTest, AFileTheRunMayNotRewriteRefusesTheRunBeforeItsFirstBackup) {
  FaultInjectionPlatform faults;
  faults.SetDiskFreeBytes(std::uint64_t{1} << 40);
  faults.SetInjectedError({SystemErrorKind::kDenied, 13});
  faults.FailWhen([](std::uint64_t, const PlatformCallRecord& call) {
    return call.kind == PlatformCall::kMayRewrite && call.path.ends_with("vq100035.vqr");
  });
  UpdateReport report;
  {
    ScopedPlatform scope(&faults);
    EXPECT_EQ(inst_.Run(packages_, &report), 1);
  }
  ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRefused);
  const RefusedRun& refused = std::get<RefusedRun>(report.outcome);
  EXPECT_EQ(refused.reason, RefusalReason::kNotWritable);
  EXPECT_EQ(refused.detail, RunDatabaseDir() + "vq100035.vqr: permission denied");
  EXPECT_EQ(refused.systemError, 13);
  // Nothing written but the stamp file, which counts the refusal as that of
  // a read-only installation is counted: against no database type.
  for (const PlatformCallRecord& call : faults.Calls()) {
    EXPECT_NE(call.kind, PlatformCall::kCopy) << call.path;
    if (call.kind == PlatformCall::kNewWritable) {
      EXPECT_TRUE(call.path.ends_with("vq120011.con.vqtmp")) << call.path;
    }
  }
  EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror").substr(0, 1), "3");
  ExpectUntouched();
}

// The system refuses a rename over one file only once the run has begun:
// the run rolls back, counts the failure against that database, and leaves
// no backup and no marker, although that backup cannot be moved back.
TEST_F(WriteCheckTest, AFileThatBecomesUnwritableDuringTheRunIsRolledBackWithoutALeftover) {
  FaultInjectionPlatform faults;
  faults.SetDiskFreeBytes(std::uint64_t{1} << 40);
  faults.SetInjectedError({SystemErrorKind::kDenied, 13});
  faults.FailWhen([](std::uint64_t, const PlatformCallRecord& call) {
    return call.kind == PlatformCall::kMove && call.target.ends_with("/vq100031.vqi");
  });
  UpdateReport report;
  {
    ScopedPlatform scope(&faults);
    EXPECT_EQ(inst_.Run(packages_, &report), 1);
  }
  ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRolledBack);
  const RolledBackRun& failure = std::get<RolledBackRun>(report.outcome);
  EXPECT_EQ(failure.errorCode, kWriteFileError);
  EXPECT_EQ(failure.errorPath, RunDatabaseDir() + "vq100031.vqi");
  EXPECT_EQ(failure.errorReason,
            "the file cannot be replaced: permission denied (system error 13)");
  EXPECT_EQ(inst_.LocalValue("HEADER", "lasterror").substr(39 - 15, 1), "3");
  EXPECT_FALSE(fs::exists(inst_.DatabaseDir() + "vqupdate.pending"));
  ExpectUntouched();
}

#ifndef _WIN32
using test::DropPrivileges;
using test::FirstUnreachable;
using test::kCannotDrop;

// The files of a database directory that belong to root, as a user who is
// not root finds them: each case sets the modes, runs the update in a child
// that has become `nobody`, and checks what the run said and left.
class OtherUsersFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  }
};

struct Verdict {
  int result = -1;
  RefusalReason refusal = RefusalReason::kNone;
  std::string detail;
};

// Runs the update as `nobody` in a child. False when root cannot drop its
// privileges here.
bool RunAsNobody(const test::Installation& inst, const std::vector<std::string>& packages,
                 Verdict* verdict) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (!DropPrivileges()) ::_exit(kCannotDrop);
    UpdateReport report;
    const int result = inst.Run(packages, &report);
    const RefusedRun refused = PartOf<RefusedRun>(report);
    const std::string line = std::to_string(result) + " " +
                             std::to_string(static_cast<int>(refused.reason)) + " " +
                             refused.detail;
    const ssize_t written = ::write(pipeFds[1], line.data(), line.size());
    ::_exit(written == static_cast<ssize_t>(line.size()) ? 0 : 98);
  }
  ::close(pipeFds[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotDrop) return false;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int result = -1;
  int refusal = 0;
  int consumed = 0;
  if (std::sscanf(line.c_str(), "%d %d %n", &result, &refusal, &consumed) >= 2) {
    verdict->result = result;
    verdict->refusal = static_cast<RefusalReason>(refusal);
    verdict->detail = line.substr(consumed);
  }
  return true;
}

TEST_F(OtherUsersFilesTest, TheRunRefusesWhatItMayNotReplaceAndTakesWhatItMay) {
  struct Case {
    const char* name;
    fs::perms folder;     // of VQ3/
    fs::perms files;      // of every file in it
    const char* special;  // a file with other modes, or null
    fs::perms specialPerms;
    const char* unwritable;  // the file the refusal names; null: the run applies
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                       fs::perms::others_read;  // 0644
  const fs::perms readOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;     // 0444
  const fs::perms everyone = fs::perms::all;                                      // 0777
  const fs::perms rwAll = rw | fs::perms::group_write | fs::perms::others_write;  // 0666
  const Case cases[] = {
      // Read-only files of another user: the read-only attribute cannot be cleared.
      {"read-only files", everyone, readOnly, nullptr, {}, "vq100006.vqi"},
      // A closed part is patched in place: the folder's write permission is
      // not enough there.
      {"closed part not writable", everyone, rwAll, "vq100006.vqi_00", rw, "vq100006.vqi_00"},
      // Only the owner may rename over a file in a sticky folder.
      {"sticky folder", everyone | fs::perms::sticky_bit, rwAll, nullptr, {}, "vq100006.vqi"},
      {"read-only stamp file", everyone, rwAll, "vq120011.con", readOnly, "vq120011.con"},
      // Files anybody may write in a folder anybody may write: no refusal.
      {"writable by all", everyone, rwAll, nullptr, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Installation inst;
    inst.InstallType(21, 100003);
    inst.SplitType21();
    inst.InstallType(39, 3);
    const std::vector<std::string> packages = {inst.IncrementalPackage(21, {5, 100003}, 7),
                                               inst.IncrementalPackage(39, {1, 3}, 7)};
    inst.WritePackageStamp(kNewVersion, "20261215");
    // Whatever the run reads is readable by the other user.
    for (fs::path p = inst.Root(); p != p.parent_path() && p != fs::temp_directory_path();
         p = p.parent_path()) {
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(inst.PackageDir(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    // The temporary folder may lie below one closed to other users.
    const std::optional<std::string> unreachable =
        FirstUnreachable({inst.Root(), inst.PackageDir()});
    if (!unreachable) GTEST_SKIP() << "root cannot drop to user nobody (65534) here";
    if (!unreachable->empty()) {
      GTEST_SKIP() << "user nobody (65534) cannot reach " << *unreachable
                   << " (is the temporary folder below a folder closed to other users?)";
    }
    const std::string dir = inst.DatabaseDir();
    for (const auto& entry : fs::directory_iterator(dir)) fs::permissions(entry.path(), c.files);
    if (c.special != nullptr) fs::permissions(dir + c.special, c.specialPerms);
    fs::permissions(dir, c.folder);
    const test::Snapshot before = inst.Files();

    Verdict verdict;
    const bool ran = RunAsNobody(inst, packages, &verdict);
    fs::permissions(dir, fs::perms::owner_all);
    if (!ran) GTEST_SKIP() << "root cannot drop to user nobody (65534) here";
    if (c.unwritable == nullptr) {
      EXPECT_EQ(verdict.result, 0) << verdict.detail;
      EXPECT_FALSE(fs::exists(dir + "vq100031.vqi.bak"));
      continue;
    }
    EXPECT_EQ(verdict.result, 1);
    EXPECT_EQ(verdict.refusal, RefusalReason::kNotWritable);
    EXPECT_EQ(verdict.detail, inst.Root() + "\\VQ3/" + c.unwritable + ": permission denied");
    // No backup, no marker, no file changed (the stamp file may count the refusal).
    EXPECT_EQ(test::DifferingFiles(before, inst.Files()), std::vector<std::string>{});
  }
}
#endif

}  // namespace
}  // namespace vq
