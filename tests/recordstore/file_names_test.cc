#include "recordstore/file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq {
namespace {

TEST(FileNamesTest, NamesOfATable) {
  EXPECT_EQ(MainTableName("vq100026"), "vq100026.vqi");
  EXPECT_EQ(CompanionTableName("vq100026"), "vq100026.vqr");
  EXPECT_EQ(BackupPathOf("/d/vq100026.vqi"), "/d/vq100026.vqi.bak");
  EXPECT_EQ(BackedUpPathOf("/d/vq100026.vqi.bak"), "/d/vq100026.vqi");
  EXPECT_EQ(BackedUpPathOf("/d/vq100026.vqi"), std::nullopt);
  EXPECT_EQ(PackedCopyPathOf("/d/vq100026.vqi"), "/d/vq100026.vqi.zip");
}

TEST(FileNamesTest, CompanionPaths) {
  struct Case {
    const char* main;
    std::optional<std::string> incremental;
    std::optional<std::string> full;
  };
  const Case cases[] = {
      {"p/x.vqi", "p/x.vqr", "p/x.vqr"},
      {"p/x.vqi.zip", "p/x.vqi.zir", "p/x.vqr.zip"},
      {"i", "r", "r"},
      {"abcd", "abcr", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    EXPECT_EQ(IncrementalCompanionPathOf(c.main), c.incremental);
    EXPECT_EQ(FullCompanionPathOf(c.main), c.full);
  }
}

TEST(FileNamesTest, PartNamesRoundTrip) {
  struct Case {
    std::uint32_t part;
    const char* name;
  };
  const Case cases[] = {{0, "d/vq100006.vqi_00"},
                        {7, "d/vq100006.vqi_07"},
                        {42, "d/vq100006.vqi_42"},
                        {123, "d/vq100006.vqi_123"},
                        {21475, "d/vq100006.vqi_21475"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PartFileName("d/vq100006.vqi", c.part), c.name);
    const std::optional<PartName> parsed = ParsePartFileName(c.name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->table, "d/vq100006.vqi");
    EXPECT_EQ(parsed->part, c.part);
  }
}

TEST(FileNamesTest, PartNameParserRejects) {
  for (const char* name : {"vq100006.vqi", "vq100006.vqi_", "_01", "vq100006.vqi_01.bak",
                           "vq100006.vqi_0x1", "vq100006.vqi_-1", "vq100006.vqi_4294967296", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ParsePartFileName(name), std::nullopt);
  }
  EXPECT_EQ(ParsePartFileName("t_4294967295")->part, 4294967295u);
}

}  // namespace
}  // namespace vq
