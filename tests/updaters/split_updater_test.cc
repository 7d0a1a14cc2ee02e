// The split database of type 21: open part in memory, closed parts patched
// in place, parts, summaries and combined checksums written on save.
#include "updaters/split_updater.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "common/virus_exception.h"
#include "support/raised_code.h"
#include "recordstore/record_file.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "updaters/databases.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::Bytes;
using test::FixedRecord;
using test::FixedRecords;

using test::CodeOf;

// Drives a type 21 database through load, package, save and finish inside a temporary directory,
// then checks the bytes left on disk. A part holds 100,000 records, so id / 100000 picks the part
// and id % 100000 the position in it. Main records are 32 bytes behind a 48-byte header, companion
// records 24 bytes behind a 12-byte one. Tests install a split database first, build packages in
// the same directory, and end an update with FinishUpdate, where true keeps the new files and
// false puts the backups back.
class SplitUpdaterTest : public ::testing::Test {
 protected:
  // MakeUpdater hands back a base pointer, so release and the static_cast pass ownership on to a
  // SplitUpdater pointer. The cast is unchecked and relies on type 21 being built as a
  // SplitUpdater. Tests need the derived type for LoadedPartBase, MainTable and CompanionSet.
  std::unique_ptr<SplitUpdater> NewUpdater() {
    return std::unique_ptr<SplitUpdater>(
        static_cast<SplitUpdater*>(MakeUpdater(FixtureEnv(), 21, dir_.path()).release()));
  }

  // An unsplit database of `count` records, then saved once so that it is split.
  void InstallSplit(std::uint32_t count) {
    test::WriteFixedFile(Path("vq100006.vqi"), {kFullMain, 21, 1, 32}, FixedRecords(32, 0, count));
    test::WriteFixedFile(Path("vq100006.vqr"), {kFullCompanion, 21, 0, 24, HeaderKind::kShort},
                         FixedRecords(24, 0, count));
    // The unsplit files are loaded whole and the save writes them out as parts plus summaries.
    // FinishUpdate(true) then removes the backups, so a later .bak file belongs to the test's own
    // update.
    auto updater = NewUpdater();
    updater->LoadDatabase(MissingFiles::kCreateEmpty);
    updater->SaveDatabase();
    updater->FinishUpdate(true);
  }

  // Builds p.vqi and p.vqr and returns the main path. The default companionCount is the largest
  // size_t, so each id gets a companion record; a smaller count cuts the companion short, and 0
  // leaves it out. The file names are fixed, so a second call overwrites the package of the first.
  std::string Package(const std::vector<std::uint32_t>& ids, std::uint32_t salt = 5,
                      std::size_t companionCount = static_cast<std::size_t>(-1)) {
    Bytes main, companion;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Bytes r = FixedRecord(32, ids[i], salt);
      main.insert(main.end(), r.begin(), r.end());
      if (i < companionCount) {
        Bytes c = FixedRecord(24, ids[i], salt);
        companion.insert(companion.end(), c.begin(), c.end());
      }
    }
    test::WriteFixedFile(Path("p.vqi"), {kIncrementalMain, 21, 1, 32}, main);
    if (companionCount != 0) {
      test::WriteFixedFile(Path("p.vqr"), {kIncrementalCompanion, 21, 0, 24}, companion);
    } else {
      // An earlier call may have left a p.vqr here, which would otherwise be taken as this
      // package's companion.
      std::remove(Path("p.vqr").c_str());
    }
    return Path("p.vqi");
  }

  std::string Path(const std::string& name) { return dir_ / name; }
  std::string Part(const char* table, std::uint32_t p) {
    return PartFileName(Path(std::string("vq100006.") + table), p);
  }
  Bytes MainPart(std::uint32_t p) { return test::ReadFixedRecords(Part("vqi", p), kFullMain, 32); }
  Bytes CompanionPart(std::uint32_t p) {
    return test::ReadFixedRecords(Part("vqr", p), kFullCompanion, 24, HeaderKind::kShort);
  }
  // The id mark sits at offset 40 of the 48-byte main header. In the summary it is the next free
  // id, which equals the number of records in the database.
  std::uint32_t SummaryIdMark() {
    return DecodeFixed32(test::ReadFileBytes(Path("vq100006.vqi")).data() + 40);
  }
  // The combined checksum of the parts equals the checksum of their bodies
  // taken one after the other.
  void ExpectCombinedChecksums(std::uint32_t parts) {
    // Headers differ from part to part and are left out of the checksum: 48 bytes are skipped in a
    // main part and 12 in a companion part. Parts must be joined in ascending order, since the
    // checksum is compared with that of one continuous body.
    Bytes mainBodies, companionBodies;
    for (std::uint32_t p = 0; p < parts; ++p) {
      Bytes m = test::ReadFileBytes(Part("vqi", p));
      Bytes c = test::ReadFileBytes(Part("vqr", p));
      mainBodies.insert(mainBodies.end(), m.begin() + 48, m.end());
      companionBodies.insert(companionBodies.end(), c.begin() + 12, c.end());
    }
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, Path("vq100006.vqi")),
              BodyChecksum(mainBodies.data(), mainBodies.size()));
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, Path("vq100006.vqr")),
              BodyChecksum(companionBodies.data(), companionBodies.size()));
  }

  test::TempDir dir_;
};

