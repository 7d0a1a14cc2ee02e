/*
 * Checks the path helpers on literal strings, with both slash kinds accepted as separators on
 * every platform.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(PathsTest, BothSlashesSeparate) {
  EXPECT_TRUE(IsSeparator('\\'));
  EXPECT_TRUE(IsSeparator('/'));
  EXPECT_FALSE(IsSeparator(':'));
}

#ifndef _WIN32
TEST(PathsTest, NormalizeTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(NormalizePath("C:\\App\\VQ3/vq100006.vqi"), "C:/App/VQ3/vq100006.vqi");
  EXPECT_EQ(NormalizePath("/tmp/x"), "/tmp/x");
  EXPECT_EQ(NormalizePath(""), "");
}
#endif

// A trailing separator is dropped together with the name before it, and so is a run of them: a/b/
// and a//b both give a. The root stays /, and a path without a separator gives a dot.
TEST(PathsTest, DirectoryPart) {
  struct {
    const char* path;
    const char* directory;
  } const cases[] = {
      {"a/b/c", "a/b"},
      {"a/b/", "a"},
      {"a\\b\\c.vqi", "a\\b"},
      {"root\\VQ3/x", "root\\VQ3"},
      {"/x", "/"},
      {"/", "/"},
      {"x", "."},
      {"", "."},
      {"a//b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
}

// An empty directory adds no separator, since /b would point to the root.
TEST(PathsTest, JoinPathAddsOneSeparator) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("C:\\App\\", "VQ3"), "C:\\App\\VQ3");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace vq
