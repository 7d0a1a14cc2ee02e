// The generic updater of the fixed and list variants: loading, incremental
// merge, full replacement, verifying and saving.
#include "updaters/table_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "common/virus_exception.h"
#include "support/raised_code.h"
#include "platform/platform.h"
#include "recordstore/packed_copy.h"
#include "recordstore/record_file.h"
#include "storage/record_cipher.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "updaters/databases.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;
using test::BytesOf;
using test::FixedRecord;
using test::FixedRecords;
using test::ListRecord;

using test::CodeOf;

// Runs the fixed and list updaters over small databases in a temporary directory and compares
// tables and files with records generated from an id and a salt. Installed records carry salt 0
// and package records another salt, so a replaced record can be told from an untouched one. Record
// sizes, modes and header kinds come from the database's descriptor row, which lets one helper
// serve several types. A test installs files, builds a package, applies it, and then saves,
// verifies or finishes through the updater.
class TableUpdaterTest : public ::testing::Test {
 protected:
  // The result of FindDatabase is dereferenced unchecked, so the type must be one of the known
  // databases.
  const DatabaseDescriptor& Row(std::uint8_t type) { return *FindDatabase(type); }
  std::string Stem(std::uint8_t type) { return Row(type).stem; }

  // Installs `count` records with ids 0.. for a type (fixed or list).
  void Install(std::uint8_t type, std::uint32_t count, std::uint32_t idMark = 0) {
    const DatabaseDescriptor& row = Row(type);
    test::WriteFixedFile(
        dir_ / (Stem(type) + ".vqi"),
        {kFullMain, type, row.vqiMode, row.mainRecordSize, HeaderKind::kLong, idMark},
        FixedRecords(row.mainRecordSize, 0, count));
    // The companion gets the same count and ids as the main file, because loading refuses tables
    // of unequal length. Tests that want a mismatch overwrite or delete a file afterwards.
    WriteCompanion(dir_ / (Stem(type) + ".vqr"), type, kFullCompanion, row.vqrMode, 0, count,
                   row.installedCompanionHeader);
  }

  // Writes a list or a fixed companion as the type's row demands. The header kind matters for
  // fixed files alone; the list branch does not use it.
  void WriteCompanion(const std::string& path, std::uint8_t type, std::uint8_t kind,
                      std::uint8_t mode, std::uint32_t first, std::uint32_t count,
                      HeaderKind header, std::uint32_t salt = 0) {
    const DatabaseDescriptor& row = Row(type);
    if (row.IsList()) {
      std::vector<Bytes> records;
      // Lengths follow the id and run from 20 to 49, so neighbouring list records differ in size.
      // Id 4 gets 24 bytes, for example, and id 30 gets 20 again.
      for (std::uint32_t i = 0; i < count; ++i)
        records.push_back(ListRecord(row.layout, first + i, 20 + (first + i) % 30, salt));
      test::WriteListFile(path, kind, type, mode, row.layout, records);
    } else {
      test::WriteFixedFile(path, {kind, type, mode, row.companionRecordSize, header},
                           FixedRecords(row.companionRecordSize, first, count, salt));
    }
  }

  // An incremental package whose records carry the given ids.
  std::string Package(std::uint8_t type, const std::vector<std::uint32_t>& ids,
                      std::uint32_t salt = 7, bool withCompanion = true) {
    // Ids are written in the order given and may repeat or leave gaps, which the merge tests
    // depend on. Without a companion nothing is written to pkg.vqr, so a file left there by an
    // earlier call in the same test would remain.
    const DatabaseDescriptor& row = Row(type);
    Bytes main;
    for (std::uint32_t id : ids) {
      Bytes r = FixedRecord(row.mainRecordSize, id, salt);
      main.insert(main.end(), r.begin(), r.end());
    }
    const std::string path = dir_ / "pkg.vqi";
    test::WriteFixedFile(path, {kIncrementalMain, type, 0x11, row.mainRecordSize}, main);
    if (withCompanion) {
      if (row.IsList()) {
        std::vector<Bytes> records;
        // Package list records are 100 bytes long, more than the 49 an installed one can have, so
        // a replacement also changes the record's length.
        for (std::uint32_t id : ids) records.push_back(ListRecord(row.layout, id, 100, salt));
        test::WriteListFile(dir_ / "pkg.vqr", kIncrementalCompanion, type, 0x13, row.layout,
                            records);
      } else {
        Bytes companion;
        for (std::uint32_t id : ids) {
          Bytes r = FixedRecord(row.companionRecordSize, id, salt);
          companion.insert(companion.end(), r.begin(), r.end());
        }
        // A package companion may use another header kind than the installed companion, so the row
        // has a separate field for it.
        test::WriteFixedFile(
            dir_ / "pkg.vqr",
            {kIncrementalCompanion, type, 4, row.companionRecordSize, row.packageCompanionHeader},
            companion);
      }
    }
    return path;
  }

