#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/fault_injection.h"
#include "support/temp_dir.h"

namespace vq {
namespace {

TEST(CurrentPlatformTest, NativeUntilReplacedAndRestoredByNull) {
  ASSERT_EQ(CurrentPlatform(), NativePlatform());
  FaultInjectionPlatform faults;
  EXPECT_EQ(SetCurrentPlatform(&faults), NativePlatform());
  EXPECT_EQ(CurrentPlatform(), &faults);
  EXPECT_EQ(SetCurrentPlatform(nullptr), &faults);
  EXPECT_EQ(CurrentPlatform(), NativePlatform());
  EXPECT_EQ(NativePlatform(), NativePlatform());  // one instance
}

// The contract of the native platform of this build (POSIX or Win32).
class NativePlatformTest : public testing::Test {
 protected:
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

}  // namespace
}  // namespace vq
