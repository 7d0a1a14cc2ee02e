/*
 * Runs the containers for variable-length records on hand-built bytes and compares what they give
 * out with plain copies. The first tests pin down where each layout keeps a record's id and
 * length, and how a list that is handed a bare pointer depends on that length. The later ones make
 * the same changes to a list and to a model vector, then let one helper compare the two through
 * size, iterator, index, append and conversion.
 */
#include "recordstore/variable_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/virus_exception.h"
#include "support/record_files.h"
#include "support/test_env.h"

namespace vq {
namespace {

TEST(VariableListTest, LayoutsPlaceIdAndLength) {
  struct Case {
    RecordLayout layout;
    std::uint32_t idOffset, lengthOffset;
  } cases[] = {{RecordLayout::kA, 4, 8},
               {RecordLayout::kB, 0, 10},
               {RecordLayout::kC, 0, 4},
               {RecordLayout::kD, 0, 4}};
  for (const Case& c : cases) {
    // Zeroed because just 16 bits of the length are written; a layout that reads a wider field
    // still gets 40.
    std::uint8_t r[16] = {};
    EncodeFixed32(r + c.idOffset, 0x01020304);
    EncodeFixed16(r + c.lengthOffset, 40);
    EXPECT_EQ(VariableRecordId(c.layout, r), 0x01020304u);
    EXPECT_EQ(VariableRecordLength(c.layout, r), 40u);
  }
  std::uint8_t d[8] = {};
  EncodeFixed32(d + 4, 0x05000020);  // high byte is payload
  // Read as a whole 32-bit word the field would be 83886112; without its high byte it is 0x20,
  // which is 32.
  EXPECT_EQ(VariableRecordLength(RecordLayout::kD, d), 32u);
}

TEST(VariableListTest, AppendCopiesExactlyTheRecordsLength) {
  VariableRecordList list(FixtureEnv(), RecordLayout::kB, 36);
  EXPECT_EQ(list.Kind(), 0x13);
  EXPECT_EQ(list.Mode(), 3);
  EXPECT_EQ(list.MaxId(), 0xFFFFFFFFu);
  // Append gets no size, so the 40 stated at offset 10 is what it has to go by. The other 24 bytes
  // must stay out of the copy.
  std::vector<std::uint8_t> record(64, 0x5A);
  EncodeFixed16(record.data() + 10, 40);
  try {
    list.Append(record.data());
    FAIL();
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code(), kNotInitialized);
  }
  list.MarkReady();
  try {
    list.Append(nullptr);
    FAIL();
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code(), kArgumentError);
  }
  list.Append(record.data());
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Records()[0].size(), 40u);
  EXPECT_EQ(list.MaxId(), 0xFFFFFFFFu);  // Append leaves the largest id alone
}

using Bytes = std::vector<std::uint8_t>;
using test::ListRecord;

// Everything a list gives out about its records, compared with a plain
// vector of copies.
void ExpectSameRecords(const VariableRecords& list, const std::vector<Bytes>& expected) {
  // A failed ASSERT leaves this helper but not the calling test. It comes before the loop because
  // the loop indexes expected once for each record of the list.
  ASSERT_EQ(list.size(), expected.size());
  std::size_t total = 0;
  Bytes concatenated;
  for (const Bytes& r : expected) {
    total += r.size();
    concatenated.insert(concatenated.end(), r.begin(), r.end());
  }
  EXPECT_EQ(list.TotalLength(), total);
  std::size_t i = 0;
  for (const RecordBytes r : list) {
    EXPECT_EQ(r, expected[i]) << "record " << i;
    EXPECT_EQ(list[i], expected[i]) << "record " << i;
    ++i;
  }
  EXPECT_EQ(i, expected.size());
  // Appended after what the buffer holds already.
  RecordBuffer appended = {0xEE};
  list.AppendTo(&appended);
  // The model gets the same leading 0xEE, so an AppendTo that cleared or overwrote the buffer
  // would not match.
  concatenated.insert(concatenated.begin(), 0xEE);
  EXPECT_EQ(Bytes(appended.begin(), appended.end()), concatenated);
  EXPECT_EQ(static_cast<std::vector<Bytes>>(list), expected);
}