  test::TempDir dir_;
};

// Reads the ids out of the records themselves, in table order, so gaps and duplicates show up in
// the result.
std::vector<std::uint32_t> MainIds(const IndexedRecordTable& t) {
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < t.Count(); ++i) ids.push_back(FixedTable::IdOf(t.RecordAt(i)));
  return ids;
}

// One fixed (32- and 28-byte main) and one list type of each main size.
const std::uint8_t kMergeTypes[] = {37, 44, 47, 35};

// Ten records are installed, ids 0 to 9. Id 3 is replaced, 10 and 11 are appended, and the second
// 10 must find the record appended a moment before. The table ends with 12 records; 13 would mean
// the repeat had been appended again.
TEST_F(TableUpdaterTest, IncrementalReplacesAppendsAndSeesItsOwnAppends) {
  for (std::uint8_t type : kMergeTypes) {
    SCOPED_TRACE(int(type));
    Install(type, 10);
    auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
    updater->ApplyIncrementalPackage(Package(type, {3, 10, 11, 10}).c_str());
    ASSERT_TRUE(updater->IsLoaded());
    updater->SaveDatabase();
    updater->FinishUpdate(true);

    const DatabaseDescriptor& row = Row(type);
    Bytes main =
        test::ReadFixedRecords(dir_ / (Stem(type) + ".vqi"), kFullMain, row.mainRecordSize);
    ASSERT_EQ(main.size(), 12u * row.mainRecordSize);
    EXPECT_EQ(Bytes(main.begin() + 3 * row.mainRecordSize, main.begin() + 4 * row.mainRecordSize),
              FixedRecord(row.mainRecordSize, 3, 7));
    EXPECT_EQ(Bytes(main.end() - row.mainRecordSize, main.end()),
              FixedRecord(row.mainRecordSize, 11, 7));
    EXPECT_FALSE(test::FileExists(dir_ / (Stem(type) + ".vqi.bak")));
  }
}

// The next free id is 10, so 11 leaves a gap. Id 3 would be acceptable by itself, but it must not
// be applied either.
TEST_F(TableUpdaterTest, AnIdPastTheNextFreeIdAppliesNothing) {
  for (std::uint8_t type : kMergeTypes) {
    SCOPED_TRACE(int(type));
    Install(type, 10);
    auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
    EXPECT_EQ(CodeOf([&] {
                updater->ApplyIncrementalPackage(Package(type, {11, 3}).c_str());
              }),
              kArgumentNull);
    // The types under test mix fixed and list updaters, so exactly one of the two casts is
    // expected to succeed, and the main table is taken from that one.
    auto* table = dynamic_cast<FixedUpdater*>(updater.get());
    auto* list = dynamic_cast<ListUpdater*>(updater.get());
    IndexedRecordTable* main = table ? table->MainTable() : list->MainTable();
    EXPECT_EQ(main->Count(), 10u);
    // RecordAt(4) serves as the end of record 3. The expected record has salt 0, the installed
    // content, and not the package's 7.
    EXPECT_EQ(Bytes(main->RecordAt(3), main->RecordAt(4)),
              FixedRecord(Row(type).mainRecordSize, 3));
  }
}

// Five main records against no companion are reported as a mismatch of the two files.
TEST_F(TableUpdaterTest, MissingPackageCompanionIsRefused) {
  for (std::uint8_t type : kMergeTypes) {
    SCOPED_TRACE(int(type));
    Install(type, 10);
    auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
    const std::string pkg = Package(type, {1, 2, 3, 4, 5}, 7, false);
    EXPECT_EQ(CodeOf([&] { updater->ApplyIncrementalPackage(pkg.c_str()); }), kRecordNotMatch);
  }
}

