// The platform contract, run on the native platform of the build: POSIX
// natively, Win32 under Wine. What only one system has (mode bits, file
// attributes, long paths) is in posix_platform_test.cc and
// win32_platform_test.cc.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/temp_dir.h"

namespace vq {
namespace {

// The test binary runs with the non-flushing native platform installed
// (support/test_environment.cc); null restores the flushing one.
TEST(CurrentPlatformTest, ReplacedAndRestoredByNull) {
  FaultInjectionPlatform faults;
  Platform* const before = SetCurrentPlatform(&faults);
  EXPECT_EQ(before, NativePlatform(Durability::kLeaveToKernel));
  EXPECT_EQ(CurrentPlatform(), &faults);
  EXPECT_EQ(SetCurrentPlatform(nullptr), &faults);
  EXPECT_EQ(CurrentPlatform(), NativePlatform());
  SetCurrentPlatform(before);
  EXPECT_EQ(NativePlatform(), NativePlatform());  // one instance per durability
#ifndef _WIN32                                    // the Win32 platform always flushes: one instance
  EXPECT_NE(NativePlatform(Durability::kFlushToDisk), NativePlatform(Durability::kLeaveToKernel));
#endif
}

namespace fs = std::filesystem;

// The contract of the native platform of this build (POSIX or Win32). Each
// call is made with the paths the library builds: Windows paths, with only
// backslashes (Win) or with a forward slash before the name (Mixed), as the
// database directory ends. The files are set up and checked through the
// standard library, on the native form of the path (dir_ / name).
class NativePlatformTest : public testing::Test {
 protected:
  static std::string Backslashed(std::string path) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  std::string Win(const std::string& name) const { return Backslashed(dir_.path()) + name; }
  std::string Mixed(const std::string& name) const {
    std::string dir = Backslashed(dir_.path());
    dir.back() = '/';
    return dir + name;
  }

