/*
 * Checks the fault-injecting platform against real files in a temporary directory. The tests set
 * failure rules, make calls through the platform or the files it hands out, and compare the
 * results with the log, the counters and what is on disk. Rules add up within a test until they
 * are switched off, so the order of setting and clearing them matters. The last test covers
 * installing and restoring the current platform, including one fault platform stacked on another.
 */
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#include <filesystem>

namespace vq {
namespace {

// The framework builds a new fixture for each test, so numbering starts at 1 with no rules set.
class FaultInjectionTest : public ::testing::Test {
 protected:
  // Files made or read through this helper do not pass through faults_, so preparing a test uses
  // up no call numbers.
  test::TempDir dir_;
  FaultInjectionPlatform faults_;
};

// One call of each shape, each reporting whether it succeeded.
struct Step {
  PlatformCall kind;
  std::function<bool(FaultInjectionPlatform&)> run;
};

// Replays the same eleven steps once for each n from 1 to 11, failing a different step each time.
// Every step before the failing one succeeds and makes exactly one call, so call n is step n.
TEST_F(FaultInjectionTest, NthCallFailsExactlyThatCall) {
  const std::string file = dir_.MakeFile("a.vqi", "0123456789");
  const std::string ini = dir_.Path("vq120011.con");
  // Kept outside the steps because the lambdas capture them by reference: the open step fills them
  // and later steps use them.
  std::unique_ptr<MappableFile> mappable;
  std::unique_ptr<WritableFile> writable;
  const std::vector<Step> steps = {
      {PlatformCall::kExists, [&](auto& p) { return p.Exists(file); }},
      {PlatformCall::kLock, [&](auto& p) { return p.LockFile(ini) != nullptr; }},
      {PlatformCall::kReadFile,
       [&](auto& p) {
         std::string text;
         return p.ReadWholeFile(file, &text) == ReadStatus::kOk && text == "0123456789";
       }},
      {PlatformCall::kOpenMappable,
       [&](auto& p) { return (mappable = p.OpenMappable(file, FileAccess::kRead)) != nullptr; }},
      {PlatformCall::kFileSize,
       [&](auto&) {
         // The null check comes first: when the open failed, the step reports false without making
         // a call.
         std::uint64_t size = 0;
         return mappable && mappable->Size(&size) && size == 10;
       }},
      {PlatformCall::kCreateMapping, [&](auto&) { return mappable && mappable->CreateMapping(); }},
      {PlatformCall::kMapView, [&](auto&) { return mappable && mappable->MapView() != nullptr; }},
      {PlatformCall::kNewWritable,
       [&](auto& p) { return (writable = p.NewWritableFile(dir_.Path("out.vqr"))) != nullptr; }},
      {PlatformCall::kAppend, [&](auto&) { return writable && writable->Append("xy", 2); }},
      {PlatformCall::kClose, [&](auto&) { return writable && writable->Close(); }},
      {PlatformCall::kCopy, [&](auto& p) { return p.CopyFileNoReplace(file, file + ".bak"); }},
  };
  for (std::size_t n = 1; n <= steps.size(); ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    // Clears what the last round left, so that the lock and the copy meet no existing file.
    std::filesystem::remove(ini);
    std::filesystem::remove(file + ".bak");
    mappable.reset();
    // Dropped here because the assignment in the open step would open out.vqr again before
    // destroying the old file, which round 10 leaves unclosed.
    writable.reset();
    // Without the restart, n would refer to the numbering of earlier rounds. FailNthCall then
    // replaces the previous n.
    faults_.ResetCalls();
    faults_.FailNthCall(n);
    std::vector<bool> results;
    for (const Step& step : steps) results.push_back(step.run(faults_));
    // Calls count from 1 and results from 0, hence n - 1.
    EXPECT_FALSE(results[n - 1]);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // A failed call leaves its followers without their input; only the
      // calls that do not depend on it must succeed.
      const bool dependsOnFailed = (n == 2 && i == 2) || (n == 4 && i >= 4 && i <= 6) ||
                                   (n == 6 && i == 6) || (n == 8 && i >= 8 && i <= 9);
      // Example: for n = 4 the open fails and steps 5 to 7 (i = 4 to 6) have no file, so they are
      // not required to succeed; the copy at i = 10 still is.
      if (i + 1 != n && !dependsOnFailed) {
        EXPECT_TRUE(results[i]) << "call " << i + 1;
      }
    }
    // Compared with the log and not with eleven, since skipped steps make no call: n = 4 gives 8
    // calls and n = 8 gives 9. It is an assertion because the loop below pairs numbers with log
    // entries.
    ASSERT_EQ(faults_.CallCount(), faults_.Calls().size());
    // Steps that fail for lack of a file do not count, only the injected failure does.
    EXPECT_EQ(faults_.FailedCallCount(), 1u);
    for (std::size_t i = 0; i < faults_.Calls().size(); ++i) {
      EXPECT_EQ(faults_.Calls()[i].failed, i + 1 == n) << "log entry " << i + 1;
    }
  }
}

TEST_F(FaultInjectionTest, LogNamesKindAndPaths) {
  const std::string file = dir_.MakeFile("a.vqi", "x");
  faults_.Exists(file);
  faults_.MoveFileReplace(file, file + ".new");
  ASSERT_EQ(faults_.CallCount(), 2u);
  // Refers to the live log, so the entries must be read before ResetCalls empties it.
  const auto& calls = faults_.Calls();
  EXPECT_EQ(calls[0].kind, PlatformCall::kExists);
  EXPECT_EQ(calls[0].path, file);
  EXPECT_EQ(calls[1].kind, PlatformCall::kMove);
  EXPECT_EQ(calls[1].path, file);
  EXPECT_EQ(calls[1].target, file + ".new");
  EXPECT_EQ(faults_.CountOf(PlatformCall::kMove), 1u);
  EXPECT_STREQ(PlatformCallName(calls[1].kind), "Move");
  faults_.ResetCalls();
  EXPECT_EQ(faults_.CallCount(), 0u);
  EXPECT_TRUE(faults_.Calls().empty());
}

TEST_F(FaultInjectionTest, FailedCallsDoNothing) {
  const std::string file = dir_.MakeFile("a.vqi", "original");
  const std::string other = dir_.MakeFile("b.vqi", "other");
  const PlatformCall kinds[] = {PlatformCall::kCopy,         PlatformCall::kMove,
                                PlatformCall::kDelete,       PlatformCall::kTouch,
                                PlatformCall::kNewWritable,  PlatformCall::kLock,
                                PlatformCall::kSetAttributes};
  // Seven kinds with one call of each below, which gives the 7 failures expected at the end.
  for (PlatformCall kind : kinds) faults_.FailKind(kind);
  ::chmod(other.c_str(), 0444);

  EXPECT_FALSE(faults_.CopyFileNoReplace(file, dir_.Path("copy")));
  EXPECT_FALSE(faults_.MoveFileReplace(file, dir_.Path("moved")));
  EXPECT_FALSE(faults_.DeleteFile(file));
  EXPECT_FALSE(faults_.TouchFile(dir_.Path("touched")));
  // Aimed at the existing file, so that an open that went through would show in its contents.
  EXPECT_FALSE(faults_.NewWritableFile(file));
  EXPECT_FALSE(faults_.LockFile(dir_.Path("new.lock")));
  EXPECT_FALSE(faults_.ClearReadOnly(other));

  // Intact contents at the old path speak for the move, the delete and the open for writing at
  // once.
  EXPECT_EQ(test::ReadBytes(file), "original");
  // The mode was set to read-only above; ClearReadOnly would have changed it had it reached the
  // base.
  EXPECT_EQ(test::FileMode(other), 0444u);
  for (const char* name : {"copy", "moved", "touched", "new.lock"}) {
    EXPECT_FALSE(test::FileExists(dir_.Path(name))) << name;
  }
  EXPECT_EQ(faults_.FailedCallCount(), 7u);
}

TEST_F(FaultInjectionTest, FailedKindSparesTheOthers) {
  faults_.FailKind(PlatformCall::kAppend);
  const std::string path = dir_.Path("out.vqr");
  auto writable = faults_.NewWritableFile(path);
  ASSERT_TRUE(writable);
  EXPECT_FALSE(writable->Append("abc", 3));
  // A kind rule is not used up by its first hit, unlike FailNthCall.
  EXPECT_FALSE(writable->Append("def", 3));
  EXPECT_TRUE(writable->Sync());
  EXPECT_TRUE(writable->Close());
  EXPECT_EQ(test::ReadBytes(path), "");  // nothing reached the file
  EXPECT_TRUE(faults_.Exists(path));

  faults_.FailKind(PlatformCall::kAppend, false);
  faults_.FailKind(PlatformCall::kClose);
  writable = faults_.NewWritableFile(path);
  ASSERT_TRUE(writable);
  EXPECT_TRUE(writable->Append("abc", 3));
  EXPECT_FALSE(writable->Close());
  faults_.ClearFailures();
  // The refused Close did not reach the real file, so it is still open and this one closes it.
  EXPECT_TRUE(writable->Close());
}

// A rule sees each call's number and record and fails only what it picks;
// ClearFailures turns it off.
TEST_F(FaultInjectionTest, RuleFailsOnlyThePickedCalls) {
  const std::string kept = dir_.MakeFile("kept.vqi", "k");
  const std::string picked = dir_.MakeFile("picked.vqi", "p");
  std::vector<std::uint64_t> seen;
  // Runs under the platform's lock, so it touches only the test's own variables.
  faults_.FailWhen([&](std::uint64_t n, const PlatformCallRecord& call) {
    seen.push_back(n);
    return call.kind == PlatformCall::kMove && call.path == picked;
  });
  EXPECT_TRUE(faults_.Exists(picked));
  // Same kind as the picked call but another path, while Exists(picked) has the path but another
  // kind: both conditions have to hold.
  EXPECT_TRUE(faults_.MoveFileReplace(kept, kept + ".bak"));
  EXPECT_FALSE(faults_.MoveFileReplace(picked, picked + ".bak"));
  EXPECT_TRUE(faults_.Exists(picked));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(faults_.FailedCallCount(), 1u);
  // Index 2 is call 3, the move of the picked file.
  EXPECT_TRUE(faults_.Calls()[2].failed);

  faults_.ClearFailures();
  EXPECT_TRUE(faults_.MoveFileReplace(picked, picked + ".bak"));
  // A fifth call was made but seen did not grow, so the cleared rule is no longer asked.
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(FaultInjectionTest, AFailedReadIsAFailureNeverAnEmptyFile) {
  const std::string ini = dir_.Path("vq120011.con");
  test::WriteBytes(ini, "[HEADER]\nDataFileVersion=9.9.9\n");
  faults_.FailKind(PlatformCall::kReadFile);
  // Filled beforehand to show that a failed read empties it.
  std::string text = "stale";
  EXPECT_EQ(faults_.ReadWholeFile(ini, &text), ReadStatus::kFailed);
  EXPECT_EQ(text, "");
  faults_.FailKind(PlatformCall::kReadFile, false);
  EXPECT_EQ(faults_.ReadWholeFile(ini, &text), ReadStatus::kOk);
  EXPECT_EQ(text, "[HEADER]\nDataFileVersion=9.9.9\n");
}

TEST_F(FaultInjectionTest, MappableFileCallsCountAndFail) {
  const std::string file = dir_.MakeFile("a.vqi", "0123");
  faults_.FailKind(PlatformCall::kMapView);
  auto mappable = faults_.OpenMappable(file, FileAccess::kRead);
  ASSERT_TRUE(mappable);
  std::uint64_t size = 0;
  EXPECT_TRUE(mappable->Size(&size));
  EXPECT_TRUE(mappable->CreateMapping());
  EXPECT_EQ(mappable->MapView(), nullptr);
  mappable->UnmapView();
  // The rule for kMapView is still on; kinds are switched one by one.
  faults_.FailKind(PlatformCall::kFileSize);
  EXPECT_FALSE(mappable->Size(&size));
  // Refused calls appear in the log too: MapView and the second Size both failed.
  const std::vector<PlatformCall> expected = {
      PlatformCall::kOpenMappable, PlatformCall::kFileSize,  PlatformCall::kCreateMapping,
      PlatformCall::kMapView,      PlatformCall::kUnmapView, PlatformCall::kFileSize};
  ASSERT_EQ(faults_.Calls().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(faults_.Calls()[i].kind, expected[i]) << i;
    EXPECT_EQ(faults_.Calls()[i].path, file) << i;
  }
}

TEST_F(FaultInjectionTest, FailCallsFromFailsEveryLaterCall) {
  const std::string file = dir_.MakeFile("a.vqi", "x");
  faults_.FailCallsFrom(3);
  std::vector<bool> results;
  for (int i = 0; i < 5; ++i) results.push_back(faults_.Exists(file));
  // Calls 1 and 2 pass, and 3 to 5 fail.
  EXPECT_EQ(results, (std::vector<bool>{true, true, false, false, false}));
  faults_.ClearFailures();
  // This is call 6, which would fail if the limit of 3 were still set.
  EXPECT_TRUE(faults_.Exists(file));
}

TEST_F(FaultInjectionTest, DiskFreeCanBeSetAndFailed) {
  std::uint64_t free = 0;
  faults_.SetDiskFreeBytes(184549376);
  ASSERT_TRUE(faults_.GetDiskFreeBytes(dir_.Directory(), &free));
  EXPECT_EQ(free, 184549376u);
  faults_.FailKind(PlatformCall::kDiskFree);
  EXPECT_FALSE(faults_.GetDiskFreeBytes(dir_.Directory(), &free));
  faults_.ClearFailures();
  // Needed besides ClearFailures, which keeps the set value; otherwise the last query would not
  // reach the real disk.
  faults_.ClearDiskFreeBytes();
  ASSERT_TRUE(faults_.GetDiskFreeBytes(dir_.Directory(), &free));
  EXPECT_GT(free, 0u);
  // The preset, the failed and the real query are each logged.
  EXPECT_EQ(faults_.CountOf(PlatformCall::kDiskFree), 3u);
}

TEST_F(FaultInjectionTest, ScopedPlatformInstallsAndRestores) {
  Platform* before = CurrentPlatform();
  {
    ScopedPlatform outer(&faults_);
    EXPECT_EQ(CurrentPlatform(), &faults_);
    FaultInjectionPlatform inner(&faults_);  // stacked: inner forwards to outer
    {
      ScopedPlatform scope(&inner);
      EXPECT_EQ(CurrentPlatform(), &inner);
      // One call counts once on each level: inner logs it and forwards it to faults_, which logs
      // it again.
      CurrentPlatform()->Exists(dir_.Directory());
    }
    EXPECT_EQ(CurrentPlatform(), &faults_);
    EXPECT_EQ(inner.CallCount(), 1u);
    EXPECT_EQ(faults_.CallCount(), 1u);
  }
  EXPECT_EQ(CurrentPlatform(), before);
}

}  // namespace
}  // namespace vq
