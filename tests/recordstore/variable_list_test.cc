#include "recordstore/variable_list.h"

#include <gtest/gtest.h>

#include "common/virus_exception.h"

namespace vq {
namespace {

TEST(VariableListTest, LayoutsPlaceIdAndLength) {
  struct Case {
    RecordLayout layout;
    std::uint32_t idOffset, lengthOffset;
  } cases[] = {{RecordLayout::kA, 4, 8}, {RecordLayout::kB, 0, 10}, {RecordLayout::kC, 0, 4},
               {RecordLayout::kD, 0, 4}};
  for (const Case& c : cases) {
    std::uint8_t r[16] = {};
    EncodeFixed32(r + c.idOffset, 0x01020304);
    EncodeFixed16(r + c.lengthOffset, 40);
    EXPECT_EQ(VariableRecordId(c.layout, r), 0x01020304u);
    EXPECT_EQ(VariableRecordLength(c.layout, r), 40u);
  }
  std::uint8_t d[8] = {};
  EncodeFixed32(d + 4, 0x05000020);  // high byte is payload
  EXPECT_EQ(VariableRecordLength(RecordLayout::kD, d), 32u);
}

TEST(VariableListTest, AppendCopiesExactlyTheRecordsLength) {
  VariableRecordList list(RecordLayout::kB, 36);
  EXPECT_EQ(list.kind, 0x13);
  EXPECT_EQ(list.mode, 3);
  EXPECT_EQ(list.maxId, 0xFFFFFFFFu);
  std::vector<std::uint8_t> record(64, 0x5A);
  EncodeFixed16(record.data() + 10, 40);
  try {
    list.Append(record.data());
    FAIL();
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code, kNotInitialized);
  }
  list.ready = true;
  try {
    list.Append(nullptr);
    FAIL();
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code, kArgumentError);
  }
  list.Append(record.data());
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.records[0].size(), 40u);
  EXPECT_EQ(list.maxId, 0xFFFFFFFFu);  // Append leaves maxId alone
}

}  // namespace
}  // namespace vq
