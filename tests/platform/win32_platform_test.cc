#include "platform/win32_platform.h"

#include <gtest/gtest.h>

#include <direct.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32_headers.h"
#include "support/temp_dir.h"

namespace vq {
namespace {

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class Win32PlatformTest : public ::testing::Test {
 protected:
  // The directory in the Windows form, "C:\...\vqtest-xxxxxx\".
  std::string Dir() const { return Backslashed(dir_.path()); }
  // An entry of the directory, written with backslashes only.
  std::string Path(const std::string& name) const { return Dir() + name; }
  // The same entry with a forward slash before the name, as the library's
  // database directory ends.
  std::string MixedPath(const std::string& name) const {
    std::string dir = Dir();
    dir.back() = '/';
    return dir + name;
  }

  std::string MakeFile(const std::string& name, const std::string& bytes,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const std::string path = Path(name);
    test::WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
    return path;
  }
  static DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

  void TearDown() override {
    // Read-only files would outlive the directory.
    std::vector<std::string> names;
    if (platform_.ListDirectory(Dir(), &names)) {
      for (const std::string& name : names) SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  test::TempDir dir_;
  Win32Platform platform_;
};

TEST_F(Win32PlatformTest, TheTemporaryDirectoryIsAWindowsPath) {
  // Everything below runs on drive-letter paths, as the product does.
  ASSERT_GE(Dir().size(), 3u);
  EXPECT_EQ(Dir().substr(1, 2), ":\\") << Dir();
}

TEST_F(Win32PlatformTest, DiskFreeIsTheVolumesTotalFreeBytesAlsoForPathsNotYetThere) {
  ULARGE_INTEGER available, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceExA(Dir().c_str(), &available, &total, &totalFree));
  // Free space changes while the tests run; allow for other writers.
  const double slack = 256.0 * (1 << 20);
  for (const std::string& path :
       {Dir(), Path("missing\\deeper\\file.vqi"), MixedPath("x"), Dir().substr(0, 3)}) {
    std::uint64_t free = 0;
    ASSERT_TRUE(platform_.GetDiskFreeBytes(path, &free)) << path;
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(totalFree.QuadPart), slack) << path;
  }
  std::uint64_t free = 0;
  EXPECT_FALSE(platform_.GetDiskFreeBytes("Q:\\no\\such\\drive", &free));
}

TEST_F(Win32PlatformTest, ExistsSeesFilesAndDirectories) {
  const std::string file = MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.Exists(file));
  EXPECT_TRUE(platform_.Exists(MixedPath("a.vqi")));
  EXPECT_TRUE(platform_.Exists(Dir()));
  EXPECT_FALSE(platform_.Exists(Path("b.vqi")));
}

TEST_F(Win32PlatformTest, ClearReadOnlyKeepsTheOtherAttributes) {
  // The system may add the archive attribute on its own; these it must not
  // touch.
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  struct Case {
    const char* name;
    DWORD attributes;
  };
  const Case cases[] = {
      {"ro.vqi", FILE_ATTRIBUTE_READONLY},
      {"ro_archive.vqi", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {"ro_hidden.vqi", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {"plain.vqi", FILE_ATTRIBUTE_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeFile(c.name, "x", c.attributes);
    bool readOnly = false;
    ASSERT_TRUE(platform_.GetReadOnly(MixedPath(c.name), &readOnly));
    EXPECT_EQ(readOnly, (c.attributes & FILE_ATTRIBUTE_READONLY) != 0);
    ASSERT_TRUE(platform_.ClearReadOnly(file));
    EXPECT_EQ(Attributes(file) & kept, c.attributes & kept & ~FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(platform_.GetReadOnly(file, &readOnly));
    EXPECT_FALSE(readOnly);
  }
  bool readOnly = false;
  EXPECT_FALSE(platform_.GetReadOnly(Path("missing"), &readOnly));
  EXPECT_FALSE(platform_.ClearReadOnly(Path("missing")));
}

TEST_F(Win32PlatformTest, CopyNeverReplacesAndCarriesTheAttributes) {
  const std::string source = MakeFile("a.vqi", std::string("\x10\x2f\x2c\x02payload", 11),
                                      FILE_ATTRIBUTE_READONLY);
  const std::string target = Path("a.vqi.bak");
  ASSERT_TRUE(platform_.CopyFileNoReplace(MixedPath("a.vqi"), target));
  EXPECT_EQ(Text(target), Text(source));
  EXPECT_NE(Attributes(target) & FILE_ATTRIBUTE_READONLY, 0u);

  const std::string other = MakeFile("b.vqi", "older backup");
  EXPECT_FALSE(platform_.CopyFileNoReplace(source, other));
  EXPECT_EQ(Text(other), "older backup");

  EXPECT_FALSE(platform_.CopyFileNoReplace(Path("missing"), Path("missing.bak")));
  EXPECT_FALSE(platform_.Exists(Path("missing.bak")));

  // A torn copy of a killed run under the temporary name is replaced.
  MakeFile("c.vqi.bak.vqtmp", "torn", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(platform_.CopyFileNoReplace(source, Path("c.vqi.bak")));
  EXPECT_EQ(Text(Path("c.vqi.bak")), Text(source));
  EXPECT_FALSE(platform_.Exists(Path("c.vqi.bak.vqtmp")));
}

TEST_F(Win32PlatformTest, MoveReplacesTheTarget) {
  const std::string backup = MakeFile("a.vqi.bak", "old");
  const std::string file = MakeFile("a.vqi", "new, broken");
  ASSERT_TRUE(platform_.MoveFileReplace(MixedPath("a.vqi.bak"), file));
  EXPECT_EQ(Text(file), "old");
  EXPECT_FALSE(platform_.Exists(backup));

  EXPECT_FALSE(platform_.MoveFileReplace(backup, file));  // source gone
  EXPECT_EQ(Text(file), "old");

  // A move to a name that does not exist yet is a plain rename.
  ASSERT_TRUE(platform_.MoveFileReplace(file, Path("c.vqi")));
  EXPECT_EQ(Text(Path("c.vqi")), "old");
}

TEST_F(Win32PlatformTest, ReadOnlyFilesResistReplacementAndDeletion) {
  const std::string file = MakeFile("a.vqi", "protected", FILE_ATTRIBUTE_READONLY);
  const std::string other = MakeFile("b.vqi", "other");
  EXPECT_FALSE(platform_.MoveFileReplace(other, file));
  EXPECT_FALSE(platform_.DeleteFile(file));
  EXPECT_FALSE(platform_.NewWritableFile(file));
  EXPECT_FALSE(platform_.TouchFile(file));
  EXPECT_FALSE(platform_.OpenMappable(file, FileAccess::kReadWrite));
  EXPECT_EQ(Text(file), "protected");
  EXPECT_EQ(Text(other), "other");
  EXPECT_TRUE(platform_.OpenMappable(file, FileAccess::kRead));
}

TEST_F(Win32PlatformTest, DeleteRemovesFilesOnly) {
  const std::string file = MakeFile("a.vqi", "x");
  EXPECT_TRUE(platform_.DeleteFile(MixedPath("a.vqi")));
  EXPECT_FALSE(platform_.Exists(file));
  EXPECT_FALSE(platform_.DeleteFile(file));
  ASSERT_TRUE(CreateDirectoryA(Path("sub").c_str(), nullptr));
  EXPECT_FALSE(platform_.DeleteFile(Path("sub")));
  EXPECT_TRUE(platform_.Exists(Path("sub")));
}

TEST_F(Win32PlatformTest, OpenMappableNeverCreatesAndRefusesDirectories) {
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    EXPECT_FALSE(platform_.OpenMappable(Path("missing.vqi"), access));
    EXPECT_FALSE(platform_.Exists(Path("missing.vqi")));
    EXPECT_FALSE(platform_.OpenMappable(Dir(), access));
  }
}

TEST_F(Win32PlatformTest, MappableFileMapsTheWholeFileAndANewViewReplacesTheOld) {
  const std::string file = MakeFile("a.vqi", "0123456789");
  auto mappable = platform_.OpenMappable(MixedPath("a.vqi"), FileAccess::kRead);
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
  // The first view was unmapped: its pages are gone from the process.
  MEMORY_BASIC_INFORMATION info;
  if (first != second && VirtualQuery(first, &info, sizeof info) == sizeof info) {
    EXPECT_NE(info.State, static_cast<DWORD>(MEM_COMMIT));
  }
  mappable->UnmapView();
  mappable->UnmapView();  // without a view it does nothing
}

TEST_F(Win32PlatformTest, MappedFilesLockNobodyOut) {
  const std::string file = MakeFile("a.vqi", "0123456789");
  auto reader = platform_.OpenMappable(file, FileAccess::kRead);
  ASSERT_TRUE(reader);
  // Others may still read, write and open the file for patching.
  HANDLE other = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  auto writer = platform_.OpenMappable(file, FileAccess::kReadWrite);
  EXPECT_TRUE(writer);
  writer.reset();
  // Without a view, the file can even be deleted while open.
  EXPECT_TRUE(platform_.DeleteFile(file));
}

TEST_F(Win32PlatformTest, EmptyFileOpensButCannotBeMapped) {
  const std::string file = MakeFile("empty.vqi", "");
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    auto mappable = platform_.OpenMappable(file, access);
    ASSERT_TRUE(mappable);
    std::uint64_t size = 99;
    ASSERT_TRUE(mappable->Size(&size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(mappable->CreateMapping());
    EXPECT_EQ(mappable->MapView(), nullptr);
  }
}

TEST_F(Win32PlatformTest, WritableViewChangesReachTheFile) {
  const std::string file = MakeFile("a.vqi", "aaaaaaaa");
  auto mappable = platform_.OpenMappable(MixedPath("a.vqi"), FileAccess::kReadWrite);
  ASSERT_TRUE(mappable);
  ASSERT_TRUE(mappable->CreateMapping());
  std::uint8_t* view = mappable->MapView();
  ASSERT_NE(view, nullptr);
  std::memcpy(view + 2, "XYZ", 3);
  mappable->UnmapView();
  EXPECT_EQ(Text(file), "aaXYZaaa");

  // A read-only mapping gives a view that cannot be written.
  auto reader = platform_.OpenMappable(file, FileAccess::kRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->CreateMapping());
  std::uint8_t* readView = reader->MapView();
  ASSERT_NE(readView, nullptr);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(readView, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
}

TEST_F(Win32PlatformTest, WritableFileCreatesTruncatesAndAppends) {
  const std::string file = MakeFile("a.vqr", "previous longer content");
  auto writable = platform_.NewWritableFile(MixedPath("a.vqr"));
  ASSERT_TRUE(writable);
  EXPECT_EQ(Text(file), "");  // truncated at once, like "wb"
  EXPECT_TRUE(writable->Append("abc", 3));
  EXPECT_TRUE(writable->Append("", 0));
  EXPECT_TRUE(writable->Append("def", 3));
  EXPECT_TRUE(writable->Sync());
  EXPECT_TRUE(writable->Close());
  EXPECT_TRUE(writable->Close());  // closing twice is harmless
  EXPECT_FALSE(writable->Append("g", 1));
  EXPECT_FALSE(writable->Sync());
  EXPECT_EQ(Text(file), "abcdef");

  auto created = platform_.NewWritableFile(Path("new.vqr"));
  ASSERT_TRUE(created);
  created.reset();  // the destructor closes
  EXPECT_TRUE(platform_.Exists(Path("new.vqr")));
  EXPECT_FALSE(platform_.NewWritableFile(Path("no\\dir\\new.vqr")));
  EXPECT_FALSE(platform_.NewWritableFile(Dir()));
}

TEST_F(Win32PlatformTest, TouchCreatesOrLeavesAlone) {
  const std::string file = MakeFile("a.vqr", "content");
  EXPECT_TRUE(platform_.TouchFile(file));
  EXPECT_EQ(Text(file), "content");
  EXPECT_TRUE(platform_.TouchFile(MixedPath("b.vqr")));
  EXPECT_EQ(Text(Path("b.vqr")), "");
  EXPECT_FALSE(platform_.TouchFile(Path("no\\dir\\c.vqr")));
}

TEST_F(Win32PlatformTest, ReadFilePrefixReadsUpToNInBinary) {
  // "rb": a CR LF pair and a Ctrl-Z come back as they are.
  const std::string bytes("01\r\n\x1a" "56789", 10);
  const std::string file = MakeFile("a.vqi", bytes);
  char buffer[16] = {};
  std::size_t got = 99;
  ASSERT_TRUE(platform_.ReadFilePrefix(MixedPath("a.vqi"), buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), "01\r\n");
  ASSERT_TRUE(platform_.ReadFilePrefix(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), bytes);
  EXPECT_FALSE(platform_.ReadFilePrefix(Path("missing"), buffer, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(platform_.ReadFilePrefix(Dir(), buffer, 4, &got));
}

TEST_F(Win32PlatformTest, ListDirectoryGivesSortedNames) {
  MakeFile("b.upi", "");
  MakeFile("a.upi", "");
  ASSERT_TRUE(CreateDirectoryA(Path("c").c_str(), nullptr));
  std::string noSeparator = Dir();
  noSeparator.pop_back();
  for (const std::string& dir : {Dir(), MixedPath(""), noSeparator}) {
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(platform_.ListDirectory(dir, &names)) << dir;
    EXPECT_EQ(names, (std::vector<std::string>{"a.upi", "b.upi", "c"})) << dir;
  }
  std::vector<std::string> names;
  ASSERT_TRUE(platform_.ListDirectory(Path("c"), &names));
  EXPECT_EQ(names, std::vector<std::string>{});
  EXPECT_FALSE(platform_.ListDirectory(Path("missing"), &names));
  EXPECT_FALSE(platform_.ListDirectory(Path("a.upi"), &names));
}

// A file written through a sibling with a longer name, and its backup, work
// for names up to the 259 characters a path may have.
TEST_F(Win32PlatformTest, NamesPastTheAnsiLimitAreReachedToo) {
  const std::string sub = Path(std::string(120, 'd'));
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  const std::string target = sub + "/" + std::string(259 - sub.size() - 5, 'p') + ".vqi";
  ASSERT_EQ(target.size(), 259u);
  const std::string temporary = target + ".vqtmp";
  const std::string backup = Backslashed(target) + ".bak";

  auto writable = platform_.NewWritableFile(temporary);
  ASSERT_TRUE(writable);
  EXPECT_TRUE(writable->Append("0123456789", 10));
  EXPECT_TRUE(writable->Sync());
  EXPECT_TRUE(writable->Close());
  EXPECT_TRUE(platform_.Exists(temporary));
  ASSERT_TRUE(platform_.MoveFileReplace(temporary, target));
  EXPECT_FALSE(platform_.Exists(temporary));
  EXPECT_TRUE(platform_.Exists(target));

  ASSERT_TRUE(platform_.CopyFileNoReplace(target, backup));
  EXPECT_FALSE(platform_.CopyFileNoReplace(target, backup));
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(platform_.ReadFilePrefix(backup, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  auto mappable = platform_.OpenMappable(backup, FileAccess::kReadWrite);
  ASSERT_TRUE(mappable);
  ASSERT_TRUE(mappable->CreateMapping());
  std::uint8_t* view = mappable->MapView();
  ASSERT_NE(view, nullptr);
  view[0] = 'X';
  mappable.reset();
  ASSERT_TRUE(platform_.ReadFilePrefix(backup, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "X123456789");

  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(platform_.MoveFileReplace(backup, target));
  // The same file by a longer path through "..", with both separators.
  const std::string roundabout =
      sub + "\\..\\" + std::string(120, 'd') + "/" + target.substr(sub.size() + 1);
  bool readOnly = false;
  ASSERT_TRUE(platform_.GetReadOnly(roundabout, &readOnly));
  EXPECT_TRUE(readOnly);
  ASSERT_TRUE(platform_.ClearReadOnly(target));
  EXPECT_TRUE(platform_.MoveFileReplace(backup, target));
  EXPECT_TRUE(platform_.TouchFile(temporary));
  EXPECT_TRUE(platform_.DeleteFile(temporary));
  EXPECT_TRUE(platform_.DeleteFile(target));
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(platform_.ListDirectory(sub, &names));
  EXPECT_EQ(names, std::vector<std::string>{});
}

TEST_F(Win32PlatformTest, FullPathResolvesRelativeNames) {
  EXPECT_EQ(Win32FullPath(""), "");
  EXPECT_EQ(Win32FullPath(Path("x\\..\\y.con")), Path("y.con"));
}

}  // namespace
}  // namespace vq