// A step of a script run on a list and on its model side by side.
struct Step {
  enum Kind { kPush, kReplace, kIndex, kCompact } kind;
  std::size_t position = 0;  // kReplace
  std::uint32_t id = 0;      // kPush, kReplace: the new record
  std::uint32_t length = 0;
};

TEST(VariableRecordsTest, ChangesByPositionMatchAVectorOfCopies) {
  // Every script starts from five records of 20 bytes with ids 0 to 4, and a position counts in
  // the list as it stands at that step, so 5 is the first appended record. In the third script the
  // total length goes 100, 170, 162, 112. In the last one the lengths at the first compaction are
  // 8, 20, 64, 10, 20, 12: laid end to end, record 1 starts at 8 instead of 20, and record 4 at
  // 102 instead of 80.
  const struct Script {
    const char* name;
    std::vector<Step> steps;
  } scripts[] = {
      {"appends without an index", {{Step::kPush, 0, 10, 30}, {Step::kPush, 0, 11, 12}}},
      {"replacements of the same length stay in place",
       {{Step::kReplace, 2, 2, 20}, {Step::kReplace, 0, 7, 20}}},
      {"longer, shorter, then the same record again",
       {{Step::kReplace, 1, 1, 90}, {Step::kReplace, 3, 3, 12}, {Step::kReplace, 1, 1, 40}}},
      {"appends and replacements mixed, also of appended records",
       {{Step::kIndex},
        {Step::kPush, 0, 10, 50},
        {Step::kReplace, 4, 4, 33},
        {Step::kReplace, 5, 10, 14},
        {Step::kPush, 0, 11, 20},
        {Step::kReplace, 6, 11, 20},
        {Step::kCompact},
        {Step::kReplace, 5, 10, 70},
        {Step::kPush, 0, 12, 25}}},
      {"compact twice, and without changes", {{Step::kIndex}, {Step::kCompact}, {Step::kCompact}}},
      {"records moving towards the front and the back in one compaction",
       {{Step::kReplace, 0, 0, 8},
        {Step::kReplace, 2, 2, 64},
        {Step::kPush, 0, 10, 30},
        {Step::kReplace, 3, 3, 10},
        {Step::kReplace, 5, 10, 12},
        {Step::kCompact},
        {Step::kReplace, 4, 4, 90},
        {Step::kReplace, 1, 1, 9},
        {Step::kPush, 0, 11, 40}}},
  };
  for (const RecordLayout layout : {RecordLayout::kA, RecordLayout::kD}) {
    // A loaded list has storage to spare, and compacts inside it.
    for (const bool withRoom : {false, true}) {
      for (const Script& script : scripts) {
        SCOPED_TRACE(testing::Message() << script.name << ", layout " << int(layout)
                                        << (withRoom ? ", storage to spare" : ""));
        std::vector<Bytes> model;
        for (std::uint32_t id = 0; id < 5; ++id) model.push_back(ListRecord(layout, id, 20));
        VariableRecords list(layout);
        if (withRoom) {
          RecordBuffer bytes;
          bytes.reserve(400);
          for (const Bytes& r : model) bytes.insert(bytes.end(), r.begin(), r.end());
          // The records take 100 of the 400 bytes reserved, and the buffer is moved in because a
          // copy need not keep the spare capacity. Adopt is told only how many records there are,
          // so their boundaries come from the lengths stated in the bytes.
          list.Adopt(std::move(bytes), model.size());
        } else {
          list = model;
        }
        ExpectSameRecords(list, model);
        for (const Step& step : script.steps) {
          const Bytes record = ListRecord(layout, step.id, step.length, 9);
          switch (step.kind) {
            case Step::kPush:
              list.push_back(record.data(), record.size());
              model.push_back(record);
              break;
            case Step::kReplace:
              list.Replace(step.position, record.data(), record.size());
              model[step.position] = record;
              break;
            case Step::kIndex:
              list.Index();
              break;
            case Step::kCompact:
              list.Compact();
              break;
          }
          ExpectSameRecords(list, model);
        }
        list.Compact();
        ExpectSameRecords(list, model);
      }
    }
  }
}