// With 150,000 records the split falls at id 100000: part 0 gets 100,000 records and part 1 the
// remaining 50,000.
TEST_F(SplitUpdaterTest, UnsplitDatabaseBecomesSplitOnFirstSave) {
  InstallSplit(150000);
  EXPECT_EQ(MainPart(0), FixedRecords(32, 0, 100000));
  EXPECT_EQ(MainPart(1), FixedRecords(32, 100000, 50000));
  EXPECT_EQ(CompanionPart(1), FixedRecords(24, 100000, 50000));
  const Bytes summary = test::ReadFileBytes(Path("vq100006.vqi"));
  // The unsplit file has become a bare header, its records now living in the parts. The companion
  // summary shrinks to its 12-byte header in the same way.
  ASSERT_EQ(summary.size(), 48u);
  EXPECT_EQ(DecodeFixed16(summary.data() + 36), 1);
  EXPECT_EQ(DecodeFixed32(summary.data() + 40), 150000u);
  EXPECT_EQ(test::ReadFileBytes(Path("vq100006.vqr")).size(), 12u);
  const Bytes part1 = test::ReadFileBytes(Part("vqi", 1));
  // Part p carries p + 1 at offset 36, so part 1 holds 2. Its id mark is the first id it contains,
  // 100000, unlike the summary's, which is the total.
  EXPECT_EQ(DecodeFixed16(part1.data() + 36), 2);
  EXPECT_EQ(DecodeFixed32(part1.data() + 40), 100000u);
  ExpectCombinedChecksums(2);
  EXPECT_FALSE(test::FileExists(Path("vq100006.vqi.bak")));
  EXPECT_FALSE(test::FileExists(Part("vqi", 1) + ".bak"));
}

// 250,000 records make parts 0 to 2, with part 2 open from id 200000 and holding 50,000. The three
// new ids follow directly, giving 50,003.
TEST_F(SplitUpdaterTest, AppendsRewriteOnlyTheOpenPartAndDeleteStaleParts) {
  InstallSplit(250000);
  const Bytes part0 = test::ReadFileBytes(Part("vqi", 0));
  // Part 3 lies just past the last real part, so the save has to clear it away. Its content does
  // not matter, as the file is deleted and not read as records.
  test::WriteFileBytes(Part("vqi", 3), {1, 2, 3});
  test::WriteFileBytes(Part("vqr", 3), {1, 2, 3});
  auto updater = NewUpdater();
  updater->ApplyIncrementalPackage(Package({250000, 250001, 250002}).c_str());
  EXPECT_EQ(updater->LoadedPartBase(), 200000u);
  EXPECT_EQ(updater->MainTable()->Count(), 50003u);
  EXPECT_TRUE(updater->VerifyDatabase());
  updater->SaveDatabase();
  updater->FinishUpdate(true);
  EXPECT_EQ(SummaryIdMark(), 250003u);
  EXPECT_EQ(MainPart(2).size(), 50003u * 32);
  EXPECT_EQ(CompanionPart(2).size(), 50003u * 24);
  // A closed part that no package record touches must stay the same byte for byte, header
  // included.
  EXPECT_EQ(test::ReadFileBytes(Part("vqi", 0)), part0);
  EXPECT_FALSE(test::FileExists(Part("vqi", 3)));
  EXPECT_FALSE(test::FileExists(Part("vqr", 3)));
  ExpectCombinedChecksums(3);
}

