// A full package of the split database streamed into its part files: the
// same files as a save of the whole package held in memory, and a rollback
// to the old installation when any of its writes fails.
#include "updaters/split_full_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/atomic_file.h"
#include "recordstore/record_file.h"
#include "storage/coding.h"
#include "support/fault_injection.h"
#include "support/raised_code.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"

namespace vq {
namespace {

using test::Bytes;
using test::CodeOf;

constexpr char kStem[] = "vq100006";
// Parts 00 and 01 full, 02 open.
constexpr std::uint32_t kRecords = 2 * kRecordsPerPart + 10;
constexpr std::uint32_t kMainSize = 32;
constexpr std::uint32_t kCompanionSize = 24;

// Records whose payload repeats (compression pays) below `randomFrom` and is
// random from there on (compression does not pay).
Bytes Records(std::uint32_t size, std::uint32_t count, std::uint32_t randomFrom,
              std::uint32_t salt) {
  std::mt19937 rng(salt);
  Bytes out;
  out.reserve(static_cast<std::size_t>(count) * size);
  for (std::uint32_t id = 0; id < count; ++id) {
    const Bytes r = id < randomFrom ? test::FixedRecord(size, id, salt) : [&] {
      Bytes random(size);
      EncodeFixed32(random.data(), id);
      for (std::uint32_t k = 4; k < size; ++k) random[k] = static_cast<std::uint8_t>(rng());
      return random;
    }();
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The type-21 files of a directory, by name: what an installation is.
std::map<std::string, Bytes> DatabaseFiles(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kStem, 0) == 0) files[name] = test::ReadFileBytes(entry.path().string());
  }
  return files;
}

class SplitFullPackageTest : public ::testing::Test {
 protected:
  std::unique_ptr<SplitUpdater> NewUpdater(const UpdateEnv& env, const DatabaseDescriptor& row,
                                           const std::string& databaseDir) {
    return std::make_unique<SplitUpdater>(env, row, databaseDir);
  }

  // The package's files in their own directory, as the host leaves them.
  std::string WritePackage(std::uint8_t mainMode, std::uint8_t companionMode, const Bytes& main,
                           const Bytes& companion) {
    const std::string path = packages_ / "full.vqi";
    test::WriteFixedFile(path, {kFullMain, 21, mainMode, kMainSize}, main);
    test::WriteFixedFile(packages_ / "full.vqr",
                         {kFullCompanion, 21, companionMode, kCompanionSize, HeaderKind::kShort},
                         companion);
    return path;
  }

  // What the whole-table save writes for the package: its files installed
  // unsplit, loaded whole and saved.
  std::map<std::string, Bytes> SavedWhole(const DatabaseDescriptor& row,
                                          const std::string& package) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "vq100006.vqi", test::ReadFileBytes(package));
    test::WriteFileBytes(dir / "vq100006.vqr", test::ReadFileBytes(packages_ / "full.vqr"));
    auto updater = NewUpdater(FixtureEnv(), row, dir.path().c_str());
    updater->LoadDatabase(MissingFiles::kCreateEmpty);
    updater->SaveDatabase();
    EXPECT_TRUE(updater->FinishUpdate(true));
    return DatabaseFiles(dir.path());
  }

  // Streams the package into `dir` and saves; the updater stays for checks.
  std::unique_ptr<SplitUpdater> Streamed(const DatabaseDescriptor& row, const std::string& package,
                                         const test::TempDir& dir) {
    auto updater = NewUpdater(FixtureEnv(), row, dir.path().c_str());
    updater->ApplyFullPackage(package.c_str());
    EXPECT_TRUE(updater->VerifyDatabase());
    return updater;
  }

  // An installation of `count` records, split by a save.
  void Install(std::uint32_t count) {
    test::WriteFixedFile(installed_ / "vq100006.vqi", {kFullMain, 21, 1, kMainSize},
                         test::FixedRecords(kMainSize, 0, count, 9));
    test::WriteFixedFile(installed_ / "vq100006.vqr",
                         {kFullCompanion, 21, 0, kCompanionSize, HeaderKind::kShort},
                         test::FixedRecords(kCompanionSize, 0, count, 9));
    auto updater = NewUpdater(FixtureEnv(), *FindDatabase(21), installed_.path().c_str());
    updater->LoadDatabase(MissingFiles::kCreateEmpty);
    updater->SaveDatabase();
    ASSERT_TRUE(updater->FinishUpdate(true));
  }

  test::TempDir packages_;
  test::TempDir installed_;
};