TEST(VariableRecordsTest, RecordsThatDoNotStateTheirLengthKeepTheirSize) {
  Bytes wrongLength = ListRecord(RecordLayout::kB, 1, 30);
  EncodeFixed16(wrongLength.data() + 10, 12);  // says 12, holds 30
  std::vector<Bytes> model = {ListRecord(RecordLayout::kB, 0, 20), wrongLength,
                              Bytes{1, 2, 3},  // too short to hold its own fields
                              Bytes{}, ListRecord(RecordLayout::kB, 4, 16)};
  VariableRecords list(RecordLayout::kB);
  // Assignment hands over each record's real size. The bytes could not supply it: the three-byte
  // and the empty record end before the length field at offset 10.
  list = model;
  ExpectSameRecords(list, model);
  const Bytes good = ListRecord(RecordLayout::kB, 5, 24);
  list.push_back(good.data(), good.size());
  model.push_back(good);
  list.Replace(2, good.data(), good.size());
  model[2] = good;
  list.Replace(0, wrongLength.data(), wrongLength.size());
  model[0] = wrongLength;
  // The sizes are now 30, 30, 24, 0, 16 and 24, in all 124. By stated lengths the two wrong
  // records would count 12 each and the total would be 88.
  ExpectSameRecords(list, model);
  list.Compact();
  ExpectSameRecords(list, model);

  // The other way round: a list of records stating their lengths takes one
  // that does not.
  VariableRecords plain(RecordLayout::kB);
  plain = std::vector<Bytes>{good, good};
  plain.push_back(wrongLength.data(), wrongLength.size());
  ExpectSameRecords(plain, {good, good, wrongLength});
}

TEST(VariableRecordsTest, TheListsOwnRecordsCanBeAddedAgain) {
  std::vector<Bytes> model;
  for (std::uint32_t id = 0; id < 3; ++id)
    model.push_back(ListRecord(RecordLayout::kC, id, 10 + id));
  VariableRecords list(RecordLayout::kC);
  list = model;
  // Each of these makes the buffer that holds the record grow.
  for (int round = 0; round < 40; ++round) {
    // This refers to bytes in the list's own buffer, so push_back must not read them after growth
    // has released the old storage. It is fetched anew each round because the record may have
    // moved.
    const RecordBytes first = list[0];
    list.push_back(first.data(), first.size());
    model.push_back(model[0]);
  }
  list.Index();
  // After 40 appends the last record is a copy of record 0, so its 10 bytes replace the 11 of
  // record 1, with source and target in the same list.
  const RecordBytes last = list[list.size() - 1];
  list.Replace(1, last.data(), last.size());
  model[1] = model.back();
  for (int round = 0; round < 40; ++round) {
    const RecordBytes moved = list[1];
    list.push_back(moved.data(), moved.size());
    model.push_back(model[1]);
  }
  ExpectSameRecords(list, model);
}

TEST(VariableRecordsTest, ClearedAndMovedFromListsAreEmpty) {
  VariableRecords list(RecordLayout::kA);
  list =
      std::vector<Bytes>{ListRecord(RecordLayout::kA, 1, 20), ListRecord(RecordLayout::kA, 2, 30)};
  VariableRecords copy = list;
  EXPECT_TRUE(copy == list);
  VariableRecords moved = std::move(copy);
  EXPECT_TRUE(moved == list);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.TotalLength(), 0u);
  EXPECT_FALSE(copy == list);
  list.Index();
  const Bytes other = ListRecord(RecordLayout::kA, 2, 31);
  list.Replace(1, other.data(), other.size());
  // Copies own their bytes: if the two lists shared storage, the 31-byte replacement would show in
  // both and they would still be equal.
  EXPECT_FALSE(moved == list);
  list.clear();
  ExpectSameRecords(list, {});
  list.push_back(other.data(), other.size());  // no index after clear
  ExpectSameRecords(list, {other});
}

}  // namespace
}  // namespace vq
