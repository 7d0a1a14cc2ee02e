/*
 * Checks the table of database types and the lookup into it by type id. The lookup tests go
 * through FindDescriptor, which returns 0 and a pointer into kDatabaseTypes itself, or 117 and
 * null. The table tests walk kDatabaseTypes directly: first the rules shared by the rows, then the
 * literal values of chosen rows by index. Adding or moving a row therefore means updating the
 * indexes and literals here too.
 */
#include "entry/database_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace vq {
namespace {

TEST(FindDescriptorTest, TypeTwentyOneIsRowOne) {
  const DatabaseDescriptor* row = nullptr;
  ASSERT_EQ(FindDescriptor(21, &row), 0);
  ASSERT_EQ(row, &kDatabaseTypes[1]);
  EXPECT_STREQ(row->name, "vq100006");
  EXPECT_EQ(row->idBase1, 0x04000000u);
  EXPECT_EQ(row->idBase2, 0xA0000000u);
  EXPECT_EQ(row->vqiMode, 1);
  EXPECT_EQ(row->vqrMode, 0);
}

TEST(FindDescriptorTest, UnknownIdsYieldRecordNotFoundAndANullRow) {
  // The list takes in ids on both sides of the 16 to 47 range and some inside it, such as 30, that
  // have no row.
  for (int id : {0, 1, 15, 29, 30, 31, 32, 48, 49, 100, 255}) {
    SCOPED_TRACE(id);
    // Starts non-null, so the null check below proves that a failed lookup overwrites the caller's
    // pointer.
    const DatabaseDescriptor* row = &kDatabaseTypes[0];
    EXPECT_EQ(FindDescriptor(static_cast<std::uint8_t>(id), &row), 117);
    EXPECT_EQ(row, nullptr);
  }
}

struct ModesCase {
  std::uint8_t typeId;
  const char* name;
  std::uint8_t vqiMode;
  std::uint8_t vqrMode;
};

TEST(FindDescriptorTest, EveryUpdaterTypeIsPresentWithItsFilesAndModes) {
  const ModesCase cases[] = {
      {21, "vq100006", 1, 0}, {35, "vq100026", 3, 3}, {36, "vq100027", 3, 3},
      {37, "vq100029", 1, 0}, {25, "vq100028", 1, 0}, {38, "vq100030", 1, 3},
      {39, "vq100031", 1, 3}, {42, "vq100034", 3, 3}, {43, "vq100035", 1, 0},
      {44, "vq100036", 3, 3}, {45, "vq100037", 3, 3}, {26, "vq100038", 3, 3},
      {27, "vq100039", 3, 3}, {46, "vq100046", 3, 3}, {47, "vq100047", 2, 4},
  };
  // Must hold before the loop, which uses kUpdaterTypeCount to index cases.
  ASSERT_EQ(std::size(cases), kUpdaterTypeCount);
  for (std::size_t i = 0; i < kUpdaterTypeCount; ++i) {
    const ModesCase& c = cases[i];
    // Widened to int because a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(int{c.typeId});
    EXPECT_EQ(kUpdaterTypeIds[i], c.typeId) << "creation order";
    const DatabaseDescriptor* row = nullptr;
    ASSERT_EQ(FindDescriptor(c.typeId, &row), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->typeId, c.typeId);
    EXPECT_STREQ(row->name, c.name);
    EXPECT_EQ(row->vqiMode, c.vqiMode);
    EXPECT_EQ(row->vqrMode, c.vqrMode);
  }
}

// Properties every row shares; a mistyped row breaks one of them.
TEST(DatabaseTypesTest, RowsAreConsistent) {
  std::set<int> ids;
  for (const DatabaseDescriptor& row : kDatabaseTypes) {
    SCOPED_TRACE(row.name);
    // insert().second is false when the id is already in the set, which is how a duplicate row
    // shows up.
    EXPECT_TRUE(ids.insert(row.typeId).second) << "duplicate id " << int{row.typeId};
    EXPECT_GE(row.typeId, 16);
    EXPECT_LE(row.typeId, 47);
    EXPECT_LE(row.vqiMode, 3);
    EXPECT_TRUE(row.vqrMode == 0 || row.vqrMode == 2 || row.vqrMode == 3 || row.vqrMode == 4);
    EXPECT_EQ(row.reserved0, 0);
    EXPECT_EQ(row.reserved1, 1u);
    const std::string name = row.name;
    // Fatal on a mismatch, since the substr calls below rely on the eight characters.
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(name.substr(0, 6), "vq1000");
    // The display name ends with the last two digits of the file name.
    const std::string display = row.displayName;
    // For "vq100005" the suffix is " (05)", five characters, hence the size() - 5.
    EXPECT_EQ(display.substr(display.size() - 5), " (" + name.substr(6) + ")");
  }
  EXPECT_EQ(ids.size(), kDatabaseTypeCount);
  // Rows are ordered by the number in the file name.
  EXPECT_TRUE(std::is_sorted(std::begin(kDatabaseTypes), std::end(kDatabaseTypes),
                             [](const DatabaseDescriptor& a, const DatabaseDescriptor& b) {
                               return std::strcmp(a.name, b.name) < 0;
                             }));
}

// Type 47 is also in the updater list above; here its id bases and display name are checked as
// well.
TEST(DatabaseTypesTest, RowsOfTypesWithoutUpdater) {
  struct Row {
    std::size_t index;
    std::uint8_t typeId;
    const char* name;
    std::uint32_t idBase1;
    std::uint32_t idBase2;
    const char* displayName;
  };
  const Row rows[] = {
      {0, 20, "vq100005", 0, 0, "TROJAN (05)"},
      {3, 17, "vq100011", 0x00020000, 0xA0100000, "NET-HTTP (11)"},
      {8, 24, "vq100023", 0x07000000, 0xA0700000, "SMB SHELL (23)"},
      {10, 34, "vq100025", 0xF1000000, 0, "FLOAT (25)"},
      {25, 28, "vq100040", 0x16000000, 0, "MEMORY VIR (40)"},
      {27, 47, "vq100047", 0xF8000000, 0, "STATIC PE (47)"},
  };
  for (const Row& r : rows) {
    // Taken by position, not by lookup, so a row that moves fails here even if its contents are
    // right.
    const DatabaseDescriptor& row = kDatabaseTypes[r.index];
    SCOPED_TRACE(r.index);
    EXPECT_EQ(row.typeId, r.typeId);
    EXPECT_STREQ(row.name, r.name);
    EXPECT_EQ(row.idBase1, r.idBase1);
    EXPECT_EQ(row.idBase2, r.idBase2);
    EXPECT_STREQ(row.displayName, r.displayName);
  }
}

}  // namespace
}  // namespace vq