// Every cipher mode the package may come in, stored or compressed, into the
// modes the database row gives its tables.
TEST_F(SplitFullPackageTest, PartsAndSummariesAreThoseOfTheWholeTableSave) {
  struct Case {
    const char* name;
    std::uint8_t packageMain, packageCompanion;
    std::uint8_t installedMain, installedCompanion;
    std::uint32_t randomFrom = kRecords;  // records from here on do not compress
    std::uint32_t extraCompanion = 0;     // companion records past the main ones
  } cases[] = {
      {"as published", 1, 0, 1, 0},
      {"package compressed", 0x11, 0x10, 1, 0},
      {"package DES and scrambled", 2, 3, 1, 0},
      {"package compressed DES and encoded", 0x12, 0x14, 1, 0},
      {"installed compressed", 3, 1, 0x10, 0x10},
      {"installed DES and scrambled", 4, 0x13, 2, 3},
      {"installed compressed scrambled and encoded", 0x14, 4, 0x13, 0x14},
      {"installed encoded and xor", 0, 0x11, 4, 1},
      {"compression stops paying after part 00", 0x10, 0x10, 0x11, 0x10, kRecordsPerPart},
      {"compression never pays", 0, 0, 0x12, 0x10, 0},
      {"companion longer than main", 1, 0, 1, 0, kRecords, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseDescriptor row = *FindDatabase(21);
    row.vqiMode = c.installedMain;
    row.vqrMode = c.installedCompanion;
    const Bytes main = Records(kMainSize, kRecords, c.randomFrom, 3);
    const Bytes companion = Records(kCompanionSize, kRecords + c.extraCompanion, c.randomFrom, 4);
    const std::string package = WritePackage(c.packageMain, c.packageCompanion, main, companion);
    const std::map<std::string, Bytes> expected = SavedWhole(row, package);
    ASSERT_TRUE(expected.count("vq100006.vqi_02"));

    test::TempDir dir;
    auto updater = Streamed(row, package, dir);
    // Only the open part is held, as a load of what was written holds it.
    EXPECT_EQ(updater->LoadedPartBase(), 2 * kRecordsPerPart);
    EXPECT_EQ(updater->MainTable()->BaseId(), 2 * kRecordsPerPart);
    EXPECT_EQ(test::BytesOf(updater->MainTable()->Records()),
              Bytes(main.begin() + 2 * kRecordsPerPart * kMainSize, main.end()));
    EXPECT_EQ(test::BytesOf(updater->CompanionSet()->Records()),
              Bytes(companion.begin() + 2 * kRecordsPerPart * kCompanionSize, companion.end()));
    updater->SaveDatabase();
    EXPECT_TRUE(updater->FinishUpdate(true));
    const std::map<std::string, Bytes> written = DatabaseFiles(dir.path());
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(written.count(name));
      EXPECT_TRUE(written.at(name) == bytes);
    }

    auto loaded = NewUpdater(FixtureEnv(), row, dir.path().c_str());
    loaded->LoadDatabase(MissingFiles::kCreateEmpty);
    EXPECT_EQ(test::BytesOf(loaded->MainTable()->Records()),
              Bytes(main.begin() + 2 * kRecordsPerPart * kMainSize, main.end()));
    loaded->FinishUpdate(true);
  }
}

// Package sizes at the part boundaries: none, an empty open part, one part.
TEST_F(SplitFullPackageTest, PartBoundariesAreThoseOfTheWholeTableSave) {
  for (const std::uint32_t count : {0u, 1u, kRecordsPerPart, 2 * kRecordsPerPart}) {
    SCOPED_TRACE(count);
    const DatabaseDescriptor& row = *FindDatabase(21);
    const std::string package = WritePackage(0x11, 0x10, Records(kMainSize, count, count, 1),
                                             Records(kCompanionSize, count, count, 2));
    const std::map<std::string, Bytes> expected = SavedWhole(row, package);
    test::TempDir dir;
    auto updater = Streamed(row, package, dir);
    EXPECT_EQ(updater->LoadedPartBase(), count - count % kRecordsPerPart);
    EXPECT_EQ(updater->MainTable()->Count(), count % kRecordsPerPart);
    updater->SaveDatabase();
    EXPECT_TRUE(updater->FinishUpdate(true));
    EXPECT_TRUE(DatabaseFiles(dir.path()) == expected);
  }
}

