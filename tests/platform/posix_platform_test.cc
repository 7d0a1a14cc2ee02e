// What only the POSIX platform has: the read-only mark is the owner's write
// bit, and the other mode bits are kept. The contract both platforms keep is
// in platform_test.cc.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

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

TEST_F(PosixPlatformTest, ReadOnlyAttributeFollowsTheOwnerWriteBit) {
  const std::string file = MakeFile("a.vqi", "x", 0444);
  bool readOnly = false;
  ASSERT_TRUE(platform_.GetReadOnly(file, &readOnly));
  EXPECT_TRUE(readOnly);

  ASSERT_TRUE(platform_.ClearReadOnly(WithBackslash(file)));
  EXPECT_EQ(test::FileMode(file), 0644u);  // only the write bit was added
  ASSERT_TRUE(platform_.GetReadOnly(file, &readOnly));
  EXPECT_FALSE(readOnly);
}

TEST_F(PosixPlatformTest, CopyKeepsTheMode) {
  for (mode_t mode : {0444, 0640}) {
    SCOPED_TRACE(mode);
    const std::string name = "a" + std::to_string(mode) + ".vqi";
    const std::string source = MakeFile(name, "payload", mode);
    const std::string target = dir_.Path(name + ".bak");
    ASSERT_TRUE(platform_.CopyFileNoReplace(WithBackslash(source), target));
    EXPECT_EQ(test::ReadBytes(target), "payload");
    EXPECT_EQ(test::FileMode(target), mode);
  }
}

// A run names its refusal by these kinds: a read-only file system is an
// installation the caller may not write, a full quota a full disk, a lock
// taken elsewhere a held one.
TEST(PosixErrnoTest, SortsErrnoIntoTheKindsARunReports) {
  const struct {
    int code;
    SystemErrorKind kind;
  } cases[] = {
      {0, SystemErrorKind::kNone},           {EACCES, SystemErrorKind::kDenied},
      {EPERM, SystemErrorKind::kDenied},     {EROFS, SystemErrorKind::kDenied},
      {ENOSPC, SystemErrorKind::kNoSpace},   {EDQUOT, SystemErrorKind::kNoSpace},
      {EWOULDBLOCK, SystemErrorKind::kHeld}, {EAGAIN, SystemErrorKind::kHeld},
      {ENOENT, SystemErrorKind::kMissing},   {ENOTDIR, SystemErrorKind::kMissing},
      {EIO, SystemErrorKind::kOther},        {EISDIR, SystemErrorKind::kOther},
      {EMFILE, SystemErrorKind::kOther},
  };
  for (const auto& c : cases) {
    const SystemError error = SystemErrorFromErrno(c.code);
    EXPECT_EQ(error.kind, c.kind) << c.code << " " << std::strerror(c.code);
    EXPECT_EQ(error.code, c.code);
  }
}

}  // namespace
}  // namespace vq