// 200,000 records fill parts 0 and 1 exactly. The open part then starts at 200000 with no records
// and has no file, before and after a save.
TEST_F(SplitUpdaterTest, ExactlyAFullLastPartLeavesAnEmptyOpenPart) {
  InstallSplit(200000);
  EXPECT_FALSE(test::FileExists(Part("vqi", 2)));
  auto updater = NewUpdater();
  updater->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_EQ(updater->LoadedPartBase(), 200000u);
  EXPECT_EQ(updater->MainTable()->Count(), 0u);
  // An empty open part has no first id to compare with the base, and this counts as valid.
  EXPECT_TRUE(updater->VerifyDatabase());
  updater->SaveDatabase();
  updater->FinishUpdate(true);
  EXPECT_FALSE(test::FileExists(Part("vqi", 2)));
  EXPECT_EQ(SummaryIdMark(), 200000u);
  ExpectCombinedChecksums(2);

  // With 0 records in memory, id 200000 appends.
  auto next = NewUpdater();
  next->ApplyIncrementalPackage(Package({200000}).c_str());
  EXPECT_EQ(next->MainTable()->Count(), 1u);
}

// The 20 new ids run from 99990 to 100009. Ten fill part 0 up to 100,000 records and ten start
// part 1, so a single save has to write two parts from one table in memory.
TEST_F(SplitUpdaterTest, OpenPartGrowsPastAFullPart) {
  InstallSplit(99990);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 99990; id < 100010; ++id) ids.push_back(id);
  auto updater = NewUpdater();
  updater->ApplyIncrementalPackage(Package(ids).c_str());
  updater->SaveDatabase();
  updater->FinishUpdate(true);
  EXPECT_EQ(MainPart(0).size(), 100000u * 32);
  EXPECT_EQ(MainPart(1).size(), 10u * 32);
  EXPECT_EQ(SummaryIdMark(), 100010u);
  ExpectCombinedChecksums(2);
}

// A package whose ids leave a gap after the installed records was made for
// another installation: the code the run counts stays, the reason names the
// database and the ids.
TEST_F(SplitUpdaterTest, AGapAfterTheInstalledIdsNamesTheDatabaseAndTheIds) {
  InstallSplit(250000);
  auto updater = NewUpdater();
  // A try block is used in place of CodeOf because the reason text is checked as well as the code.
  // The next id, 250000, is the open part's base of 200000 plus its 50,000 records.
  try {
    updater->ApplyIncrementalPackage(Package({250005}).c_str());
    FAIL() << "the gap was taken";
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code(), kArgumentNull);
    EXPECT_EQ(e.reason(),
              "vq100006: the package's record id 250005 cannot follow the installed records, "
              "whose next id is 250000 (the open part starts at id 200000)");
  }
}

// The database shrinks from parts 0 to 4 down to parts 0 and 1. Deletion starts at part 2 and
// stops at the first missing number, 5, so the file planted as part 6 survives.
TEST_F(SplitUpdaterTest, FullPackageShrinksTheDatabaseAndDeletesStaleParts) {
  InstallSplit(450000);
  test::WriteFixedFile(Path("f.vqi"), {kFullMain, 21, 0x10, 32}, FixedRecords(32, 0, 120000, 3));
  test::WriteFixedFile(Path("f.vqr"), {kFullCompanion, 21, 0, 24, HeaderKind::kShort},
                       FixedRecords(24, 0, 120000, 3));
  test::WriteFileBytes(Part("vqi", 6), {9});  // beyond the first gap: stays
  auto updater = NewUpdater();
  updater->ApplyFullPackage(Path("f.vqi").c_str());
  // The package is written as it is read: the open part is its last one.
  EXPECT_EQ(updater->LoadedPartBase(), 100000u);
  updater->SaveDatabase();
  updater->FinishUpdate(true);
  EXPECT_EQ(MainPart(0), FixedRecords(32, 0, 100000, 3));
  EXPECT_EQ(MainPart(1), FixedRecords(32, 100000, 20000, 3));
  for (std::uint32_t p = 2; p <= 4; ++p) EXPECT_FALSE(test::FileExists(Part("vqi", p))) << p;
  EXPECT_TRUE(test::FileExists(Part("vqi", 6)));
  EXPECT_EQ(SummaryIdMark(), 120000u);
  ExpectCombinedChecksums(2);
}