// 0x80000000 is negative when read as a signed 32-bit number and far past the next free id, 10,
// when read as unsigned. Types 37 and 47 answer with the same code as for a gap, types 44 and 35
// with a different one. Code that handles these failures must keep the two apart.
TEST_F(TableUpdaterTest, HugeIdsFailDifferentlyBySignedness) {
  struct Case {
    std::uint8_t type;
    int code;
  } cases[] = {
      {44, kRecordNotFound}, {35, kRecordNotFound}, {37, kArgumentNull}, {47, kArgumentNull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    Install(c.type, 10);
    auto updater = MakeUpdater(FixtureEnv(), c.type, dir_.path());
    EXPECT_EQ(
        CodeOf([&] { updater->ApplyIncrementalPackage(Package(c.type, {0x80000000u}).c_str()); }),
        c.code);
  }
}

// Both package ids exist in the main table, so it gains no record. In the list, id 4 is found and
// replaced at index 4, while id 6 is missing and goes to the end, giving 11 records.
TEST_F(TableUpdaterTest, ListKeepsAReplacedRecordsPlaceAndAppendsUnknownIds) {
  const std::uint8_t type = 36;  // layout B
  Install(type, 10);
  // Drop id 6 from the installed list so that its package record is unknown there.
  std::vector<Bytes> list;
  for (std::uint32_t i = 0; i < 10; ++i)
    list.push_back(ListRecord(RecordLayout::kB, i == 6 ? 60 : i, 40));
  test::WriteListFile(dir_ / "vq100027.vqr", kFullCompanion, type, 3, RecordLayout::kB, list);
  auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
  updater->ApplyIncrementalPackage(Package(type, {4, 6}).c_str());
  auto* list36 = dynamic_cast<ListUpdater*>(updater.get())->CompanionSet();
  ASSERT_EQ(list36->Count(), 11u);
  EXPECT_EQ(list36->Records()[4], ListRecord(RecordLayout::kB, 4, 100, 7));  // 40 -> 100 bytes
  EXPECT_EQ(list36->Records()[10], ListRecord(RecordLayout::kB, 6, 100, 7));
  // The record with id 60 sits where id 6 would be by position. It must survive, since list
  // records are matched by id and not by index.
  EXPECT_EQ(list36->Records()[6], list[6]);
}

// A simple model of the merge runs beside the updater, and the final lists must agree record for
// record, in memory and on disk.
TEST_F(TableUpdaterTest, ListMergeFollowsTheListRecordByRecord) {
  // Records of other lengths than the ones they replace, replaced twice,
  // appended then replaced, an id the list lacks, an id it holds twice.
  const std::pair<std::uint32_t, std::uint32_t> package[] = {
      // id, length
      {4, 100}, {10, 30}, {4, 24}, {10, 77}, {11, 20}, {6, 50}, {6, 50}, {3, 40}, {8, 28}};
  for (std::uint8_t type : {36, 47}) {
    SCOPED_TRACE(int(type));
    const DatabaseDescriptor& row = Row(type);
    Install(type, 10);
    std::vector<Bytes> model;
    // Position 6 holds id 60 and position 8 a second id 3, so the list lacks ids 6 and 8 and holds
    // 3 twice. The main table still has ids 0 to 9.
    for (std::uint32_t id : {0, 1, 2, 3, 4, 5, 60, 7, 3, 9})
      model.push_back(ListRecord(row.layout, id, 20 + id % 30));
    test::WriteListFile(dir_ / (Stem(type) + ".vqr"), kFullCompanion, type, row.vqrMode, row.layout,
                        model);
    Bytes main;
    std::vector<Bytes> companion;
    for (const auto& [id, length] : package) {
      const Bytes r = FixedRecord(row.mainRecordSize, id, 7);
      main.insert(main.end(), r.begin(), r.end());
      // The salt depends on the length, so the two records for id 4, of 100 and 24 bytes, differ
      // in content as well. This shows that the later one wins.
      companion.push_back(ListRecord(row.layout, id, length, 7 + length));
    }
    test::WriteFixedFile(dir_ / "pkg.vqi", {kIncrementalMain, type, 0x11, row.mainRecordSize},
                         main);
    test::WriteListFile(dir_ / "pkg.vqr", kIncrementalCompanion, type, 0x13, row.layout, companion);
    // Counts main records as the merge goes on, since an append moves the next free id for the
    // records after it.
    std::size_t mainCount = 10;
    for (const Bytes& c : companion) {
      const std::uint32_t id = VariableRecordId(row.layout, c.data());
      // The search stops at the first match, so for id 3 the record at index 3 is replaced and the
      // duplicate at index 8 stays.
      auto first = std::find_if(model.begin(), model.end(), [&](const Bytes& r) {
        return VariableRecordId(row.layout, r.data()) == id;
      });
      // An id equal to the main count is new and is appended without regard to the search. Id 10
      // is appended at its first appearance and raises the count to 11, so its second appearance
      // replaces. Id 6 is below the count but absent from the list, so it is appended through the
      // last branch, and its repeat replaces it. The list ends with 14 records: the ten installed,
      // then 10, 11, 6 and 8.
      if (id == mainCount) {
        ++mainCount;
        model.push_back(c);
      } else if (first != model.end()) {
        *first = c;
      } else {
        model.push_back(c);
      }
    }

    auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
    updater->ApplyIncrementalPackage((dir_ / "pkg.vqi").c_str());
    auto* lists = dynamic_cast<ListUpdater*>(updater.get());
    // The main table gains just ids 10 and 11. Ids 6 and 8 were already there and missing from the
    // list alone.
    EXPECT_EQ(MainIds(*lists->MainTable()),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(static_cast<std::vector<Bytes>>(lists->CompanionSet()->Records()), model);
    updater->SaveDatabase();
    EXPECT_EQ(test::ReadListRecords(dir_ / (Stem(type) + ".vqr"), type, row.layout), model);
  }
}

// ReleaseRecords gives the memory back once the files are saved, while the updater keeps its state
// and can still finish the update.
TEST_F(TableUpdaterTest, ReleasedRecordsLeaveFlagsAndFiles) {
  for (std::uint8_t type : {37, 36}) {
    SCOPED_TRACE(int(type));
    Install(type, 10);
    auto updater = MakeUpdater(FixtureEnv(), type, dir_.path());
    updater->ReleaseRecords();  // nothing loaded: nothing to do
    updater->ApplyIncrementalPackage(Package(type, {3, 10}).c_str());
    updater->SaveDatabase();
    // Both files are read before the release, so the comparison below shows that dropping the
    // records does not write empty tables to disk.
    const Bytes mainFile = test::ReadFileBytes(dir_ / (Stem(type) + ".vqi"));
    const Bytes companionFile = test::ReadFileBytes(dir_ / (Stem(type) + ".vqr"));
    updater->ReleaseRecords();
    EXPECT_TRUE(updater->IsLoaded());
    EXPECT_FALSE(updater->Replaced());
    IndexedRecordTable* main = nullptr;
    if (auto* fixed = dynamic_cast<FixedUpdater*>(updater.get())) {
      main = fixed->MainTable();
      EXPECT_EQ(fixed->CompanionSet()->Count(), 0u);
      // A count of 0 could also come from a table that was merely cleared. Zero reserved bytes
      // show that the buffer itself was freed.
      EXPECT_EQ(fixed->CompanionSet()->ReservedBytes(), 0u);
    } else {
      auto* lists = dynamic_cast<ListUpdater*>(updater.get());
      main = lists->MainTable();
      EXPECT_EQ(lists->CompanionSet()->Count(), 0u);
      EXPECT_EQ(lists->CompanionSet()->Records().TotalLength(), 0u);
    }
    EXPECT_EQ(main->Count(), 0u);
    EXPECT_EQ(main->ReservedBytes(), 0u);
    EXPECT_EQ(test::ReadFileBytes(dir_ / (Stem(type) + ".vqi")), mainFile);
    EXPECT_EQ(test::ReadFileBytes(dir_ / (Stem(type) + ".vqr")), companionFile);
    // Finishing needs no records: it still finds the backup and removes it.
    updater->FinishUpdate(true);
    EXPECT_FALSE(test::FileExists(dir_ / (Stem(type) + ".vqi.bak")));
  }
}

// An empty package still goes through the whole start of an update: both tables are loaded and
// both installed files get a backup.
TEST_F(TableUpdaterTest, PackageOfNoRecordsStillLoadsAndBacksUp) {
  Install(43, 3);
  auto updater = MakeUpdater(FixtureEnv(), 43, dir_.path());
  updater->ApplyIncrementalPackage(Package(43, {}).c_str());
  EXPECT_TRUE(updater->IsLoaded());
  EXPECT_TRUE(test::FileExists(dir_ / "vq100035.vqi.bak"));
  EXPECT_TRUE(test::FileExists(dir_ / "vq100035.vqr.bak"));
}

// With the main file gone, loading creates an empty one and then finds 0 main records against 4
// companion records. The updater stays unloaded, yet the created file and its backup remain on
// disk, and the caller has to finish or roll back.
TEST_F(TableUpdaterTest, LoadFailsOnUnequalCountsAndCreatesMissingFiles) {
  Install(37, 4);
  std::remove((dir_ / "vq100029.vqi").c_str());
  auto updater = MakeUpdater(FixtureEnv(), 37, dir_.path());
  EXPECT_EQ(CodeOf([&] { updater->LoadDatabase(MissingFiles::kCreateEmpty); }), kRecordNotMatch);
  EXPECT_FALSE(updater->IsLoaded());
  EXPECT_EQ(test::ReadFileBytes(dir_ / "vq100029.vqi").size(), 0u);
  EXPECT_TRUE(test::FileExists(dir_ / "vq100029.vqi.bak"));

  auto fresh = MakeUpdater(FixtureEnv(), 38, dir_.path());  // neither file exists: two empty tables
  fresh->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_TRUE(fresh->IsLoaded());
}

TEST_F(TableUpdaterTest, IncrementalCompanionOfType25NeedsTheLongHeader) {
  // The installed companion of this type has the short header, while its package companion must
  // have the long one. The package below has matching counts and valid ids, so the header is what
  // gets it refused.
  Install(25, 2);
  // Package companion written with the installed (short) header.
  test::WriteFixedFile(dir_ / "pkg.vqi", {kIncrementalMain, 25, 1, 32}, FixedRecords(32, 0, 3, 3));
  test::WriteFixedFile(dir_ / "pkg.vqr", {kIncrementalCompanion, 25, 0, 16, HeaderKind::kShort},
                       FixedRecords(16, 0, 3, 3));
  auto updater = MakeUpdater(FixtureEnv(), 25, dir_.path());
  EXPECT_EQ(CodeOf([&] { updater->ApplyIncrementalPackage((dir_ / "pkg.vqi").c_str()); }),
            kTypeError);
}

// For a full package the r replaces the last letter of x.vqi, but in the two longer names the
// fifth character from the end, so that x.vqi.zip becomes x.vqr.zip. An incremental package has
// its last character replaced whatever the name, which gives x.vqi.zir. A name too short for its
// rule is an argument error.
TEST_F(TableUpdaterTest, FullPackageCompanionPathRules) {
  struct Case {
    const char* main;
    const char* companion;
  } cases[] = {{"x.vqi", "x.vqr"}, {"x.vqi.zip", "x.vqr.zip"}, {"p.abcde", "p.rbcde"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FullCompanionPath(c.main), c.companion);
  }
  EXPECT_EQ(IncrementalCompanionPath("x.vqi"), "x.vqr");
  EXPECT_EQ(IncrementalCompanionPath("x.vqi.zip"), "x.vqi.zir");
  EXPECT_EQ(CodeOf([] { FullCompanionPath("abc"); }), kArgumentError);
  EXPECT_EQ(CodeOf([] { IncrementalCompanionPath(""); }), kArgumentError);
}

TEST_F(TableUpdaterTest, FullPackageIsWrittenInTheDatabasesModes) {
  // Type 47: main mode 2, companion (layout D) mode 4, whatever the package had.
  Install(47, 3);
  // Kept to compare with the backup after the save and with the database after the rollback.
  const Bytes before = test::ReadFileBytes(dir_ / "vq100047.vqi");
  test::WriteFixedFile(dir_ / "full.vqi", {kFullMain, 47, 0x10, 32}, FixedRecords(32, 0, 6, 9));
  WriteCompanion(dir_ / "full.vqr", 47, kFullCompanion, 0, 0, 6, HeaderKind::kLong, 9);
  auto updater = MakeUpdater(FixtureEnv(), 47, dir_.path());
  updater->ApplyFullPackage((dir_ / "full.vqi").c_str());
  EXPECT_TRUE(updater->IsLoaded());
  EXPECT_TRUE(updater->Replaced());
  EXPECT_TRUE(updater->VerifyDatabase());
  updater->SaveDatabase();
  const Bytes vqi = test::ReadFileBytes(dir_ / "vq100047.vqi");
  const Bytes vqr = test::ReadFileBytes(dir_ / "vq100047.vqr");
  // Byte 3 of a header holds the mode. The package arrived with 0x10 and 0, but the saved files
  // must carry the database's own 2 and 4.
  EXPECT_EQ(vqi[3], 2);
  EXPECT_EQ(vqr[3], 4);
  EXPECT_EQ(test::ReadFixedRecords(dir_ / "vq100047.vqi", kFullMain, 32),
            FixedRecords(32, 0, 6, 9));
  EXPECT_EQ(test::ReadFileBytes(dir_ / "vq100047.vqi.bak"), before);
  // The rollback comes after a completed save, so the new files are already in place and have to
  // be replaced by the backups.
  updater->FinishUpdate(false);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "vq100047.vqi"), before);
  EXPECT_FALSE(test::FileExists(dir_ / "vq100047.vqi.bak"));
}

