#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vq {
namespace {

class PosixPlatformTest : public ::testing::Test {
 protected:
  // A file of the temporary directory with the given bytes and mode.
  std::string MakeFile(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    std::string path = dir_.Path(name);
    test::WriteBytes(path, bytes);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The same path with its last separator written the Windows way.
  static std::string WithBackslash(std::string path) {
    path[path.rfind('/')] = '\\';
    return path;
  }

  test::TempDir dir_;
  PosixPlatform platform_;
};

TEST_F(PosixPlatformTest, DiskFreeIsTheVolumesFreeBytesAlsoForPathsNotYetThere) {
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.Directory().c_str(), &vfs), 0);
  const std::uint64_t expected = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  // Free space changes while the tests run; allow for other writers.
  const std::uint64_t slack = 256ull << 20;
  for (const std::string& path :
       {dir_.Directory(), dir_.Path("missing/deeper/file.vqi"), WithBackslash(dir_.Path("x"))}) {
    std::uint64_t free = 0;
    ASSERT_TRUE(platform_.GetDiskFreeBytes(path, &free)) << path;
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(expected), slack) << path;
  }
}

TEST_F(PosixPlatformTest, ExistsSeesFilesAndDirectories) {
  const std::string file = MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.Exists(file));
  EXPECT_TRUE(platform_.Exists(WithBackslash(file)));
  EXPECT_TRUE(platform_.Exists(dir_.Directory()));
  EXPECT_FALSE(platform_.Exists(dir_.Path("b.vqi")));
}

TEST_F(PosixPlatformTest, ReadOnlyAttributeFollowsTheOwnerWriteBit) {
  const std::string file = MakeFile("a.vqi", "x", 0444);
  bool readOnly = false;
  ASSERT_TRUE(platform_.GetReadOnly(file, &readOnly));
  EXPECT_TRUE(readOnly);

  ASSERT_TRUE(platform_.ClearReadOnly(WithBackslash(file)));
  EXPECT_EQ(test::FileMode(file), 0644u);  // only the write bit was added
  ASSERT_TRUE(platform_.GetReadOnly(file, &readOnly));
  EXPECT_FALSE(readOnly);

  EXPECT_FALSE(platform_.GetReadOnly(dir_.Path("missing"), &readOnly));
  EXPECT_FALSE(platform_.ClearReadOnly(dir_.Path("missing")));
}

TEST_F(PosixPlatformTest, CopyNeverReplacesAndKeepsMode) {
  const std::string source = MakeFile("a.vqi", std::string("\x10\x2f\x2c\x02payload", 11), 0444);
  const std::string target = dir_.Path("a.vqi.bak");
  ASSERT_TRUE(platform_.CopyFileNoReplace(WithBackslash(source), target));
  EXPECT_EQ(test::ReadBytes(target), test::ReadBytes(source));
  EXPECT_EQ(test::FileMode(target), 0444u);

  const std::string other = MakeFile("b.vqi", "older backup");
  EXPECT_FALSE(platform_.CopyFileNoReplace(source, other));
  EXPECT_EQ(test::ReadBytes(other), "older backup");

  EXPECT_FALSE(platform_.CopyFileNoReplace(dir_.Path("missing"), dir_.Path("missing.bak")));
  EXPECT_FALSE(test::FileExists(dir_.Path("missing.bak")));
  EXPECT_FALSE(platform_.CopyFileNoReplace(dir_.Directory(), dir_.Path("dir.bak")));
  EXPECT_FALSE(test::FileExists(dir_.Path("dir.bak")));
}

// The copy appears whole under its name or not at all; a torn copy of a
// killed run lies under the temporary name and is replaced.
TEST_F(PosixPlatformTest, CopyOfALargeFileIsCompleteAndAppearsWhole) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const std::string source = MakeFile("big.vqr", bytes);
  MakeFile("big.vqr.bak.vqtmp", bytes.substr(0, 70000), 0444);
  ASSERT_TRUE(platform_.CopyFileNoReplace(source, dir_.Path("big.vqr.bak")));
  EXPECT_EQ(test::ReadBytes(dir_.Path("big.vqr.bak")), bytes);
  EXPECT_FALSE(test::FileExists(dir_.Path("big.vqr.bak.vqtmp")));
}

TEST_F(PosixPlatformTest, MoveReplacesTheTarget) {
  const std::string backup = MakeFile("a.vqi.bak", "old");
  const std::string file = MakeFile("a.vqi", "new, broken");
  ASSERT_TRUE(platform_.MoveFileReplace(WithBackslash(backup), WithBackslash(file)));
  EXPECT_EQ(test::ReadBytes(file), "old");
  EXPECT_FALSE(test::FileExists(backup));

  EXPECT_FALSE(platform_.MoveFileReplace(backup, file));  // source gone
  EXPECT_EQ(test::ReadBytes(file), "old");
}

TEST_F(PosixPlatformTest, ReadOnlyFilesResistReplacementAndDeletion) {
  const std::string file = MakeFile("a.vqi", "protected", 0444);
  const std::string other = MakeFile("b.vqi", "other");
  EXPECT_FALSE(platform_.MoveFileReplace(other, file));
  EXPECT_FALSE(platform_.DeleteFile(file));
  EXPECT_FALSE(platform_.NewWritableFile(file));
  EXPECT_FALSE(platform_.TouchFile(file));
  EXPECT_FALSE(platform_.OpenMappable(file, FileAccess::kReadWrite));
  EXPECT_EQ(test::ReadBytes(file), "protected");
  EXPECT_EQ(test::ReadBytes(other), "other");
  EXPECT_TRUE(platform_.OpenMappable(file, FileAccess::kRead));
}