// What the run weighs before it loads the database beside others: the open
// part and the package's records while it is applied; one part at the most
// for a full package, which streams through; the whole table while the
// database is not split.
TEST_F(SplitUpdaterTest, HeldBytesCountTheOpenPartOrOnePartOfAFullPackage) {
  InstallSplit(250000);  // open part 02: 50,000 records
  const std::string incremental = Package({250000, 250001, 250002});
  test::WriteFixedFile(Path("f.vqi"), {kFullMain, 21, 0x10, 32}, FixedRecords(32, 0, 120000, 3));
  test::WriteFixedFile(Path("f.vqr"), {kFullCompanion, 21, 0, 24, HeaderKind::kShort},
                       FixedRecords(24, 0, 120000, 3));
  // A record weighs 56 bytes in memory, 32 main and 24 companion, while the save copy counts the
  // 32 main bytes alone. The incremental case is 50,000 open records plus 3. The full package has
  // 120,000 records, but one part caps it at 100,000, and that larger figure also decides the
  // mixed case.
  struct {
    const char* name;
    std::vector<DatabaseUpdater::PlannedPackage> packages;
    std::uint64_t records;
    std::uint64_t saveCopy;
  } const cases[] = {
      {"incremental", {{incremental, false}}, 50003 * 56, 50003 * 32},
      {"full", {{Path("f.vqi"), true}}, 100000 * 56, 100000 * 32},
      {"incremental, then full",
       {{incremental, false}, {Path("f.vqi"), true}},
       100000 * 56,
       100000 * 32},
      {"no package", {}, 0, 0},
  };
  auto updater = NewUpdater();
  for (const auto& c : cases) {
    const DatabaseUpdater::HeldBytes held = updater->HeldBytesEstimate(c.packages);
    EXPECT_EQ(held.records, c.records) << c.name;
    EXPECT_EQ(held.saveCopy, c.saveCopy) << c.name;
  }
  // Not split yet: the whole table is loaded.
  test::WriteFixedFile(Path("vq100006.vqi"), {kFullMain, 21, 1, 32}, FixedRecords(32, 0, 150000));
  // The unsplit files replace the summaries under an updater that has already given estimates, so
  // this also shows that the estimate follows the files on disk. The result is 150,000 installed
  // records plus the package's 3.
  test::WriteFixedFile(Path("vq100006.vqr"), {kFullCompanion, 21, 0, 24, HeaderKind::kShort},
                       FixedRecords(24, 0, 150000));
  EXPECT_EQ(updater->HeldBytesEstimate({{incremental, false}}).records, 150003u * 56);
}

// Stale parts 2 to 60 exceed the limit of 50 for one save. Parts 2 to 51 go, and 52 is the first
// to stay.
TEST_F(SplitUpdaterTest, AtMostFiftyStalePartsGoInOneSave) {
  InstallSplit(150000);
  for (std::uint32_t p = 2; p <= 60; ++p) {
    test::WriteFileBytes(Part("vqi", p), {1});
    test::WriteFileBytes(Part("vqr", p), {1});
  }
  // A full package of 150000 records rewrites parts 00 and 01, then deletes from 02.
  test::WriteFixedFile(Path("f.vqi"), {kFullMain, 21, 1, 32}, FixedRecords(32, 0, 150000));
  test::WriteFixedFile(Path("f.vqr"), {kFullCompanion, 21, 0, 24, HeaderKind::kShort},
                       FixedRecords(24, 0, 150000));
  auto updater = NewUpdater();
  updater->ApplyFullPackage(Path("f.vqi").c_str());
  updater->SaveDatabase();
  updater->FinishUpdate(true);
  EXPECT_FALSE(test::FileExists(Part("vqi", 51)));
  EXPECT_TRUE(test::FileExists(Part("vqi", 52)));
  EXPECT_TRUE(test::FileExists(Part("vqr", 60)));
}