// The first package brings 3 records with salt 1 and the second 4 with salt 2. The second replaces
// the first entirely, but the backup must remain that of the installed files, or a rollback would
// restore the first package.
TEST_F(TableUpdaterTest, SecondFullPackageWinsAndBackupsStayThoseOfTheInstall) {
  Install(43, 3);
  const Bytes installed = test::ReadFileBytes(dir_ / "vq100035.vqi");
  auto updater = MakeUpdater(FixtureEnv(), 43, dir_.path());
  for (std::uint32_t salt : {1u, 2u}) {
    test::WriteFixedFile(dir_ / "f.vqi", {kFullMain, 43, 1, 32},
                         FixedRecords(32, 0, 2 + salt, salt));
    test::WriteFixedFile(dir_ / "f.vqr", {kFullCompanion, 43, 0, 16},
                         FixedRecords(16, 0, 2 + salt, salt));
    updater->ApplyFullPackage((dir_ / "f.vqi").c_str());
  }
  // Incremental packages after a full one are ignored.
  updater->ApplyIncrementalPackage(Package(43, {0}).c_str());
  updater->SaveDatabase();
  EXPECT_EQ(test::ReadFixedRecords(dir_ / "vq100035.vqi", kFullMain, 32),
            FixedRecords(32, 0, 4, 2));
  EXPECT_EQ(test::ReadFileBytes(dir_ / "vq100035.vqi.bak"), installed);
}

