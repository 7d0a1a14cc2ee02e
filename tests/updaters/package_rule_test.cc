// The incremental package a base needs, as the updaters merge it: checked
// by merging it into the base in memory with the updater's own merge.
#include "updaters/package_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "storage/coding.h"
#include "support/record_files.h"
#include "support/test_env.h"
#include "updaters/databases.h"

namespace vq {
namespace {

const DatabaseDescriptor& Row(std::uint8_t type) { return *FindDatabase(type); }

// A record filled with salt, its first four bytes then overwritten by the id. For type 44,
// Main(row, 2, 9) is 28 bytes: the id 2, then 24 bytes of 9.
RecordImage Main(const DatabaseDescriptor& row, std::uint32_t id, std::uint8_t salt = 0) {
  RecordImage r(row.mainRecordSize, salt);
  EncodeFixed32(r.data(), id);
  return r;
}

// List rows have no fixed size, so ListRecord gets 20 + id % 30, which runs from 20 to 49 (27 for
// id 7). Other rows build the record as Main does.
RecordImage Companion(const DatabaseDescriptor& row, std::uint32_t id, std::uint8_t salt = 0) {
  if (row.IsList()) return test::ListRecord(row.layout, id, 20 + id % 30, salt);
  RecordImage r(row.companionRecordSize, salt);
  EncodeFixed32(r.data(), id);
  return r;
}

// Builds count records in both tables with ids 0 to count - 1, so that a record's id is its
// position, and leaves idMark at its default.
DatabaseContent Database(const DatabaseDescriptor& row, std::uint32_t count) {
  DatabaseContent db;
  for (std::uint32_t id = 0; id < count; ++id) {
    db.main.push_back(Main(row, id));
    db.companion.push_back(Companion(row, id));
  }
  return db;
}

// One change applied to a copy of the base, with the expected verdict. packageRecords is the size
// of each package table, not of both together.
struct RuleCase {
  const char* what;
  std::uint8_t type;
  std::function<void(const DatabaseDescriptor&, DatabaseContent&)> change;
  FullCause cause;
  std::size_t packageRecords;  // when the cause is kNone
};

class PackageRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Changes a copy of a ten-record base, asks for the package that leads from one to the other, then
// merges it into the base and compares the result with the target.
TEST_P(PackageRuleTest, GivesThePackageTheMergeTakesToTheNewRecords) {
  const RuleCase& c = GetParam();
  const DatabaseDescriptor& row = Row(c.type);
  const DatabaseContent base = Database(row, 10);
  DatabaseContent target = base;
  c.change(row, target);
  PackageContent package;
  const BaseVerdict verdict =
      IncrementalPackageFor(test::FixtureEnv(), row, base, target, &package);
  ASSERT_EQ(verdict.cause, c.cause);
  if (c.cause != FullCause::kNone) return;
  EXPECT_EQ(package.main.size(), c.packageRecords);
  EXPECT_EQ(package.companion.size(), c.packageRecords);
  if (row.IsSplit()) return;  // its closed parts are patched on files
  const MergeOutcome merge = MergeInMemory(test::FixtureEnv(), row, base, package);
  EXPECT_EQ(merge.errorCode, 0);
  EXPECT_EQ(merge.merged.main, target.main);
  EXPECT_EQ(merge.merged.companion, target.companion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageRuleTest,
    ::testing::Values(RuleCase{"unchanged", 37, [](const DatabaseDescriptor&, DatabaseContent&) {},
                               FullCause::kNone, 0},
                      RuleCase{"fixed records changed", 44,
                               [](const DatabaseDescriptor& row, DatabaseContent& d) {
                                 // Ids 2 and 7 change in different tables, yet the expected size
                                 // is two in both package tables, one record for each changed id.
                                 d.main[2] = Main(row, 2, 9);
                                 d.companion[7] = Companion(row, 7, 9);
                               },
                               FullCause::kNone, 2},
                      RuleCase{"list records changed apart", 35,
                               [](const DatabaseDescriptor& row, DatabaseContent& d) {
                                 // Here too one record changes in each table, but each package
                                 // table holds only one, so the main and companion records of a
                                 // list package need not share ids.
                                 d.main[1] = Main(row, 1, 9);
                                 d.companion[6] = Companion(row, 6, 9);
                               },
                               FullCause::kNone, 1},
                      RuleCase{"appended", 47,
                               [](const DatabaseDescriptor& row, DatabaseContent& d) {
                                 for (std::uint32_t id = 10; id < 13; ++id) {
                                   d.main.push_back(Main(row, id));
                                   d.companion.push_back(Companion(row, id));
                                 }
                               },
                               FullCause::kNone, 3},
                      RuleCase{"split table appended", 21,
                               [](const DatabaseDescriptor& row, DatabaseContent& d) {
                                 d.main[3] = Main(row, 3, 9);
                                 d.main.push_back(Main(row, 10));
                                 d.companion.push_back(Companion(row, 10));
                               },
                               FullCause::kNone, 2},
                      RuleCase{"removed", 25,
                               [](const DatabaseDescriptor&, DatabaseContent& d) {
                                 // Both tables shrink to nine, so they still match each other and
                                 // only the removal against the base is left as a cause.
                                 d.main.pop_back();
                                 d.companion.pop_back();
                               },
                               FullCause::kRecordsRemoved, 0},
                      RuleCase{"idMark changed", 43,
                               [](const DatabaseDescriptor&, DatabaseContent& d) { d.idMark = 17; },
                               FullCause::kIdMarkChanges, 0},
                      RuleCase{"list reordered: a replaced record keeps its place", 46,
                               [](const DatabaseDescriptor&, DatabaseContent& d) {
                                 // Ids and contents stay the same and only the order differs,
                                 // which a merge that replaces in place cannot bring about.
                                 std::swap(d.companion[2], d.companion[8]);
                               },
                               FullCause::kMergeDiffers, 0},
                      RuleCase{"fixed companion whose id is not its position", 38,
                               [](const DatabaseDescriptor& row, DatabaseContent& d) {
                                 d.companion[3] = Companion(row, 7, 9);
                               },
                               FullCause::kMergeDiffers, 0}),
    [](const ::testing::TestParamInfo<RuleCase>& param) {
      // GoogleTest takes only letters, digits and underscores here, so "fixed records changed"
      // becomes fixed_records_changed. Descriptions that differ only in punctuation would collide,
      // and duplicate names are rejected.
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(PackageRuleTest, IdsThatDoNotStartAtZeroNeedAFullPackage) {
  const DatabaseDescriptor& row = Row(37);
  DatabaseContent base = Database(row, 4);
  // Set before the copy so that base and target agree on it; a difference between them is a cause
  // of its own, kIdMarkChanges.
  base.idMark = 100000;
  DatabaseContent target = base;
  target.main[1] = Main(row, 1, 9);
  PackageContent package;
  EXPECT_EQ(IncrementalPackageFor(test::FixtureEnv(), row, base, target, &package).cause,
            FullCause::kIdsNotFromZero);
}

TEST(PackageRuleTest, OnePackageServesEveryBase) {
  for (const std::uint8_t type : {37, 44, 35, 47}) {
    SCOPED_TRACE(int(type));
    const DatabaseDescriptor& row = Row(type);
    const DatabaseContent oldest = Database(row, 6);
    // This base has salted records at ids 2 and 4 that the target has plain, so the package must
    // also undo changes that the oldest base never had.
    DatabaseContent middle = Database(row, 8);
    middle.main[2] = Main(row, 2, 5);
    middle.companion[4] = Companion(row, 4, 5);
    DatabaseContent target = Database(row, 11);
    target.main[5] = Main(row, 5, 6);
    target.companion[1] = Companion(row, 1, 6);
    PackageRule rule(test::FixtureEnv(), row, target);
    for (const DatabaseContent* base :
         std::initializer_list<const DatabaseContent*>{&oldest, &middle, &target}) {
      const BaseVerdict verdict = rule.AddBase(*base);
      EXPECT_EQ(verdict.cause, FullCause::kNone);
      EXPECT_EQ(verdict.alreadyThere, base == &target);
    }
    // Taken after all three bases are added, since this one package has to serve each of them.
    const PackageContent package = rule.Package();
    EXPECT_EQ(rule.Appended(), 5u);  // from the smallest base, 6 records, to 11
    for (const DatabaseContent* base :
         std::initializer_list<const DatabaseContent*>{&oldest, &middle, &target}) {
      // In the middle base ids 6 and 7 exist already and only 8 to 10 are new, while the oldest
      // base gains all five; both must end as the same target.
      const MergeOutcome merge = MergeInMemory(test::FixtureEnv(), row, *base, package);
      EXPECT_EQ(merge.errorCode, 0);
      EXPECT_EQ(merge.merged.main, target.main);
      EXPECT_EQ(merge.merged.companion, target.companion);
    }
  }
}

TEST(PackageRuleTest, AMergeThatRaisesIsReportedWithItsCode) {
  const DatabaseDescriptor& row = Row(37);
  const DatabaseContent base = Database(row, 4);
  PackageContent package;
  package.main.push_back(Main(row, 9));  // beyond the next free id
  package.companion.push_back(Companion(row, 9));
  // The base holds ids 0 to 3, so the next free id is 4 and id 9 is refused. The code arrives in
  // errorCode, not as an exception, and the main records stay those of the base.
  const MergeOutcome merge = MergeInMemory(test::FixtureEnv(), row, base, package);
  EXPECT_EQ(merge.errorCode, 124);
  EXPECT_EQ(merge.merged.main, base.main);
}

}  // namespace
}  // namespace vq