// Id 123456 belongs to closed part 1 at position 23456, while id 200000 is the first record of the
// open part. The part files are read before any save, because a closed part is patched while the
// package is applied.
TEST_F(SplitUpdaterTest, ClosedPartRecordsArePatchedInPlace) {
  InstallSplit(250000);
  auto updater = NewUpdater();
  updater->ApplyIncrementalPackage(Package({123456, 200000}).c_str());
  const Bytes main = test::ReadFileBytes(Part("vqi", 1));
  const Bytes companion = test::ReadFileBytes(Part("vqr", 1));
  Bytes expected = FixedRecord(32, 123456, 5);
  XorRecordKey(FixtureEnv().cipher.RecordKey(), expected.data(), 32);  // mode 1
  // The main record starts at 48 + 23456 * 32 = 750640 and the companion record at 12 + 23456 * 24
  // = 562956. The companion is stored plain, so it is compared without the key.
  EXPECT_EQ(Bytes(main.begin() + 750640, main.begin() + 750672), expected);
  EXPECT_EQ(Bytes(companion.begin() + 562956, companion.begin() + 562980),
            FixedRecord(24, 123456, 5));
  // Patching a record changes the body, so the part's own header checksum must be renewed too. It
  // lies at offset 44 in a main part and offset 4 in a companion part.
  EXPECT_EQ(DecodeFixed32(main.data() + 44), BodyChecksum(main.data() + 48, main.size() - 48));
  EXPECT_EQ(DecodeFixed32(companion.data() + 4),
            BodyChecksum(companion.data() + 12, companion.size() - 12));
  // id 200000 replaced position 0 of the open part, in memory.
  EXPECT_EQ(Bytes(updater->MainTable()->RecordAt(0), updater->MainTable()->RecordAt(1)),
            FixedRecord(32, 200000, 5));

  // The same bytes again leave the part unchanged.
  auto again = NewUpdater();
  again->ApplyIncrementalPackage(Package({123456}).c_str());
  EXPECT_EQ(test::ReadFileBytes(Part("vqi", 1)), main);
}

// Id 123456 comes first in the package and aims at the intact part 1, id 5 at the damaged part 0.
// If part 1 is unchanged after the failure, the problem was found before the first write.
TEST_F(SplitUpdaterTest, ClosedPartProblemsAreRefusedBeforeAnythingIsWritten) {
  InstallSplit(250000);
  const Bytes part1 = test::ReadFileBytes(Part("vqi", 1));
  const Bytes part0 = test::ReadFileBytes(Part("vqi", 0));
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<std::string()> package;
    int code;
  } cases[] = {
      {"missing closed part", [&] { std::remove(Part("vqi", 0).c_str()); },
       [&] {
         return Package({123456, 5});
       },
       kReadFileError},
      {"closed part too short", [&] { test::WriteFileBytes(Part("vqr", 0), Bytes(100, 0)); },
       [&] {
         // The 100 bytes leave 88 after the header, which is room for 3 companion records, so
         // position 5 lies past the end.
         return Package({123456, 5});
       },
       kReadFileError},
      {"package companion shorter", [] {},
       [&] {
         return Package({123456, 5}, 5, 1);
       },
       kRecordNotMatch},
      {"missing package companion", [] {}, [&] { return Package({200001}, 5, 0); },
       kRecordNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(Part("vqi", 0), part0);
    c.damage();
    auto updater = NewUpdater();
    // The package is built inside the loop because the cases share the same p.vqi and p.vqr;
    // building them up front would leave just the last one on disk.
    const std::string pkg = c.package();
    EXPECT_EQ(CodeOf([&] { updater->ApplyIncrementalPackage(pkg.c_str()); }), c.code);
    EXPECT_EQ(test::ReadFileBytes(Part("vqi", 1)), part1);
    updater->FinishUpdate(false);
  }
}