  // A file of the temporary directory with the given bytes; its native path.
  std::string MakeFile(const std::string& name, const std::string& bytes, bool readOnly = false) {
    const std::string path = dir_ / name;
    test::WriteBytes(path, bytes);
    if (readOnly) MakeReadOnly(path);
    return path;
  }
  // Takes every write permission away: mode 0444 on POSIX, the read-only
  // attribute on Windows.
  static void MakeReadOnly(const std::string& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  bool ReadOnly(const std::string& path) {
    bool readOnly = false;
    EXPECT_TRUE(platform_.GetReadOnly(path, &readOnly)) << path;
    return readOnly;
  }

  Platform& platform_ = *NativePlatform();
  test::TempDir dir_;
};

TEST_F(NativePlatformTest, ReadWholeFileTellsAMissingFileFromAnUnreadableOne) {
  const std::string file = dir_ / "vq120011.con";
  test::WriteBytes(file, std::string("[HEADER]\r\nk=v\r\n\0tail", 20));
  std::string text = "stale";
  EXPECT_EQ(platform_.ReadWholeFile(file, &text), ReadStatus::kOk);
  EXPECT_EQ(text, std::string("[HEADER]\r\nk=v\r\n\0tail", 20));

  const struct {
    const char* name;
    std::string path;
    ReadStatus status;
  } cases[] = {
      {"missing file", dir_ / "missing.con", ReadStatus::kMissing},
      {"missing directory", dir_ / "none\\vq120011.con", ReadStatus::kMissing},
      {"a directory", dir_.path().substr(0, dir_.path().size() - 1), ReadStatus::kFailed},
  };
  for (const auto& c : cases) {
    text = "stale";
    EXPECT_EQ(platform_.ReadWholeFile(c.path, &text), c.status) << c.name;
    EXPECT_EQ(text, "") << c.name;
  }
}

TEST_F(NativePlatformTest, ALockIsExclusiveUntilReleased) {
  const std::string path = dir_ / "vqupdate.lock";
  std::unique_ptr<FileLock> first = platform_.LockFile(path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(test::FileExists(path));
  // A second holder is refused at once, even in the same process.
  EXPECT_EQ(platform_.LockFile(path), nullptr);
  first.reset();
  std::unique_ptr<FileLock> again = platform_.LockFile(path);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(platform_.LockFile(dir_ / "none\\vqupdate.lock"), nullptr);
}

TEST_F(NativePlatformTest, DiskFreeIsTheVolumesFreeBytesAlsoForPathsNotYetThere) {
  // The volume's free bytes, not the caller's quota.
  const std::uint64_t expected = fs::space(dir_.Directory()).free;
  // Free space changes while the tests run; allow for other writers.
  const double slack = 256.0 * (1 << 20);
  for (const std::string& path :
       {dir_.Directory(), Win(""), Win("missing\\deeper\\file.vqi"), Mixed("x")}) {
    std::uint64_t free = 0;
    ASSERT_TRUE(platform_.GetDiskFreeBytes(path, &free)) << path;
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(expected), slack) << path;
  }
}

TEST_F(NativePlatformTest, ExistsSeesFilesAndDirectories) {
  MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.Exists(Win("a.vqi")));
  EXPECT_TRUE(platform_.Exists(Mixed("a.vqi")));
  EXPECT_TRUE(platform_.Exists(dir_ / "a.vqi"));
  EXPECT_TRUE(platform_.Exists(Win("")));
  EXPECT_TRUE(platform_.Exists(dir_.Directory()));
  EXPECT_FALSE(platform_.Exists(Win("b.vqi")));
}

TEST_F(NativePlatformTest, ClearReadOnlyMakesAFileWritable) {
  MakeFile("ro.vqi", "x", /*readOnly=*/true);
  MakeFile("plain.vqi", "x");
  EXPECT_TRUE(ReadOnly(Mixed("ro.vqi")));
  EXPECT_FALSE(ReadOnly(Mixed("plain.vqi")));
  for (const char* name : {"ro.vqi", "plain.vqi"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform_.ClearReadOnly(Win(name)));
    EXPECT_FALSE(ReadOnly(Win(name)));
    // Now it can be replaced.
    EXPECT_TRUE(platform_.TouchFile(Win(name)));
    EXPECT_NE(platform_.NewWritableFile(Win(name)), nullptr);
  }
  bool readOnly = false;
  EXPECT_FALSE(platform_.GetReadOnly(Win("missing"), &readOnly));
  EXPECT_FALSE(platform_.ClearReadOnly(Win("missing")));
}

TEST_F(NativePlatformTest, CopyNeverReplacesAndKeepsTheReadOnlyMark) {
  const std::string source =
      MakeFile("a.vqi", std::string("\x10\x2f\x2c\x02payload", 11), /*readOnly=*/true);
  ASSERT_TRUE(platform_.CopyFileNoReplace(Mixed("a.vqi"), Win("a.vqi.bak")));
  EXPECT_EQ(test::ReadBytes(dir_ / "a.vqi.bak"), test::ReadBytes(source));
  EXPECT_TRUE(ReadOnly(Win("a.vqi.bak")));

  const std::string other = MakeFile("b.vqi", "older backup");
  EXPECT_FALSE(platform_.CopyFileNoReplace(Win("a.vqi"), Win("b.vqi")));
  EXPECT_EQ(test::ReadBytes(other), "older backup");

  EXPECT_FALSE(platform_.CopyFileNoReplace(Win("missing"), Win("missing.bak")));
  EXPECT_FALSE(test::FileExists(dir_ / "missing.bak"));
  EXPECT_FALSE(platform_.CopyFileNoReplace(dir_.Directory(), Win("dir.bak")));
  EXPECT_FALSE(test::FileExists(dir_ / "dir.bak"));
}

// The copy appears whole under its name or not at all; a torn copy of a
// killed run lies under the temporary name and is replaced.
TEST_F(NativePlatformTest, CopyOfALargeFileIsCompleteAndAppearsWhole) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  MakeFile("big.vqr", bytes);
  MakeFile("big.vqr.bak.vqtmp", bytes.substr(0, 70000), /*readOnly=*/true);
  ASSERT_TRUE(platform_.CopyFileNoReplace(Win("big.vqr"), Mixed("big.vqr.bak")));
  EXPECT_EQ(test::ReadBytes(dir_ / "big.vqr.bak"), bytes);
  EXPECT_FALSE(test::FileExists(dir_ / "big.vqr.bak.vqtmp"));
}

TEST_F(NativePlatformTest, MoveReplacesTheTarget) {
  const std::string backup = MakeFile("a.vqi.bak", "old");
  const std::string file = MakeFile("a.vqi", "new, broken");
  ASSERT_TRUE(platform_.MoveFileReplace(Mixed("a.vqi.bak"), Win("a.vqi")));
  EXPECT_EQ(test::ReadBytes(file), "old");
  EXPECT_FALSE(test::FileExists(backup));

  EXPECT_FALSE(platform_.MoveFileReplace(Win("a.vqi.bak"), Win("a.vqi")));  // source gone
  EXPECT_EQ(test::ReadBytes(file), "old");

  // A move to a name that does not exist yet is a plain rename.
  ASSERT_TRUE(platform_.MoveFileReplace(Win("a.vqi"), Mixed("c.vqi")));
  EXPECT_EQ(test::ReadBytes(dir_ / "c.vqi"), "old");
  EXPECT_FALSE(test::FileExists(file));
}

TEST_F(NativePlatformTest, ReadOnlyFilesResistReplacementAndDeletion) {
  const std::string file = MakeFile("a.vqi", "protected", /*readOnly=*/true);
  const std::string other = MakeFile("b.vqi", "other");
  EXPECT_FALSE(platform_.MoveFileReplace(Win("b.vqi"), Win("a.vqi")));
  EXPECT_FALSE(platform_.DeleteFile(Win("a.vqi")));
  EXPECT_FALSE(platform_.NewWritableFile(Win("a.vqi")));
  EXPECT_FALSE(platform_.TouchFile(Win("a.vqi")));
  EXPECT_FALSE(platform_.OpenMappable(Win("a.vqi"), FileAccess::kReadWrite));
  EXPECT_EQ(test::ReadBytes(file), "protected");
  EXPECT_EQ(test::ReadBytes(other), "other");
  EXPECT_TRUE(platform_.OpenMappable(Win("a.vqi"), FileAccess::kRead));
}

TEST_F(NativePlatformTest, DeleteRemovesFilesOnly) {
  const std::string file = MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.DeleteFile(Mixed("a.vqi")));
  EXPECT_FALSE(test::FileExists(file));
  EXPECT_FALSE(platform_.DeleteFile(Win("a.vqi")));
  ASSERT_TRUE(fs::create_directory(dir_ / "sub"));
  EXPECT_FALSE(platform_.DeleteFile(Win("sub")));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

TEST_F(NativePlatformTest, OpenMappableNeverCreatesAndRefusesDirectories) {
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    EXPECT_FALSE(platform_.OpenMappable(Win("missing.vqi"), access));
    EXPECT_FALSE(test::FileExists(dir_ / "missing.vqi"));
    EXPECT_FALSE(platform_.OpenMappable(Win(""), access));
    EXPECT_FALSE(platform_.OpenMappable(dir_.Directory(), access));
  }
}