// Covers three outcomes of the check: records that can be repaired, a wrong first id that cannot,
// and a correct first id that ends the check early.
TEST_F(TableUpdaterTest, VerifyRepairsRecordsWrittenInModeOneAndReadInModeTwo) {
  DatabaseDescriptor row = Row(37);
  // In mode 0 the records are loaded as they stand in the file, so the damage prepared below
  // reaches the table unchanged.
  row.vqiMode = 0;
  auto updater = std::make_unique<FixedUpdater>(FixtureEnv(), row, dir_.path());
  Bytes records = FixedRecords(32, 0, 4);
  // Simulate mode-1 records read back with mode 2.
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint8_t* r = records.data() + i * 32;
    // Order matters: the XOR produces the stored form of mode 1, and decrypting that yields what a
    // mode 2 reader would have made of it.
    XorRecordKey(FixtureEnv().cipher.RecordKey(), r, 32);
    std::memcpy(r, FixtureEnv().cipher.DecryptRecord(FixtureEnv().cipher.RecordKey(), r, 32), 32);
  }
  test::WriteFixedFile(dir_ / "vq100029.vqi", {kFullMain, 37, 0, 32}, records);
  WriteCompanion(dir_ / "vq100029.vqr", 37, kFullCompanion, 0, 0, 4, HeaderKind::kLong);
  updater->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_TRUE(updater->VerifyDatabase());
  // Verifying changes the table: after it returns true, the records in memory are the plain ones
  // again.
  EXPECT_EQ(BytesOf(dynamic_cast<FixedUpdater*>(updater.get())->MainTable()->Records()),
            FixedRecords(32, 0, 4));

  // A first record of id 5 that no repair explains fails.
  auto broken = MakeUpdater(FixtureEnv(), 39, dir_.path());
  // The ids are 5 and 6 where the table should start at 0. The companion has two records as well,
  // so loading succeeds and the failure comes from the verification.
  Bytes bad = FixedRecords(32, 5, 2);
  test::WriteFixedFile(dir_ / "vq100031.vqi", {kFullMain, 39, 1, 32}, bad);
  WriteCompanion(dir_ / "vq100031.vqr", 39, kFullCompanion, 3, 0, 2, HeaderKind::kLong);
  broken->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_FALSE(broken->VerifyDatabase());

  // A first id of 0 passes without looking further.
  auto lenient = MakeUpdater(FixtureEnv(), 38, dir_.path());
  // The ids are 0 and 9. The gap goes unnoticed because the first id alone decides here, so a true
  // result does not prove that the later ids are in order.
  Bytes gap = FixedRecords(32, 0, 1);
  Bytes later = FixedRecord(32, 9);
  gap.insert(gap.end(), later.begin(), later.end());
  test::WriteFixedFile(dir_ / "vq100030.vqi", {kFullMain, 38, 1, 32}, gap);
  WriteCompanion(dir_ / "vq100030.vqr", 38, kFullCompanion, 3, 0, 2, HeaderKind::kLong);
  lenient->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_TRUE(lenient->VerifyDatabase());
}