// Id 7 lies in closed part 0, so applying it means changing one stored record in place. Modes 3
// and 4 do not allow that and are refused with the part left as it was.
TEST_F(SplitUpdaterTest, ModesThatCannotPatchOneRecordAreRefused) {
  InstallSplit(150000);
  const Bytes part0 = test::ReadFileBytes(Part("vqi", 0));
  for (std::uint8_t mode : {3, 4}) {
    // The row is copied so that the mode can be changed without touching the shared table of
    // databases. The updater is constructed directly because MakeUpdater takes just a type number.
    DatabaseDescriptor row = *FindDatabase(21);
    row.vqiMode = mode;
    auto updater = std::make_unique<SplitUpdater>(FixtureEnv(), row, dir_.path());
    EXPECT_EQ(CodeOf([&] { updater->ApplyIncrementalPackage(Package({7}).c_str()); }),
              kBadTypeOrMode);
    EXPECT_EQ(test::ReadFileBytes(Part("vqi", 0)), part0);
    updater->FinishUpdate(false);
  }
}

// The package touches the open part alone, so applying it succeeds without part 0. The save fails
// later, since the combined checksums cover the bodies of the closed parts as well.
TEST_F(SplitUpdaterTest, AMissingClosedPartFailsTheSaveAndTheRollbackRestoresTheSummaries) {
  InstallSplit(250000);
  const Bytes summary = test::ReadFileBytes(Path("vq100006.vqi"));
  std::remove(Part("vqi", 0).c_str());
  auto updater = NewUpdater();
  updater->ApplyIncrementalPackage(Package({250000}).c_str());
  EXPECT_EQ(CodeOf([&] { updater->SaveDatabase(); }), kReadFileError);
  // The save leaves the rollback to its caller: the backup is still there.
  ASSERT_TRUE(test::FileExists(Path("vq100006.vqi.bak")));
  updater->FinishUpdate(false);
  EXPECT_EQ(test::ReadFileBytes(Path("vq100006.vqi")), summary);
  EXPECT_FALSE(test::FileExists(Path("vq100006.vqi.bak")));
  // The open part the save rewrote is put back with them.
  EXPECT_EQ(MainPart(2).size(), 50000u * 32);
  EXPECT_FALSE(test::FileExists(Part("vqi", 2) + ".bak"));
}

TEST_F(SplitUpdaterTest, OpenPartFilesThatDisagreeCountAsTheShorter) {
  InstallSplit(150000);
  // As left by a run stopped between writing the open part's two files.
  test::WriteFixedFile(Part("vqi", 1), {kFullMain, 21, 1, 32, HeaderKind::kLong, 100000, 2},
                       FixedRecords(32, 100000, 50003));
  // The main file holds 50,003 records and the companion 50,000. Loading cuts both tables to
  // 50,000, so that position i means the same record in each.
  auto updater = NewUpdater();
  updater->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_EQ(updater->MainTable()->Count(), 50000u);
  EXPECT_EQ(updater->CompanionSet()->Count(), 50000u);
}

TEST_F(SplitUpdaterTest, VerifyComparesTheFirstIdWithThePartBase) {
  InstallSplit(250000);
  auto updater = NewUpdater();
  EXPECT_TRUE(updater->VerifyDatabase());  // not loaded
  updater->LoadDatabase(MissingFiles::kCreateEmpty);
  EXPECT_TRUE(updater->VerifyDatabase());
  // The id is the first four bytes of a record. The open part starts at 200000, so a first id of 7
  // no longer matches its base.
  EncodeFixed32(updater->MainTable()->RecordAt(0), 7);
  EXPECT_FALSE(updater->VerifyDatabase());
}

// Two digits are a minimum width and not a limit: 3 is padded to 03, and 123 is written in full.
TEST(PartFileNameTest, AtLeastTwoDigits) {
  EXPECT_EQ(PartFileName("d/vq100006.vqi", 3), "d/vq100006.vqi_03");
  EXPECT_EQ(PartFileName("d/vq100006.vqr", 123), "d/vq100006.vqr_123");
}

}  // namespace
}  // namespace vq