TEST_F(NativePlatformTest, MappableFileMapsTheWholeFileAndANewViewReplacesTheOld) {
  MakeFile("a.vqi", "0123456789");
  auto mappable = platform_.OpenMappable(Mixed("a.vqi"), FileAccess::kRead);
  ASSERT_TRUE(mappable);
  std::uint64_t size = 0;
  ASSERT_TRUE(mappable->Size(&size));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(mappable->MapView(), nullptr);  // no mapping object yet
  ASSERT_TRUE(mappable->CreateMapping());
  const std::uint8_t* first = mappable->MapView();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::memcmp(first, "0123456789", 10), 0);
  const std::uint8_t* second = mappable->MapView();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::memcmp(second, "0123456789", 10), 0);
  mappable->UnmapView();
  mappable->UnmapView();  // without a view it does nothing
}

TEST_F(NativePlatformTest, EmptyFileOpensButCannotBeMapped) {
  MakeFile("empty.vqi", "");
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    auto mappable = platform_.OpenMappable(Win("empty.vqi"), access);
    ASSERT_TRUE(mappable);
    std::uint64_t size = 99;
    ASSERT_TRUE(mappable->Size(&size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(mappable->CreateMapping());
    EXPECT_EQ(mappable->MapView(), nullptr);
  }
}

TEST_F(NativePlatformTest, WritableViewChangesReachTheFile) {
  const std::string file = MakeFile("a.vqi", "aaaaaaaa");
  auto mappable = platform_.OpenMappable(Mixed("a.vqi"), FileAccess::kReadWrite);
  ASSERT_TRUE(mappable);
  ASSERT_TRUE(mappable->CreateMapping());
  std::uint8_t* view = mappable->MapView();
  ASSERT_NE(view, nullptr);
  std::memcpy(view + 2, "XYZ", 3);
  mappable->UnmapView();
  EXPECT_EQ(test::ReadBytes(file), "aaXYZaaa");
}

TEST_F(NativePlatformTest, WritableFileCreatesTruncatesAndAppends) {
  const std::string file = MakeFile("a.vqr", "previous longer content");
  auto writable = platform_.NewWritableFile(Mixed("a.vqr"));
  ASSERT_TRUE(writable);
  EXPECT_EQ(test::ReadBytes(file), "");  // truncated at once, like "wb"
  EXPECT_TRUE(writable->Append("abc", 3));
  EXPECT_TRUE(writable->Append("", 0));
  EXPECT_TRUE(writable->Append("def", 3));
  EXPECT_TRUE(writable->Sync());
  EXPECT_TRUE(writable->Close());
  EXPECT_TRUE(writable->Close());  // closing twice is harmless
  EXPECT_FALSE(writable->Append("g", 1));
  EXPECT_FALSE(writable->Sync());
  EXPECT_EQ(test::ReadBytes(file), "abcdef");

  auto created = platform_.NewWritableFile(Win("new.vqr"));
  ASSERT_TRUE(created);
  created.reset();  // the destructor closes
  EXPECT_TRUE(test::FileExists(dir_ / "new.vqr"));
  EXPECT_FALSE(platform_.NewWritableFile(Win("no\\dir\\new.vqr")));
  EXPECT_FALSE(platform_.NewWritableFile(Win("")));
  EXPECT_FALSE(platform_.NewWritableFile(dir_.Directory()));
}

TEST_F(NativePlatformTest, TouchCreatesOrLeavesAlone) {
  const std::string file = MakeFile("a.vqr", "content");
  EXPECT_TRUE(platform_.TouchFile(Win("a.vqr")));
  EXPECT_EQ(test::ReadBytes(file), "content");
  EXPECT_TRUE(platform_.TouchFile(Mixed("b.vqr")));
  EXPECT_TRUE(test::FileExists(dir_ / "b.vqr"));
  EXPECT_EQ(test::ReadBytes(dir_ / "b.vqr"), "");
  EXPECT_FALSE(platform_.TouchFile(Win("no\\dir\\c.vqr")));
}

TEST_F(NativePlatformTest, ReadFilePrefixReadsUpToNInBinary) {
  // "rb": a CR LF pair and a Ctrl-Z come back as they are.
  const std::string bytes(
      "01\r\n\x1a"
      "56789",
      10);
  MakeFile("a.vqi", bytes);
  char buffer[16] = {};
  std::size_t got = 99;
  ASSERT_TRUE(platform_.ReadFilePrefix(Mixed("a.vqi"), buffer, 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, got), "01\r\n");
  ASSERT_TRUE(platform_.ReadFilePrefix(Win("a.vqi"), buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buffer, got), bytes);
  EXPECT_FALSE(platform_.ReadFilePrefix(Win("missing"), buffer, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(platform_.ReadFilePrefix(Win(""), buffer, 4, &got));
  EXPECT_FALSE(platform_.ReadFilePrefix(dir_.Directory(), buffer, 4, &got));
}

TEST_F(NativePlatformTest, ListDirectoryGivesSortedNames) {
  MakeFile("b.upi", "");
  MakeFile("a.upi", "");
  ASSERT_TRUE(fs::create_directory(dir_ / "c"));
  std::string noSeparator = Win("");
  noSeparator.pop_back();
  for (const std::string& dir : {Win(""), Mixed(""), noSeparator, dir_.Directory() + "\\"}) {
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(platform_.ListDirectory(dir, &names)) << dir;
    EXPECT_EQ(names, (std::vector<std::string>{"a.upi", "b.upi", "c"})) << dir;
  }
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(platform_.ListDirectory(Win("c"), &names));
  EXPECT_EQ(names, std::vector<std::string>{});
  EXPECT_FALSE(platform_.ListDirectory(Win("missing"), &names));
  EXPECT_FALSE(platform_.ListDirectory(Win("a.upi"), &names));
}

}  // namespace
}  // namespace vq
