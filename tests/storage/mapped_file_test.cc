/*
 * Drives MappedFile through Open, MapView and Close on small files in a temporary directory and
 * checks both what the object reports and which platform calls it made. Opening and mapping are
 * separate steps: a successful Open makes the size available, while View stays null until MapView
 * is called. Call counts and injected failures live in the fixture's platform, so a test resets
 * the counts before the step it measures and clears a failure before the next scenario.
 */
#include "storage/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/fault_injection.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

// Every test runs over a call-counting platform that forwards to the native one.
class MappedFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Outlives the MappedFile objects that refer to it, since those are locals of the test bodies
  // and the fixture is destroyed after them.
  FaultInjectionPlatform platform_;
};

TEST_F(MappedFileTest, FreshObjectIsClosed) {
  MappedFile file(platform_);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.HasMapping());
  EXPECT_EQ(file.View(), nullptr);
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.MapView(), nullptr);
  EXPECT_EQ(file.Path(), "");
  EXPECT_EQ(platform_.CallCount(), 0u);  // nothing to ask the platform
}

TEST_F(MappedFileTest, MissingFileStaysClosedAndIsNotCreated) {
  // Write access is tried as well because it must not create the missing file either.
  for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
    MappedFile file(platform_);
    const std::string path = dir_.Path("vq100006.vqi");
    file.Open(path, access);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.HasMapping());
    EXPECT_EQ(file.Size(), 0u);
    std::uint32_t size = 7;
    EXPECT_FALSE(file.QuerySize(&size));
    EXPECT_EQ(file.MapView(), nullptr);
    EXPECT_EQ(file.Path(), path);  // remembered even though the open failed
    EXPECT_FALSE(test::FileExists(path));
  }
}

TEST_F(MappedFileTest, EmptyFileOpensWithoutMapping) {
  MappedFile file(platform_);
  file.Open(dir_.MakeFile("empty.vqr", ""), FileAccess::kRead);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_FALSE(file.HasMapping());
  EXPECT_EQ(file.Size(), 0u);
  // Starts at 7 so that the check for 0 proves QuerySize stored a value.
  std::uint32_t size = 7;
  EXPECT_TRUE(file.QuerySize(&size));  // a real size of 0, not a failure
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(file.MapView(), nullptr);
}

TEST_F(MappedFileTest, ReadOnlyViewShowsTheWholeFile) {
  // The length 26 is 4 leading bytes, 21 characters of text and the literal's terminating zero.
  // The explicit length keeps that zero in the file and in the comparison below.
  const std::string bytes("\x10\x2f\x2c\x02 and the body follows", 26);
  MappedFile file(platform_);
  file.Open(dir_.MakeFile("a.vqi", bytes), FileAccess::kRead);
  EXPECT_EQ(file.Size(), bytes.size());
  const std::uint8_t* view = file.MapView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view, file.View());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), bytes.size()), bytes);
}

TEST_F(MappedFileTest, SharedFileSeesWritesOfAWritableView) {
  const std::string path = dir_.MakeFile("a.vqr", std::string(64, 'a'));
  MappedFile reader(platform_);
  MappedFile writer(platform_);
  reader.Open(path, FileAccess::kRead);
  writer.Open(path, FileAccess::kReadWrite);  // the reader does not lock it out
  // The reader maps before the write, so its existing view must not stop the writer from opening,
  // mapping or changing the file.
  ASSERT_NE(reader.MapView(), nullptr);
  std::uint8_t* view = writer.MapView();
  ASSERT_NE(view, nullptr);
  std::memcpy(view + 12, "RECORD", 6);
  writer.Close();

  // 12 + 6 + 46 = 64: the write lands at its offset and the file keeps its length.
  EXPECT_EQ(test::ReadBytes(path), std::string(12, 'a') + "RECORD" + std::string(46, 'a'));
  // Mapping again replaces the reader's earlier view, so only the new pointer may be used from
  // here on.
  const std::uint8_t* fresh = reader.MapView();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::memcmp(fresh + 12, "RECORD", 6), 0);
}

TEST_F(MappedFileTest, ReopeningTheOpenPathDoesNothing) {
  const std::string path = dir_.MakeFile("a.vqi_00", "0123456789");
  MappedFile file(platform_);
  file.Open(path, FileAccess::kReadWrite);
  std::uint8_t* view = file.MapView();
  ASSERT_NE(view, nullptr);
  // Drops the calls of the first Open and MapView, so the counts below cover the reopening alone.
  platform_.ResetCalls();

  file.Open(path, FileAccess::kRead);  // even with other access
  EXPECT_EQ(platform_.CallCount(), 0u);
  EXPECT_EQ(file.View(), view);
  view[0] = 'X';  // still the writable view

  // The path compares byte by byte: another spelling is another file.
  std::string otherSpelling = path;
  // Where a backslash is also a separator this names the same file, elsewhere a missing one. The
  // checks hold in both cases because they look at the call count, the view and the path, not at
  // IsOpen.
  otherSpelling[otherSpelling.rfind('/')] = '\\';
  file.Open(otherSpelling, FileAccess::kRead);
  EXPECT_EQ(platform_.CountOf(PlatformCall::kOpenMappable), 1u);
  EXPECT_EQ(file.View(), nullptr);
  EXPECT_EQ(file.Path(), otherSpelling);
  // The X written through the view reached the file, although the object has since moved on to
  // another path.
  EXPECT_EQ(test::ReadBytes(path), "X123456789");
}