// Verify, save and release may be called on an updater without a loaded table. Verify answers
// true, and the save must not overwrite the installed files with empty ones or create backups.
TEST_F(TableUpdaterTest, NothingHappensToAnUpdaterThatWasNeverLoaded) {
  Install(45, 2);
  const Bytes before = test::ReadFileBytes(dir_ / "vq100037.vqi");
  auto updater = MakeUpdater(FixtureEnv(), 45, dir_.path());
  EXPECT_TRUE(updater->VerifyDatabase());
  updater->SaveDatabase();
  updater->ReleaseRecords();
  EXPECT_EQ(test::ReadFileBytes(dir_ / "vq100037.vqi"), before);
  EXPECT_FALSE(test::FileExists(dir_ / "vq100037.vqi.bak"));
}

TEST_F(TableUpdaterTest, PackedCopiesAreAFullPackageOfTheDatabase) {
  Install(42, 50);
  // Constructed directly as a ListUpdater, so its tables and paths can be reached without a cast.
  ListUpdater updater(FixtureEnv(), Row(42), dir_.path());
  updater.LoadDatabase(MissingFiles::kCreateEmpty);
  WritePackedCopies(*updater.MainTable(), updater.MainPath(), *updater.CompanionSet(),
                    updater.CompanionPath());
  const Bytes zip = test::ReadFileBytes(dir_ / "vq100034.vqi.zip");
  EXPECT_EQ(zip[0], kFullMain);
  // The low four bits of the mode byte are 3 in the packed copy, whatever mode the installed file
  // uses. The high bits are masked out of the comparison.
  EXPECT_EQ(zip[3] & 0x0F, 3);
  // The tables keep their modes: the database saves as before.
  EXPECT_EQ(updater.MainTable()->Mode(), Row(42).vqiMode);
  EXPECT_EQ(updater.CompanionSet()->Mode(), Row(42).vqrMode);
  test::TempDir second;
  auto other = MakeUpdater(FixtureEnv(), 42, second.path());
  // The companion is found by the full package naming rule, which turns vq100034.vqi.zip into
  // vq100034.vqr.zip. Both packed copies therefore have to lie side by side.
  other->ApplyFullPackage((dir_ / "vq100034.vqi.zip").c_str());
  other->SaveDatabase();
  // Packing, applying to an empty directory and saving must reproduce the installed files byte for
  // byte, headers included.
  EXPECT_EQ(test::ReadFileBytes(second / "vq100034.vqi"),
            test::ReadFileBytes(dir_ / "vq100034.vqi"));
  EXPECT_EQ(test::ReadFileBytes(second / "vq100034.vqr"),
            test::ReadFileBytes(dir_ / "vq100034.vqr"));

  ListUpdater empty(FixtureEnv(), Row(46), dir_.path());  // an empty main table: no copy at all
  // Neither file exists for this type, so the load creates two empty tables, and with no main
  // records neither packed copy is written.
  empty.LoadDatabase(MissingFiles::kCreateEmpty);
  WritePackedCopies(*empty.MainTable(), empty.MainPath(), *empty.CompanionSet(),
                    empty.CompanionPath());
  EXPECT_FALSE(test::FileExists(dir_ / "vq100046.vqi.zip"));
  EXPECT_FALSE(test::FileExists(dir_ / "vq100046.vqr.zip"));
}

}  // namespace
}  // namespace vq
