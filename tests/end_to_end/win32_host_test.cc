// The built DLL driven the way the product drives it: a separate host
// program loads it with LoadLibraryA, finds both exports with GetProcAddress
// and runs real updates on Windows paths. Each run must leave exactly the
// files that the same update run inside this process leaves.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_headers.h"
#include "platform/win32_platform.h"
#include "recordstore/record_file.h"
#include "support/installation.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Runs the host program; its exit code, or -1 when it could not be started.
int RunHost(const std::string& exportName, const std::string& root,
            const std::vector<std::string>& packages) {
  std::string command = Quoted(Win32FullPath(VQ_HOST_PROGRAM)) + " " +
                        Quoted(Win32FullPath(VQ_SHARED_LIBRARY)) + " " + exportName + " " +
                        Quoted(root);
  for (const std::string& package : packages) command += " " + Quoted(package);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// One package set, built alike in every installation it is given.
struct PackageSet {
  const char* version;
  const char* time;
  std::vector<std::string> (*build)(Installation&);
};

const PackageSet kFirst = {"2.0.0.000001", "20261215", [](Installation& inst) {
                             return std::vector<std::string>{
                                 inst.IncrementalPackage(21, {3, 12, 13}, 3, "a21"),
                                 inst.FullPackage(35, 9, 4, "b35"),
                                 inst.IncrementalPackage(37, {1, 12, 13}, 5, "c37"),
                                 inst.IncrementalPackage(47, {0, 12}, 6, "d47"),
                             };
                           }};
const PackageSet kSecond = {"2.1.0.000001", "20261216", [](Installation& inst) {
                              return std::vector<std::string>{
                                  inst.IncrementalPackage(21, {14}, 10, "e21"),
                                  inst.IncrementalPackage(25, {3}, 8, "f25"),
                                  inst.FullPackage(35, 7, 11, "g35"),
                                  inst.IncrementalPackage(44, {11, 12}, 7, "h44"),
                              };
                            }};

class Win32HostTest : public ::testing::Test {
 protected:
  Win32HostTest() {
    reference_.InstallAll(12);
    hosted_.InstallAll(12);
  }

  // Runs the set in this process on the reference installation (once to
  // learn the checksums of the files a clean run writes, then again with
  // them in the package stamp file) and gives the hosted installation the
  // same packages and stamp file. Returns the hosted package paths.
  std::vector<std::string> Prepare(const PackageSet& set) {
    const std::vector<std::string> referencePackages = set.build(reference_);
    const Snapshot before = reference_.Files();
    // A package stamp file comes with its package set only.
    DeleteFileA(reference_.PackageStamp().c_str());
    DeleteFileA(hosted_.PackageStamp().c_str());
    reference_.WritePackageStamp(set.version, set.time);
    EXPECT_EQ(reference_.Run(referencePackages), 0);
    // The checksums of the files the set writes, as a producer lists them:
    // a file of a database no package updates would make the set partial.
    std::map<std::string, std::string> checksums;
    for (const auto& [name, bytes] : reference_.Files()) {
      const auto old = before.find(name);
      if (old != before.end() && old->second == bytes) continue;
      if (name.size() == 12 && (name.ends_with(".vqi") || name.ends_with(".vqr")))
        checksums[name] = std::to_string(
            ReadStoredChecksum(FixtureEnv().platform, reference_.DatabaseDir() + name));
    }
    reference_.Restore(before);
    reference_.WritePackageStamp(set.version, set.time, checksums);
    EXPECT_EQ(reference_.Run(referencePackages), 0);
    EXPECT_EQ(reference_.LocalValue("HEADER", "DataFileVersion"), set.version);
    EXPECT_NE(test::DifferingFiles(before, reference_.Files()), std::vector<std::string>{});

    std::vector<std::string> packages = set.build(hosted_);
    hosted_.WritePackageStamp(set.version, set.time, checksums);
    for (std::string& package : packages) package = Backslashed(package);
    return packages;
  }

  void ExpectHostedLikeReference() {
    EXPECT_EQ(test::DifferingFiles(hosted_.Files(), reference_.Files(), true),
              std::vector<std::string>{});
  }

  Installation reference_;
  Installation hosted_;
  // The product's root in the Windows form: "C:\...\vqtest-xxxxxx".
  const std::string root_ = Backslashed(hosted_.Root());
};

TEST_F(Win32HostTest, HostRunsRealUpdatesThroughBothExports) {
  ASSERT_GE(root_.size(), 3u);
  ASSERT_EQ(root_.substr(1, 2), ":\\") << root_;
  ASSERT_EQ(root_.find('/'), std::string::npos) << root_;

  const std::vector<std::string> first = Prepare(kFirst);
  ASSERT_EQ(first.front().rfind(root_ + "\\pkg\\", 0), 0u) << first.front();
  EXPECT_EQ(RunHost("UpDate", root_, first), 0);
  EXPECT_EQ(hosted_.LocalValue("HEADER", "DataFileVersion"), kFirst.version);
  ExpectHostedLikeReference();

  // The same packages again: nothing newer, nothing written.
  const Snapshot updated = hosted_.Files();
  EXPECT_EQ(RunHost("vq110062_0000", root_, first), 0);
  EXPECT_EQ(test::DifferingFiles(hosted_.Files(), updated, true), std::vector<std::string>{});

  const std::vector<std::string> second = Prepare(kSecond);
  EXPECT_EQ(RunHost("vq110062_0000", root_, second), 0);
  EXPECT_EQ(hosted_.LocalValue("HEADER", "DataFileVersion"), kSecond.version);
  ExpectHostedLikeReference();
}

TEST_F(Win32HostTest, HostSeesTheRefusalsAsOne) {
  // A package stamp file without a version, through either export.
  const std::vector<std::string> packages = Prepare(kFirst);
  const Snapshot before = hosted_.Files();
  ASSERT_TRUE(DeleteFileA((root_ + "\\pkg\\vq120011.con").c_str()));
  EXPECT_EQ(RunHost("UpDate", root_, packages), 1);
  EXPECT_EQ(RunHost("vq110062_0000", root_, packages), 1);
  EXPECT_EQ(test::DifferingFiles(hosted_.Files(), before, true), std::vector<std::string>{});
  // No packages at all is nothing to do.
  EXPECT_EQ(RunHost("UpDate", root_, {}), 0);
  EXPECT_EQ(RunHost("vq110062_0000", root_, {}), 0);
}

// Two processes on one installation: while this one holds the run's lock, the
// host's run returns 1 at once and touches nothing; once the lock is free
// the same run applies.
TEST_F(Win32HostTest, ASecondRunWhileTheLockIsHeldTouchesNothing) {
  const std::vector<std::string> packages = Prepare(kFirst);
  const Snapshot before = hosted_.Files();
  std::unique_ptr<FileLock> lock =
      NativePlatform()->LockFile(hosted_.DatabaseDir() + "vqupdate.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(RunHost("UpDate", root_, packages), 1);
  EXPECT_EQ(test::DifferingFiles(hosted_.Files(), before, true), std::vector<std::string>{});
  lock.reset();
  EXPECT_EQ(RunHost("UpDate", root_, packages), 0);
  ExpectHostedLikeReference();
}

// A lock file with the read-only attribute: the report gives the reason the
// system gave, with its GetLastError code, not another run's lock.
TEST_F(Win32HostTest, AReadOnlyLockFileIsReportedAsNotWritable) {
  const std::vector<std::string> packages = Prepare(kFirst);
  const Snapshot before = hosted_.Files();
  const std::string lock = hosted_.DatabaseDir() + "vqupdate.lock";
  ASSERT_TRUE(NativePlatform()->TouchFile(lock));
  ASSERT_TRUE(SetFileAttributesA(lock.c_str(), FILE_ATTRIBUTE_READONLY));
  UpdateReport report;
  EXPECT_EQ(hosted_.Run(packages, &report), 1);
  SetFileAttributesA(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(report.OutcomeKind(), UpdateOutcome::kRefused);
  const RefusedRun& refused = std::get<RefusedRun>(report.outcome);
  EXPECT_EQ(refused.reason, RefusalReason::kNotWritable);
  EXPECT_EQ(refused.systemError, static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
  EXPECT_NE(refused.detail.find("vqupdate.lock: permission denied"), std::string::npos)
      << refused.detail;
  EXPECT_EQ(test::DifferingFiles(hosted_.Files(), before, true), std::vector<std::string>{});
}

}  // namespace
}  // namespace vq