TEST_F(MappedFileTest, OpenAfterCloseOpensAgain) {
  const std::string path = dir_.MakeFile("a.vqi", "0123");
  MappedFile file(platform_);
  file.Open(path, FileAccess::kRead);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Path(), path);  // Close keeps the path
  file.Close();                  // and may be repeated
  file.Open(path, FileAccess::kRead);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(platform_.CountOf(PlatformCall::kOpenMappable), 2u);
}

TEST_F(MappedFileTest, FailedOpenOfAPathIsRetriedOnTheNextOpen) {
  const std::string path = dir_.Path("late.vqi");
  MappedFile file(platform_);
  file.Open(path, FileAccess::kRead);
  ASSERT_FALSE(file.IsOpen());
  test::WriteBytes(path, "abcd");
  // The path equals the remembered one, but the shortcut for a repeated path applies only while
  // the file is open, so this call tries again.
  file.Open(path, FileAccess::kRead);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 4u);
}

TEST_F(MappedFileTest, OpeningAnotherFileClosesTheFirst) {
  const std::string first = dir_.MakeFile("a.vqi_00", "first");
  const std::string second = dir_.MakeFile("a.vqr_00", "second");
  MappedFile file(platform_);
  file.Open(first, FileAccess::kRead);
  ASSERT_NE(file.MapView(), nullptr);
  file.Open(second, FileAccess::kRead);
  EXPECT_EQ(file.View(), nullptr);
  // The size of "second" is known from Open alone, before any MapView.
  EXPECT_EQ(file.Size(), 6u);
  EXPECT_EQ(platform_.CountOf(PlatformCall::kUnmapView), 1u);  // the first view went
}

TEST_F(MappedFileTest, MapViewTwiceGivesAFreshView) {
  MappedFile file(platform_);
  file.Open(dir_.MakeFile("a.vqi", "0123456789"), FileAccess::kRead);
  const std::uint8_t* first = file.MapView();
  ASSERT_NE(first, nullptr);
  // Leaves only the second MapView in the call list, which must neither reopen the file nor create
  // another mapping. The two pointers are not compared, as the platform may hand out the same
  // address again.
  platform_.ResetCalls();
  const std::uint8_t* second = file.MapView();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::memcmp(second, "0123456789", 10), 0);
  ASSERT_EQ(platform_.Calls().size(), 2u);  // the old view is released first
  EXPECT_EQ(platform_.Calls()[0].kind, PlatformCall::kUnmapView);
  EXPECT_EQ(platform_.Calls()[1].kind, PlatformCall::kMapView);
}

TEST_F(MappedFileTest, ReadOnlyFileCannotBeOpenedForPatching) {
  const std::string path = dir_.MakeFile("a.vqi", "0123");
  ::chmod(path.c_str(), 0444);
  MappedFile file(platform_);
  // The file mode refuses write access and the object stays closed, so the next Open of the same
  // path is a real attempt with the new access.
  file.Open(path, FileAccess::kReadWrite);
  EXPECT_FALSE(file.IsOpen());
  file.Open(path, FileAccess::kRead);
  EXPECT_TRUE(file.IsOpen());
}

TEST_F(MappedFileTest, PlatformFailuresShowAsZeroSizeOrNullView) {
  const std::string path = dir_.MakeFile("a.vqi", "0123");
  {
    platform_.FailKind(PlatformCall::kFileSize);
    MappedFile file(platform_);
    file.Open(path, FileAccess::kRead);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 0u);
    std::uint32_t size = 0;
    EXPECT_FALSE(file.QuerySize(&size));  // not an empty file
    // Mapping does not depend on the size, so a view is available even when the size is unknown.
    EXPECT_NE(file.MapView(), nullptr);
    platform_.ClearFailures();
  }
  {
    platform_.FailKind(PlatformCall::kCreateMapping);
    MappedFile file(platform_);
    file.Open(path, FileAccess::kRead);
    EXPECT_TRUE(file.IsOpen());
    // Open tolerates a failed mapping: the file stays open and its size is right, and only the
    // view is missing.
    EXPECT_FALSE(file.HasMapping());
    EXPECT_EQ(file.Size(), 4u);
    EXPECT_EQ(file.MapView(), nullptr);
    platform_.ClearFailures();
  }
  {
    MappedFile file(platform_);
    file.Open(path, FileAccess::kRead);
    ASSERT_NE(file.MapView(), nullptr);
    // Set after the first MapView has succeeded, so the failure hits the remapping, when the old
    // view has already been released.
    platform_.FailKind(PlatformCall::kMapView);
    EXPECT_EQ(file.MapView(), nullptr);  // the old view is gone, no new one
    EXPECT_EQ(file.View(), nullptr);
    platform_.ClearFailures();
  }
}

TEST_F(MappedFileTest, SizeIsTheLow32Bits) {
  const std::string path = dir_.MakeFile("huge.vqr", "");
  // resize_file takes a 64-bit size everywhere; truncate's off_t has 32
  // bits on 32-bit Windows and would make the file 5 bytes long.
  std::error_code error;
  // 2^32 + 5 is 4294967301, whose low 32 bits are 5, the value Size must report.
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + 5, error);
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  MappedFile file(platform_);
  file.Open(path, FileAccess::kRead);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 5u);
}

}  // namespace
}  // namespace vq