// The records of the independent implementation's type-21 file become part
// 00 as they lie in it: same body, same checksum word, folded alone into the
// summary's.
TEST_F(SplitFullPackageTest, AVectorFileBecomesItsOwnPart) {
  const Bytes vector = test::ReadFileBytes(test::VectorsDir() + "/t21_mode1.vqi");
  test::WriteFileBytes(packages_ / "full.vqi", vector);
  test::WriteFixedFile(packages_ / "full.vqr",
                       {kFullCompanion, 21, 0, kCompanionSize, HeaderKind::kShort},
                       test::FixedRecords(kCompanionSize, 0, 3));
  test::TempDir dir;
  auto updater = Streamed(*FindDatabase(21), packages_ / "full.vqi", dir);
  updater->SaveDatabase();
  EXPECT_TRUE(updater->FinishUpdate(true));
  const Bytes part = test::ReadFileBytes(dir / "vq100006.vqi_00");
  EXPECT_EQ(Bytes(part.begin() + kLongHeaderSize, part.end()),
            Bytes(vector.begin() + kLongHeaderSize, vector.end()));
  EXPECT_EQ(DecodeFixed32(part.data() + 44), 0x05541F41u);
  EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, dir / "vq100006.vqi"), 0x05541F41u);
}

// The save after a streamed package writes nothing of the split tables: the
// stream wrote them.
TEST_F(SplitFullPackageTest, TheSaveAfterTheStreamRewritesNothing) {
  const std::string package = WritePackage(1, 0, Records(kMainSize, kRecords, kRecords, 1),
                                           Records(kCompanionSize, kRecords, kRecords, 2));
  test::TempDir dir;
  FaultInjectionPlatform faults;
  TestEnv env(faults);
  auto updater = NewUpdater(env, *FindDatabase(21), dir.path().c_str());
  updater->ApplyFullPackage(package.c_str());
  faults.ResetCalls();
  updater->SaveDatabase();
  for (const PlatformCallRecord& call : faults.Calls()) {
    EXPECT_TRUE(call.kind != PlatformCall::kNewWritable && call.kind != PlatformCall::kMove &&
                call.kind != PlatformCall::kDelete)
        << PlatformCallName(call.kind) << " " << call.path;
  }
  EXPECT_TRUE(updater->FinishUpdate(true));
}

// A first record other than id 0 fails the verification, as it does for a
// package held whole.
TEST_F(SplitFullPackageTest, AFirstRecordOtherThanZeroFailsTheVerification) {
  Bytes main = Records(kMainSize, kRecords, kRecords, 1);
  EncodeFixed32(main.data(), 7);
  const std::string package =
      WritePackage(1, 0, main, Records(kCompanionSize, kRecords, kRecords, 2));
  test::TempDir dir;
  auto updater = NewUpdater(FixtureEnv(), *FindDatabase(21), dir.path().c_str());
  updater->ApplyFullPackage(package.c_str());
  EXPECT_FALSE(updater->VerifyDatabase());
  updater->FinishUpdate(false);
}

// A failed write of any file the stream writes, or of the set-aside of a
// stale part, leaves the old installation as it was, byte for byte, once
// rolled back: parts replaced, created and removed alike.
TEST_F(SplitFullPackageTest, AFaultAtAnyPartsWriteRollsBackToTheOldInstallation) {
  Install(3 * kRecordsPerPart + 5);  // parts 00 to 03: 03 is stale after the package
  const std::map<std::string, Bytes> before = DatabaseFiles(installed_.path());
  ASSERT_TRUE(before.count("vq100006.vqi_03"));
  const std::string package = WritePackage(0x11, 0x10, Records(kMainSize, kRecords, kRecords, 1),
                                           Records(kCompanionSize, kRecords, kRecords, 2));
  const char* const targets[] = {
      "vq100006.vqi_00", "vq100006.vqr_00", "vq100006.vqi_01", "vq100006.vqr_01",
      "vq100006.vqi_02", "vq100006.vqr_02", "vq100006.vqi",    "vq100006.vqr",
  };
  struct Fault {
    const char* name;
    PlatformCall kind;
  } faults[] = {{"create", PlatformCall::kNewWritable},
                {"write", PlatformCall::kAppend},
                {"flush", PlatformCall::kSync}};
  for (const char* target : targets) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(target) + " " + fault.name);
      const std::string path = installed_ / target;
      FaultInjectionPlatform platform;
      platform.FailWhen([&](std::uint64_t, const PlatformCallRecord& call) {
        return call.kind == fault.kind && call.path == path + kTemporarySuffix;
      });
      TestEnv env(platform);
      auto updater = NewUpdater(env, *FindDatabase(21), installed_.path().c_str());
      const int code = CodeOf([&] { updater->ApplyFullPackage(package.c_str()); });
      // An empty companion table that cannot be created is passed over, as
      // every save of one does; the rollback still puts the old one back.
      const bool passedOver =
          std::string(target) == "vq100006.vqr" && fault.kind == PlatformCall::kNewWritable;
      EXPECT_EQ(code == 0, passedOver) << code;
      EXPECT_GT(platform.FailedCallCount(), 0u);
      updater->FinishUpdate(false);
      EXPECT_TRUE(DatabaseFiles(installed_.path()) == before);
    }
  }
  // The stale part that cannot be set aside stays, and so does everything.
  FaultInjectionPlatform platform;
  platform.FailWhen([&](std::uint64_t, const PlatformCallRecord& call) {
    return call.kind == PlatformCall::kMove && call.path == installed_ / "vq100006.vqr_03";
  });
  TestEnv env(platform);
  auto updater = NewUpdater(env, *FindDatabase(21), installed_.path().c_str());
  updater->ApplyFullPackage(package.c_str());
  EXPECT_TRUE(test::FileExists(installed_ / "vq100006.vqr_03"));
  EXPECT_FALSE(test::FileExists(installed_ / "vq100006.vqi_03"));
  updater->FinishUpdate(false);
  EXPECT_TRUE(DatabaseFiles(installed_.path()) == before);
}

