// What only the Win32 platform has: drive letters, file attributes, sharing
// and page protection of mappings, names past the ANSI path limit. The
// contract both platforms keep is in platform_test.cc.
#include "platform/win32_platform.h"

#include <gtest/gtest.h>

#include <direct.h>

#include <cstring>
#include <memory>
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
      for (const std::string& name : names)
        SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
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

TEST_F(Win32PlatformTest, DiskFreeTakesADriveRootAndRefusesAMissingDrive) {
  ULARGE_INTEGER available, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceExA(Dir().c_str(), &available, &total, &totalFree));
  // Free space changes while the tests run; allow for other writers.
  const double slack = 256.0 * (1 << 20);
  std::uint64_t free = 0;
  ASSERT_TRUE(platform_.GetDiskFreeBytes(Dir().substr(0, 3), &free)) << Dir().substr(0, 3);
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(totalFree.QuadPart), slack);
  EXPECT_FALSE(platform_.GetDiskFreeBytes("Q:\\no\\such\\drive", &free));
}

// A failed call leaves the system's word for the reason a run gives.
TEST_F(Win32PlatformTest, LastErrorSortsWhatGetLastErrorSaid) {
  const std::string readOnly = MakeFile("ro.lock", "", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(platform_.LockFile(readOnly), nullptr);
  SystemError error = platform_.LastError();
  EXPECT_EQ(error.kind, SystemErrorKind::kDenied);
  EXPECT_EQ(error.code, static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform_.NewWritableFile(readOnly), nullptr);
  EXPECT_EQ(platform_.LastError().kind, SystemErrorKind::kDenied);

  const std::string path = Path("held.lock");
  std::unique_ptr<FileLock> first = platform_.LockFile(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform_.LockFile(path), nullptr);
  error = platform_.LastError();
  EXPECT_EQ(error.kind, SystemErrorKind::kHeld) << error.code;

  EXPECT_EQ(platform_.LockFile(Path("none\\x.lock")), nullptr);
  EXPECT_EQ(platform_.LastError().kind, SystemErrorKind::kMissing);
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
}

TEST_F(Win32PlatformTest, ANewViewUnmapsTheOld) {
  MakeFile("a.vqi", "0123456789");
  auto mappable = platform_.OpenMappable(MixedPath("a.vqi"), FileAccess::kRead);
  ASSERT_TRUE(mappable);
  ASSERT_TRUE(mappable->CreateMapping());
  const std::uint8_t* first = mappable->MapView();
  ASSERT_NE(first, nullptr);
  const std::uint8_t* second = mappable->MapView();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::memcmp(second, "0123456789", 10), 0);
  // The first view's pages are gone from the process.
  MEMORY_BASIC_INFORMATION info;
  if (first != second && VirtualQuery(first, &info, sizeof info) == sizeof info) {
    EXPECT_NE(info.State, static_cast<DWORD>(MEM_COMMIT));
  }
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

TEST_F(Win32PlatformTest, AReadOnlyViewCannotBeWritten) {
  const std::string file = MakeFile("a.vqi", "aaaaaaaa");
  auto reader = platform_.OpenMappable(file, FileAccess::kRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->CreateMapping());
  std::uint8_t* readView = reader->MapView();
  ASSERT_NE(readView, nullptr);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(readView, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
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