TEST_F(PosixPlatformTest, DeleteRemovesFilesOnly) {
  const std::string file = MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.DeleteFile(WithBackslash(file)));
  EXPECT_FALSE(test::FileExists(file));
  EXPECT_FALSE(platform_.DeleteFile(file));
  ASSERT_EQ(::mkdir(dir_.Path("sub").c_str(), 0755), 0);
  EXPECT_FALSE(platform_.DeleteFile(dir_.Path("sub")));
  EXPECT_TRUE(test::FileExists(dir_.Path("sub")));
}

TEST_F(PosixPlatformTest, OpenMappableNeverCreatesAndRefusesDirectories) {
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    EXPECT_FALSE(platform_.OpenMappable(dir_.Path("missing.vqi"), access));
    EXPECT_FALSE(test::FileExists(dir_.Path("missing.vqi")));
    EXPECT_FALSE(platform_.OpenMappable(dir_.Directory(), access));
  }
}

TEST_F(PosixPlatformTest, MappableFileMapsTheWholeFile) {
  const std::string file = MakeFile("a.vqi", "0123456789");
  auto mappable = platform_.OpenMappable(WithBackslash(file), FileAccess::kRead);
  ASSERT_TRUE(mappable);
  std::uint64_t size = 0;
  ASSERT_TRUE(mappable->Size(&size));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(mappable->MapView(), nullptr);  // no mapping object yet
  ASSERT_TRUE(mappable->CreateMapping());
  const std::uint8_t* view = mappable->MapView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "0123456789", 10), 0);
  mappable->UnmapView();
  mappable->UnmapView();  // without a view it does nothing
}

TEST_F(PosixPlatformTest, EmptyFileOpensButCannotBeMapped) {
  const std::string file = MakeFile("empty.vqi", "");
  auto mappable = platform_.OpenMappable(file, FileAccess::kRead);
  ASSERT_TRUE(mappable);
  std::uint64_t size = 99;
  ASSERT_TRUE(mappable->Size(&size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(mappable->CreateMapping());
  EXPECT_EQ(mappable->MapView(), nullptr);
}

TEST_F(PosixPlatformTest, WritableViewChangesReachTheFile) {
  const std::string file = MakeFile("a.vqi", "aaaaaaaa");
  auto mappable = platform_.OpenMappable(file, FileAccess::kReadWrite);
  ASSERT_TRUE(mappable);
  ASSERT_TRUE(mappable->CreateMapping());
  std::uint8_t* view = mappable->MapView();
  ASSERT_NE(view, nullptr);
  std::memcpy(view + 2, "XYZ", 3);
  mappable->UnmapView();
  EXPECT_EQ(test::ReadBytes(file), "aaXYZaaa");
}

TEST_F(PosixPlatformTest, WritableFileCreatesTruncatesAndAppends) {
  const std::string file = MakeFile("a.vqr", "previous longer content");
  auto writable = platform_.NewWritableFile(WithBackslash(file));
  ASSERT_TRUE(writable);
  EXPECT_EQ(test::ReadBytes(file), "");  // truncated at once, like "wb"
  EXPECT_TRUE(writable->Append("abc", 3));
  EXPECT_TRUE(writable->Append("", 0));
  EXPECT_TRUE(writable->Append("def", 3));
  EXPECT_TRUE(writable->Sync());
  EXPECT_TRUE(writable->Close());
  EXPECT_TRUE(writable->Close());  // closing twice is harmless
  EXPECT_FALSE(writable->Append("g", 1));
  EXPECT_EQ(test::ReadBytes(file), "abcdef");

  auto created = platform_.NewWritableFile(dir_.Path("new.vqr"));
  ASSERT_TRUE(created);
  created.reset();  // the destructor closes
  EXPECT_TRUE(test::FileExists(dir_.Path("new.vqr")));
  EXPECT_FALSE(platform_.NewWritableFile(dir_.Path("no/dir/new.vqr")));
  EXPECT_FALSE(platform_.NewWritableFile(dir_.Directory()));
}

TEST_F(PosixPlatformTest, TouchCreatesOrLeavesAlone) {
  const std::string file = MakeFile("a.vqr", "content");
  EXPECT_TRUE(platform_.TouchFile(file));
  EXPECT_EQ(test::ReadBytes(file), "content");
  EXPECT_TRUE(platform_.TouchFile(WithBackslash(dir_.Path("b.vqr"))));
  EXPECT_TRUE(test::FileExists(dir_.Path("b.vqr")));
  EXPECT_EQ(test::ReadBytes(dir_.Path("b.vqr")), "");
  EXPECT_FALSE(platform_.TouchFile(dir_.Path("no/dir/c.vqr")));
}

TEST_F(PosixPlatformTest, ReadFilePrefixReadsUpToN) {
  const std::string file = MakeFile("a.vqi", "0123456789");
  char buffer[16] = {};
  std::size_t got = 99;
  ASSERT_TRUE(platform_.ReadFilePrefix(WithBackslash(file), buffer, 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, got), "0123");
  ASSERT_TRUE(platform_.ReadFilePrefix(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_FALSE(platform_.ReadFilePrefix(dir_.Path("missing"), buffer, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(platform_.ReadFilePrefix(dir_.Directory(), buffer, 4, &got));
}

TEST_F(PosixPlatformTest, ListDirectoryGivesSortedNames) {
  MakeFile("b.upi", "");
  MakeFile("a.upi", "");
  ASSERT_EQ(::mkdir(dir_.Path("c").c_str(), 0755), 0);
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(platform_.ListDirectory(dir_.Directory() + "\\", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"a.upi", "b.upi", "c"}));
  EXPECT_FALSE(platform_.ListDirectory(dir_.Path("missing"), &names));
}

}  // namespace
}  // namespace vq
