/*
 * Checks that PackageDirectory cuts a path before its last slash or backslash, whichever comes
 * later, and reports whether there was one.
 */
#include "entry/package_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

TEST(PackageDirectoryTest, CutsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    bool found;
    const char* directory;
  };
  const Case cases[] = {
      {"C:\\Down\\vq100006.vqi", true, "C:\\Down"},
      {"C:/Down/vq100006.vqi", true, "C:/Down"},
      {"C:\\Down/sub\\x.vqi", true, "C:\\Down/sub"},
      {"C:/Down\\sub/x.vqi", true, "C:/Down\\sub"},
      {"\\x.vqi", true, ""},
      {"x.vqi", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string directory;
    // "\\x.vqi" and "x.vqi" both leave the directory empty; only the return value tells them
    // apart.
    EXPECT_EQ(PackageDirectory(c.path, &directory), c.found);
    EXPECT_EQ(directory, c.directory);
  }
}

}  // namespace
}  // namespace vq
