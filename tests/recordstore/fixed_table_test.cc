/*
 * Checks how fixed-size record tables store, find, change and drop records whose id sits in their
 * first four bytes. Record() builds the input, and results are compared with RecordAt(), so a
 * lookup must return the address of the stored record, not just equal bytes. Main tables refuse
 * Add until MarkReady, while the companion tables here take AppendRecord without it. Failures
 * surface as raised codes, which CodeOf captures.
 */
#include "recordstore/fixed_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/virus_exception.h"
#include "support/raised_code.h"
#include "support/test_env.h"

namespace vq {
namespace {

// The size must be at least 4, since the id overwrites the first four fill bytes.
std::vector<std::uint8_t> Record(std::uint32_t size, std::uint32_t id, std::uint8_t fill = 0xAB) {
  std::vector<std::uint8_t> r(size, fill);
  EncodeFixed32(r.data(), id);
  return r;
}

using test::CodeOf;

TEST(RecordTableTest, DefaultsOfANewTable) {
  RecordTable unnamed(FixtureEnv(), 32);
  EXPECT_EQ(unnamed.Kind(), 0x12);
  EXPECT_EQ(unnamed.DbType(), 0);
  EXPECT_EQ(unnamed.ExtLength(), 44);
  EXPECT_EQ(unnamed.Mode(), 1);
  EXPECT_FALSE(unnamed.Ready());
  unnamed.MarkReady();
  EXPECT_TRUE(unnamed.Ready());

  CompanionTable companion(FixtureEnv(), 16, HeaderKind::kShort, 25);
  EXPECT_EQ(companion.Kind(), 0x13);
  EXPECT_EQ(companion.DbType(), 25);
  EXPECT_EQ(companion.ExtLength(), 8);
  EXPECT_EQ(companion.Mode(), 0);
  EXPECT_FALSE(companion.Ready());
}

TEST(RecordTableTest, AddNeedsReadyAndUpdateNeedsTheId) {
  RecordTable table(FixtureEnv(), 32);
  auto r = Record(32, 7);
  EXPECT_EQ(CodeOf([&] { table.Add(r.data()); }), kArgumentError);
  // The refused Add must leave nothing behind. The Update below then fails for the missing id, not
  // for the table being unready.
  EXPECT_EQ(table.Find(7), nullptr);
  EXPECT_EQ(CodeOf([&] { table.Update(r.data()); }), kRecordNotFound);
  table.MarkReady();
  table.Add(r.data());
  auto changed = Record(32, 7, 0x11);
  EXPECT_EQ(table.Update(changed.data()), table.RecordAt(0));
  // Byte 5 lies past the id, so it shows that the new contents replaced the old in the same slot.
  EXPECT_EQ(table.RecordAt(0)[5], 0x11);
}

TEST(RecordTableTest, RemoveLeavesTheRemovedForm) {
  RecordTable table(FixtureEnv(), 32);
  table.MarkReady();
  for (std::uint32_t id = 0; id < 8; ++id) table.Add(Record(32, id).data());
  // Ids start at 0, so id 5 is also position 5. The slot stays and still counts: it keeps its id,
  // byte 4 becomes 0x64 and the rest is zeroed.
  table.Remove(5);
  std::vector<std::uint8_t> expected(32, 0);
  expected[0] = 5;
  expected[4] = 0x64;
  EXPECT_EQ(std::vector<std::uint8_t>(table.RecordAt(5), table.RecordAt(5) + 32), expected);
  table.Remove(99);  // absent: nothing happens
  EXPECT_EQ(table.Count(), 8u);
}

TEST(IndexedRecordTableTest, FindIsByPositionFromBaseId) {
  IndexedRecordTable table(FixtureEnv(), 28);
  table.MarkReady();
  table.SetBaseId(200000);
  for (std::uint32_t i = 0; i < 5; ++i) table.Add(Record(28, 200000 + i).data());
  // 200004 - 200000 gives position 4.
  EXPECT_EQ(table.Find(200004), table.RecordAt(4));
  // Outside the records: null, as for every main table; an update of such
  // an id raises 117 and a removal does nothing.
  for (std::uint32_t id : {200005u, 199999u, 300000u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(table.Find(id), nullptr);
    EXPECT_EQ(CodeOf([&] { table.Update(Record(28, id).data()); }), kRecordNotFound);
    table.Remove(id);
    EXPECT_EQ(table.Count(), 5u);
  }
}

TEST(IndexedCompanionTableTest, KeyBelowCountIsAPositionOtherwiseScan) {
  IndexedCompanionTable table(FixtureEnv(), 24, HeaderKind::kShort, 21);
  // The ids are 10, 11, 12, 7, 14 and so on. Key 3 is below the count of 10 and selects the record
  // with id 7; key 12 is not, so the scan finds position 2.
  for (std::uint32_t i = 0; i < 10; ++i) table.AppendRecord(Record(24, i == 3 ? 7 : i + 10).data());
  EXPECT_EQ(table.Get(3), table.RecordAt(3));   // position, whatever its id
  EXPECT_EQ(table.Get(12), table.RecordAt(2));  // scanned by id
  EXPECT_EQ(CodeOf([&] { table.Get(40); }), kRecordNotFound);

  CompanionTable plain(FixtureEnv(), 24, HeaderKind::kLong, 21);
  plain.AppendRecord(Record(24, 9).data());
  EXPECT_EQ(plain.Get(9), plain.RecordAt(0));
  // A plain companion table goes by id alone: position 0 is filled, but no record has id 0.
  EXPECT_EQ(CodeOf([&] { plain.Get(0); }), kRecordNotFound);
}

TEST(RecordTableTest, ResetRestoresTheConstructedIdentityButKeepsKind) {
  CompanionTable table(FixtureEnv(), 50, HeaderKind::kLong, TableIdentity{kFullCompanion, 37, 3});
  EXPECT_EQ(table.Kind(), kFullCompanion);
  table.MarkReady();
  table.SetIdentity({kIncrementalCompanion, 99, 0x14});
  table.MutableHeader().SetIdMark(5);
  table.AppendRecord(Record(50, 1).data());
  table.Reset();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_FALSE(table.Ready());
  EXPECT_EQ(table.DbType(), 37);
  EXPECT_EQ(table.Mode(), 3);
  EXPECT_EQ(table.Header().IdMark(), 0u);
  // The kind set by SetIdentity survives, while type and mode return to the constructed 37 and 3.
  EXPECT_EQ(table.Kind(), kIncrementalCompanion);
}

}  // namespace
}  // namespace vq