// Faults of the package itself, met part way through, raise Load's codes,
// name the file and roll back; a companion that is short, or damaged where
// the main file is damaged too, gives the code the whole-table load gives.
TEST_F(SplitFullPackageTest, PackageFaultsRaiseTheLoadCodesAndRollBack) {
  Install(kRecordsPerPart + 5);
  const std::map<std::string, Bytes> before = DatabaseFiles(installed_.path());
  const Bytes main = Records(kMainSize, kRecords, kRecords, 1);
  const Bytes companion = Records(kCompanionSize, kRecords, kRecords, 2);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* named;  // the file the error names
  } cases[] = {
      {"main body cut in its last part",
       [&] {
         Bytes file = test::ReadFileBytes(packages_ / "full.vqi");
         file.resize(file.size() - 5);
         test::WriteFileBytes(packages_ / "full.vqi", file);
       },
       "full.vqi"},
      {"companion short of records",
       [&] {
         test::WriteFixedFile(packages_ / "full.vqr",
                              {kFullCompanion, 21, 0x10, kCompanionSize, HeaderKind::kShort},
                              Records(kCompanionSize, kRecords - 1, kRecords, 2));
       },
       "full.vqr"},
      {"companion block damaged",
       [&] {
         Bytes file = test::ReadFileBytes(packages_ / "full.vqr");
         file.resize(file.size() - 3);
         test::WriteFileBytes(packages_ / "full.vqr", file);
       },
       "full.vqr"},
      {"companion of a wrong kind, main damaged too",
       [&] {
         Bytes file = test::ReadFileBytes(packages_ / "full.vqr");
         file[0] = kIncrementalCompanion;
         test::WriteFileBytes(packages_ / "full.vqr", file);
         Bytes mainFile = test::ReadFileBytes(packages_ / "full.vqi");
         mainFile.resize(mainFile.size() - 5);
         test::WriteFileBytes(packages_ / "full.vqi", mainFile);
       },
       "full.vqi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = WritePackage(0x11, 0x10, main, companion);
    c.damage();
    // The code a whole-table load of the damaged files raises.
    int expectedCode = 0;
    {
      test::TempDir dir;
      test::WriteFileBytes(dir / "vq100006.vqi", test::ReadFileBytes(package));
      test::WriteFileBytes(dir / "vq100006.vqr", test::ReadFileBytes(packages_ / "full.vqr"));
      auto whole = NewUpdater(FixtureEnv(), *FindDatabase(21), dir.path().c_str());
      expectedCode = CodeOf([&] { whole->LoadDatabase(MissingFiles::kLeave); });
      whole->FinishUpdate(false);
    }
    ASSERT_NE(expectedCode, 0);
    auto updater = NewUpdater(FixtureEnv(), *FindDatabase(21), installed_.path().c_str());
    try {
      updater->ApplyFullPackage(package.c_str());
      ADD_FAILURE() << "the damaged package was taken";
    } catch (const CVirusException& e) {
      EXPECT_EQ(e.code(), expectedCode);
      EXPECT_EQ(e.path(), packages_ / c.named);
    }
    updater->FinishUpdate(false);
    EXPECT_TRUE(DatabaseFiles(installed_.path()) == before);
  }
}

}  // namespace
}  // namespace vq
