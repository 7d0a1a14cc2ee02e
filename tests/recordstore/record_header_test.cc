#include "recordstore/record_header.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vq {
namespace {

TEST(RecordHeaderTest, BaseIdIsTheMarkRoundedDownToAPart) {
  EXPECT_EQ(BaseIdOfMark(250003), 200000u);
  EXPECT_EQ(BaseIdOfMark(kRecordsPerPart - 1), 0u);
  EXPECT_EQ(BaseIdOfMark(kRecordsPerPart), kRecordsPerPart);
}

TEST(RecordHeaderTest, OnlyMainKindsArePackageMainFiles) {
  struct Case {
    std::uint8_t kind;
    bool main;
  };
  const Case cases[] = {{kFullMain, true},       {kIncrementalMain, true},
                        {kFullCompanion, false}, {kIncrementalCompanion, false},
                        {0x00, false},           {0x14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(IsPackageMainFile(c.kind), c.main);
  }
}

TEST(RecordHeaderTest, SplitStateCountsItsLowByte) {
  struct Case {
    std::uint16_t state;
    SplitRole role;
  };
  const Case cases[] = {{0x0000, SplitRole::kWhole},     {0x0100, SplitRole::kWhole},
                        {0x0001, SplitRole::kSummary},   {0xFF01, SplitRole::kSummary},
                        {0x0002, SplitRole::kPart},      {0x0003, SplitRole::kOtherSplit},
                        {0x00FF, SplitRole::kOtherSplit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(SplitRoleOf(c.state), c.role);
    EXPECT_EQ(IsSplitSummary(c.state), c.role == SplitRole::kSummary);
    EXPECT_EQ(IsSplitTable(c.state), c.role != SplitRole::kWhole);
  }
}

TEST(RecordHeaderTest, IdentityNeedsItsFourBytes) {
  const std::uint8_t file[] = {kIncrementalMain, 35, kLongExtLength, 0x13};
  TableIdentity identity{};
  EXPECT_FALSE(ParseIdentity(file, sizeof file - 1, &identity));
  ASSERT_TRUE(ParseIdentity(file, sizeof file, &identity));
  EXPECT_EQ(identity.kind, kIncrementalMain);
  EXPECT_EQ(identity.type, 35);
  EXPECT_EQ(identity.mode, 0x13);
}

}  // namespace
}  // namespace vq
