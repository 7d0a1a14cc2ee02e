// The package set builder: which package each kind of change needs as the
// updaters merge it, from one base or several, and whole sets proven and
// applied through UpDate.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/diff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "entry/stamps.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "storage/coding.h"
#include "support/temp_dir.h"
#include "vqtool/sample.h"
#include "vqtool/verify.h"
#include "support/test_env.h"

namespace vq::tool {
namespace {

// A fixed seed makes the records repeatable: two calls with the same type, count and seed give the
// same database, so a test can describe its change against known records.
DatabaseRecords Db(std::uint8_t type, std::uint32_t count, std::uint64_t seed = 1) {
  SampleRng rng(seed);
  return MakeDatabase(UpdatedDatabaseOf(type), count, rng);
}

// The seed depends on the id alone: id 5 draws from seed 1035 and id 105 from 1735. Repeated calls
// with the same arguments therefore give the same bytes. The tests count on those bytes differing
// from the ones Db made for that id with its own seed.
Bytes Fresh(const DatabaseDescriptor& s, bool companion, std::uint32_t id) {
  SampleRng rng(id * 7 + 1000);
  return companion ? MakeCompanionRecord(s, id, rng) : MakeMainRecord(s, id, rng);
}

// One row of the table below: a change made to a copy of the base, and the plan it must lead to.
// An empty `reason` is found in every string, so such a row leaves the text of the reason
// unchecked. The rows for a full package expect both counts to be 0, whatever the change touched.
struct PlanCase {
  const char* what;
  std::uint8_t type;
  std::function<void(DatabaseRecords&)> change;
  PlanKind kind;
  std::size_t replaced;
  std::size_t appended;
  const char* reason;  // substring of the reason for a full package
};

// Plans one database from bases written to disk in their installed form.
class PlanFixture {
 public:
  // Writes each base and the target to a folder of its own, lets PlanDatabase choose and write the
  // package, then applies that package to a copy of each base and compares the outcome with `to`.
  // A test that calls this thus checks the bytes of the package and not just the plan. A ToolError
  // from a refused target passes through to the caller.
  DatabasePlan Plan(const DatabaseDescriptor& s, const std::vector<DatabaseRecords>& bases,
                    const DatabaseRecords& to) {
    std::vector<std::string> dirs;
    for (std::size_t k = 0; k < bases.size(); ++k) {
      const std::string dir = std::string(dir_ / ("base" + std::to_string(k))) + "/";
      // Several tests plan twice with one fixture, and the folder names repeat, so what the
      // previous call left has to go first. The package and target folders below are emptied for
      // the same reason.
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      WriteDatabase(dir, s, bases[k]);
      dirs.push_back(dir);
    }
    PlanWork work;
    // The folder names end in a slash because file names are appended to them with a plain +, as
    // in packageDir + MainName() further down.
    work.packageDir = std::string(dir_ / "pkg") + "/";
    work.trialDir = std::string(dir_ / "trial") + "/";
    std::filesystem::remove_all(work.packageDir);
    std::filesystem::create_directories(work.packageDir);
    const std::string newDir = std::string(dir_ / "new") + "/";
    std::filesystem::remove_all(newDir);
    std::filesystem::create_directories(newDir);
    WriteDatabase(newDir, s, to);
    const DatabasePlan plan = PlanDatabase(s, dirs, newDir, work);
    // The package the plan wrote takes every base to `to` through UpDate.
    if (plan.kind != PlanKind::kNone) {
      // A plan of kNone has no package to apply. Otherwise each base gets its own root, since
      // UpDate changes the installation it works on and the next base must start from its own
      // records.
      for (std::size_t k = 0; k < dirs.size(); ++k) {
        const std::string root = dir_ / ("root" + std::to_string(k));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(DatabaseDirOf(root));
        std::filesystem::copy(dirs[k], DatabaseDirOf(root));
        WriteLocalStamp(root, "1.0.0.000000", "20260101000000");
        // The package stamp is ahead of the installation's in the third number, 1.0.1 against
        // 1.0.0. A step in the fourth number alone would not do, as versions that agree in their
        // first three numbers count as the same.
        test::WriteBytes(work.packageDir + kStampFileName,
                         "[HEADER]\nDataFileVersion=1.0.1.000000\n");
        EXPECT_EQ(CallUpDate(root, {work.packageDir + s.MainName()}), 0) << "base " << k;
        const std::vector<std::string> differences =
            CompareDatabases(s, ReadDatabase(DatabaseDirOf(root), s), to);
        EXPECT_TRUE(differences.empty())
            << "base " << k << ": " << ::testing::PrintToString(differences);
      }
    }
    return plan;
  }

 private:
  test::TempDir dir_;
};

class DiffPlanTest : public ::testing::TestWithParam<PlanCase> {};

// The base has twelve records with ids 0 to 11, so a row that adds id 12 appends and one that
// writes a lower position replaces. Plan also applies the package, so a row that expects
// kIncremental shows that the merge really gives the changed records.
TEST_P(DiffPlanTest, ChoosesThePackageTheMergeCanCarry) {
  const PlanCase& c = GetParam();
  const DatabaseDescriptor& s = UpdatedDatabaseOf(c.type);
  const DatabaseRecords from = Db(c.type, 12);
  DatabaseRecords to = from;
  c.change(to);
  PlanFixture fixture;
  const DatabasePlan plan = fixture.Plan(s, {from}, to);
  EXPECT_EQ(plan.kind, c.kind) << plan.reason;
  EXPECT_EQ(plan.replaced, c.replaced);
  EXPECT_EQ(plan.appended, c.appended);
  EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffPlanTest,
    ::testing::Values(
        PlanCase{"unchanged", 37, [](DatabaseRecords&) {}, PlanKind::kNone, 0, 0, ""},
        PlanCase{"main replaced", 37,
                 [](DatabaseRecords& d) { d.main[4] = Fresh(UpdatedDatabaseOf(37), false, 4); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"fixed companion replaced", 44,
                 [](DatabaseRecords& d) { d.companion[0] = Fresh(UpdatedDatabaseOf(44), true, 0); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"appended", 25,
                 [](DatabaseRecords& d) {
                   // Ids 12 to 14 go on from the last id, 11, and both tables grow together, as
                   // their counts must agree. `appended` counts ids, not records in files: three
                   // ids in two tables make 3, not 6.
                   for (std::uint32_t id = 12; id < 15; ++id) {
                     d.main.push_back(Fresh(UpdatedDatabaseOf(25), false, id));
                     d.companion.push_back(Fresh(UpdatedDatabaseOf(25), true, id));
                   }
                 },
                 PlanKind::kIncremental, 0, 3, ""},
        PlanCase{"removed", 39,
                 [](DatabaseRecords& d) {
                   // Both tables lose their last record, 12 down to 11. Shortening just one would
                   // make the counts differ, and the target would be refused instead of planned as
                   // a full package.
                   d.main.pop_back();
                   d.companion.pop_back();
                 },
                 PlanKind::kFull, 0, 0, "records removed"},
        PlanCase{"list record replaced in place", 35,
                 [](DatabaseRecords& d) { d.companion[6] = Fresh(UpdatedDatabaseOf(35), true, 6); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"main and other list records replaced", 47,
                 [](DatabaseRecords& d) {
                   // Three records change here, two in the main table and one in the companion,
                   // yet the row expects `replaced` to be 2. For type 21 the same mix, two main
                   // records and one companion record with separate ids, counts as 3 in the split
                   // merge test below.
                   d.main[1] = Fresh(UpdatedDatabaseOf(47), false, 1);
                   d.main[2] = Fresh(UpdatedDatabaseOf(47), false, 2);
                   d.companion[9] = Fresh(UpdatedDatabaseOf(47), true, 9);
                 },
                 PlanKind::kIncremental, 2, 0, ""},
        PlanCase{"list reordered", 46,
                 [](DatabaseRecords& d) { std::swap(d.companion[2], d.companion[8]); },
                 PlanKind::kFull, 0, 0, "the merge gives other records"},
        PlanCase{
            "list record with a new id in place", 26,
            [](DatabaseRecords& d) { d.companion[3] = Fresh(UpdatedDatabaseOf(26), true, 99); },
            PlanKind::kFull, 0, 0, ""},
        PlanCase{"fixed companion whose id is not its position", 38,
                 [](DatabaseRecords& d) {
                   // The record carries id 7 but goes to position 3. The merge would then give a
                   // companion table other than the target's, so the plan falls back to a full
                   // package, and Plan checks that this package reproduces the odd record where it
                   // stands.
                   Bytes c = Fresh(UpdatedDatabaseOf(38), true, 7);
                   d.companion[3] = c;
                 },
                 PlanKind::kFull, 0, 0, "the merge gives other records: companion"},
        PlanCase{"idMark changed", 43, [](DatabaseRecords& d) { d.idMark = 17; }, PlanKind::kFull,
                 0, 0, "idMark"},
        PlanCase{"emptied", 45,
                 [](DatabaseRecords& d) {
                   // With both tables cleared the counts still agree, at 0. The full package then
                   // holds no records, and Plan checks that UpDate turns the twelve-record base
                   // into an empty database with it.
                   d.main.clear();
                   d.companion.clear();
                 },
                 PlanKind::kFull, 0, 0, "records removed"},
        PlanCase{
            "split table replaced and appended",
            21,
            [](DatabaseRecords& d) {
              // With 13 records type 21 stays within its first part, so this row covers one
              // replaced id, 5, and one appended id, 12, without a closed part. The test with
              // 100010 records covers the change across parts.
              d.main[5] = Fresh(UpdatedDatabaseOf(21), false, 5);
              d.main.push_back(Fresh(UpdatedDatabaseOf(21), false, 12));
              d.companion.push_back(Fresh(UpdatedDatabaseOf(21), true, 12));
            },
            PlanKind::kIncremental,
            1,
            1,
            "",
        }),
    [](const ::testing::TestParamInfo<PlanCase>& param) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, and the
      // names must differ within the suite. "list reordered" becomes list_reordered; two rows
      // whose texts differ only in punctuation would clash.
      std::string name = param.param.what;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for a negative value other than EOF,
        // which a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Each case breaks one rule in an otherwise valid copy of the base and expects code 2007 with a
// text naming that rule. The first case writes 9 over the id in the first four bytes of record 3,
// so the ids run 0, 1, 2, 9, 4 and on.
TEST(DiffTest, RefusesATargetTheUpdaterCouldNotInstall) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::function<void(DatabaseRecords&)> change;
    const char* expect;
  } cases[] = {
      {"ids not dense", 37, [](DatabaseRecords& d) { EncodeFixed32(d.main[3].data(), 9); },
       "ids must be dense"},
      {"counts differ", 42, [](DatabaseRecords& d) { d.companion.pop_back(); }, "companion table"},
      {"extra table differs", 21, [](DatabaseRecords& d) { d.extra.clear(); }, "extra table"},
  };
  for (const Case& c : cases) {
    DatabaseRecords from = Db(c.type, 8);
    // The extra table case clears the target's table. The base gets one extra record here so that
    // clearing it is a difference for certain.
    if (c.type == 21) {
      SampleRng rng(1);
      from.extra = {MakeExtraRecord(0, rng)};
    }
    DatabaseRecords to = from;
    c.change(to);
    try {
      PlanFixture fixture;
      fixture.Plan(UpdatedDatabaseOf(c.type), {from}, to);
      // Reached only when Plan returns without throwing. An exception of another type is not
      // caught below and fails the test too.
      ADD_FAILURE() << c.what;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 2007) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

// The base has ids 0 to 100009, so ten records lie in the open part. Replaced are 17 and 99999 on
// the closed side and 100003 on the open side, which makes 3 although they are spread over two
// tables; appended are 100010 to 100012.
TEST(DiffTest, SplitMergePatchesClosedPartsAndGrowsTheOpenOne) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(21);
  DatabaseRecords from = Db(21, 100010);
  DatabaseRecords to = from;
  to.main[17] = Fresh(s, false, 17);  // in the closed first part
  to.companion[99999] = Fresh(s, true, 99999);
  to.main[100003] = Fresh(s, false, 100003);  // in the open second part
  for (std::uint32_t id = 100010; id < 100013; ++id) {
    to.main.push_back(Fresh(s, false, id));
    to.companion.push_back(Fresh(s, true, id));
  }
  PlanFixture fixture;
  const DatabasePlan plan = fixture.Plan(s, {from}, to);
  EXPECT_EQ(plan.kind, PlanKind::kIncremental) << plan.reason;
  EXPECT_EQ(plan.replaced, 3u);
  EXPECT_EQ(plan.appended, 3u);
}

TEST(DiffTest, OneIncrementalPackageTakesBasesOfDifferentSizesToTheNewRecords) {
  // Base 0 the oldest; base 1 grew from it and changed a record; the new
  // records grew again and changed another. Every variant of merge.
  for (const std::uint8_t type : {37, 44, 35, 47, 21}) {
    SCOPED_TRACE(int(type));
    const DatabaseDescriptor& s = UpdatedDatabaseOf(type);
    // The sizes go 10, 12, 15. The oldest base lacks the changes to records 2 and 5 and ids 10 to
    // 14; the middle one lacks the change to record 5 and ids 12 to 14. The one package has to
    // carry what the oldest needs, and must do no harm to the middle one.
    const DatabaseRecords oldest = Db(type, 10);
    DatabaseRecords middle = oldest;
    middle.main[2] = Fresh(s, false, 2);
    for (std::uint32_t id = 10; id < 12; ++id) {
      middle.main.push_back(Fresh(s, false, id));
      middle.companion.push_back(Fresh(s, true, id));
    }
    DatabaseRecords to = middle;
    // The id 105 serves to draw other bytes for position 5. It also lands in the record's first
    // four bytes, so the copy below puts the old id back; with 105 left there, the ids would no
    // longer be dense and the target would be refused.
    to.main[5] = Fresh(s, false, 105);
    std::memcpy(to.main[5].data(), middle.main[5].data(), 4);  // the id stays
    for (std::uint32_t id = 12; id < 15; ++id) {
      to.main.push_back(Fresh(s, false, id));
      to.companion.push_back(Fresh(s, true, id));
    }
    PlanFixture fixture;
    const DatabasePlan plan = fixture.Plan(s, {oldest, middle}, to);
    EXPECT_EQ(plan.kind, PlanKind::kIncremental) << plan.reason;
    // Appends are counted from the smallest base: 15 - 10 = 5, though the middle base needs only 3
    // of them. recordsBefore keeps the order in which the bases were given.
    EXPECT_EQ(plan.appended, 5u);
    EXPECT_EQ(plan.recordsBefore, (std::vector<std::size_t>{10, 12}));
    // A base that already holds the new records is taken to them too.
    const DatabasePlan withNewest = fixture.Plan(s, {oldest, to}, to);
    EXPECT_EQ(withNewest.kind, PlanKind::kIncremental) << withNewest.reason;
  }
}

TEST(DiffTest, ABaseNoIncrementalPackageCanServeMakesTheDatabaseFull) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(37);
  const DatabaseRecords base = Db(37, 10);
  DatabaseRecords larger = Db(37, 13);
  DatabaseRecords to = Db(37, 12);
  PlanFixture fixture;
  // The target has 12 records. The base of 10 only has to grow, but the one of 13 would have to
  // lose a record, which no merge does, so the whole database turns full for both. The reason
  // counts bases from 1: "base 2" is bases[1], whose folder here is base1.
  DatabasePlan plan = fixture.Plan(s, {base, larger}, to);
  EXPECT_EQ(plan.kind, PlanKind::kFull);
  EXPECT_EQ(plan.reason, "records removed (base 2)");
  // Both bases already at the new records: no package at all.
  plan = fixture.Plan(s, {to, to}, to);
  // kNone needs every base to hold the new records already. In the test above, one base at the
  // target beside an older one still gave an incremental package.
  EXPECT_EQ(plan.kind, PlanKind::kNone);
}

// Holds an old installation on disk and its records in old_. SetUp only names newRoot_ and out_:
// each test writes the new installation itself, and the output folder stays unoccupied until a set
// is built.
class DiffSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = dir_ / "old";
    newRoot_ = dir_ / "new";
    out_ = dir_ / "out";
    SampleOptions options;
    // The fixed seed gives each test the same records at the start, and the small scale keeps the
    // installation quick to write, copy and update.
    options.seed = 21;
    options.scale = 0.005;
    old_ = WriteSample(oldRoot_, options);
  }
  // The default version is one step above the sample's 1.0.0.000000 in the third number, so the
  // set counts as newer. The time is fixed too, since it goes into the stamp file and a clock
  // value would make two builds of the same set differ.
  DiffOptions Options(const std::string& version = "1.0.1.000000") {
    DiffOptions o;
    o.version = version;
    o.time = "20260301000000";
    return o;
  }

  test::TempDir dir_;
  std::string oldRoot_, newRoot_, out_;
  InstallationRecords old_;
};

TEST_F(DiffSetTest, PackagesTakeTheOldInstallationToTheNewOne) {
  NextVersionOptions next;
  // Regenerating type 26 replaces its records wholesale, which gives the set one full package
  // among the incremental ones, so that one call of UpDate has to handle both kinds.
  next.regenerate = {26};
  const InstallationRecords want = NextVersion(old_, next);
  WriteInstallation(newRoot_, want);
  const DiffResult result = BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  ASSERT_EQ(result.packages.size(), 15u);
  for (const DiffDatabaseOutcome& d : result.databases)
    EXPECT_EQ(d.kind, d.typeId == 26 ? PlanKind::kFull : PlanKind::kIncremental) << int(d.typeId);

  // The stamp file carries version, time and what every updated file holds.
  EXPECT_EQ(IniFileReadString(kHeaderSection, kVersionKey, "", 50, result.stampFile),
            "1.0.1.000000");
  EXPECT_EQ(IniFileReadString(kHeaderSection, kTimeKey, "", 50, result.stampFile),
            "20260301000000");
  // Two files, main table and companion, for each of the 15 databases. The extra table of type 21
  // is not counted, as no package carries it.
  EXPECT_EQ(result.checksums.size(), 30u);

  const std::string target = dir_ / "target";
  CopyInstallation(oldRoot_, target);
  ASSERT_EQ(CallUpDate(target, result.packages), 0);
  EXPECT_TRUE(CompareInstallations(ReadInstallation(target), want).empty());
  const VerifyReport report = VerifyInstallation(target);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  // One checksum has to agree in three places: the build's result, the table UpDate left in the
  // target, and the entry in the stamp file.
  for (const auto& [name, value] : result.checksums) {
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, DatabaseDirOf(target) + name), value)
        << name;
    EXPECT_EQ(IniFileReadInt(kChecksumSection, name, 0, result.stampFile), value) << name;
  }
  // Through the path slots the same set is a no-op once applied.
  EXPECT_EQ(CallUpDateSlots(target, result.packages), 0);
}

TEST_F(DiffSetTest, TheSameInputsGiveTheSameSetByteForByte) {
  NextVersionOptions next;
  next.regenerate = {26};
  WriteInstallation(newRoot_, NextVersion(old_, next));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "incremental");
    DiffOptions options = Options();
    options.full = full;
    // The second turn of the loop writes to the same two folders, which the first turn has filled;
    // without force the build would refuse them.
    options.force = true;
    const std::string first = dir_ / "first";
    const std::string second = dir_ / "second";
    const DiffResult a = BuildPackageSet(oldRoot_, newRoot_, first, options);
    const DiffResult b = BuildPackageSet(oldRoot_, newRoot_, second, options);
    ASSERT_EQ(a.packages.size(), b.packages.size());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(first))
      names.push_back(entry.path().filename().string());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
      EXPECT_EQ(test::ReadFileBytes(first + "/" + name), test::ReadFileBytes(second + "/" + name))
          << name;
    }
    // The loop above goes by the names in the first folder and would miss a file that exists only
    // in the second, so the number of entries is compared as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(second),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
  }
}

TEST_F(DiffSetTest, OnlyChangedDatabasesGetPackages) {
  InstallationRecords want = old_;
  SampleRng rng(3);
  ChangeDatabase(UpdatedDatabaseOf(45), Change::kAppend, rng, &want.databases[45]);
  WriteInstallation(newRoot_, want);
  const DiffResult result = BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  ASSERT_EQ(result.packages.size(), 1u);
  // Type 45 is stored under the stem vq100037. The list names the main table alone; the companion,
  // with the extension vqr, lies beside it without an entry of its own. That makes one package but
  // two checksums.
  EXPECT_EQ(result.packages[0], out_ + "/vq100037.vqi");
  EXPECT_TRUE(std::filesystem::exists(out_ + "/vq100037.vqr"));
  EXPECT_EQ(result.checksums.size(), 2u);
}

TEST_F(DiffSetTest, RefusesAVersionThatWouldNotApplyAndAnOccupiedOutput) {
  WriteInstallation(newRoot_, old_);
  // The old installation is at 1.0.0.000000. The first version differs from it in the fourth
  // number only, the second is lower, and the last is empty; none of them counts as newer, and
  // each gets code 123.
  for (const char* version : {"1.0.0.999999", "0.9.9.000000", ""}) {
    try {
      BuildPackageSet(oldRoot_, newRoot_, out_, Options(version));
      ADD_FAILURE() << version;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 123) << version;
    }
  }
  // A refused build must leave no vq120011.con behind. The build after it writes one although old
  // and new hold the same records, and that output is what makes the next build without force
  // throw.
  EXPECT_FALSE(std::filesystem::exists(out_ + "/vq120011.con"));
  BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  EXPECT_TRUE(std::filesystem::exists(out_ + "/vq120011.con"));
  EXPECT_THROW(BuildPackageSet(oldRoot_, newRoot_, out_, Options()), ToolError);
  DiffOptions force = Options();
  force.force = true;
  EXPECT_NO_THROW(BuildPackageSet(oldRoot_, newRoot_, out_, force));
}

TEST_F(DiffSetTest, SplitTableAcrossPartsIsPatchedInPlace) {
  // Type 21 over two parts: changes in the closed part, in the open part,
  // and growth of the open part.
  InstallationRecords big = old_;
  SampleRng rng(4);
  const DatabaseDescriptor& s = UpdatedDatabaseOf(21);
  DatabaseRecords& t21 = big.databases[21];
  // This replaces type 21 in `big`, which is then written over the old installation: 100020
  // records put the last 20 in the open part. The extra table is carried over from old_, and
  // `want` copies it from `big`, since a set whose extra tables differ would be refused.
  t21 = MakeDatabase(s, 100020, rng);
  t21.extra = old_.databases[21].extra;
  WriteInstallation(oldRoot_, big);
  InstallationRecords want = big;
  want.databases[21].main[42] = MakeMainRecord(s, 42, rng);
  want.databases[21].companion[99998] = MakeCompanionRecord(s, 99998, rng);
  want.databases[21].main[100001] = MakeMainRecord(s, 100001, rng);
  ChangeDatabase(s, Change::kAppend, rng, &want.databases[21]);
  WriteInstallation(newRoot_, want);
  const DiffResult result = BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  ASSERT_EQ(result.packages.size(), 1u);
  EXPECT_EQ(result.databases[0].kind, PlanKind::kIncremental);
  const std::string target = dir_ / "target";
  CopyInstallation(oldRoot_, target);
  ASSERT_EQ(CallUpDate(target, result.packages), 0);
  EXPECT_TRUE(CompareInstallations(ReadInstallation(target), want).empty());
  EXPECT_TRUE(VerifyInstallation(target).Ok());
}

TEST_F(DiffSetTest, OneSetTakesEveryBaseToTheNewInstallation) {
  // old_ (1.0.0) -> middle (1.0.1) -> newest (1.0.2); a copy of the middle
  // one that differs in the fourth number only counts once.
  NextVersionOptions step;
  step.version = "1.0.1.000000";
  const InstallationRecords middle = NextVersion(old_, step);
  // The second step gets another seed so that it does not repeat the draws of the first. Type 26
  // is regenerated in this step alone, yet its package must be full for both bases, as one set
  // serves them all.
  step.seed = 9;
  step.version = "1.0.2.000000";
  step.regenerate = {26};
  const InstallationRecords newest = NextVersion(middle, step);
  const std::string middleRoot = dir_ / "middle";
  const std::string middleCopy = dir_ / "middle-copy";
  WriteInstallation(middleRoot, middle);
  // 1.0.1.000042 agrees with the middle version in its first three numbers, so the three roots
  // make two bases. The copy, which comes later in the list, is reported in sameVersionRoots.
  InstallationRecords sameVersion = middle;
  sameVersion.version = "1.0.1.000042";
  WriteInstallation(middleCopy, sameVersion);
  WriteInstallation(newRoot_, newest);
  const DiffResult result =
      BuildPackageSet({oldRoot_, middleRoot, middleCopy}, newRoot_, out_, Options("1.0.2.000000"));
  ASSERT_EQ(result.bases.size(), 2u);
  EXPECT_EQ(result.sameVersionRoots, std::vector<std::string>{middleCopy});
  EXPECT_EQ(result.baseVersions, "1.0.0.000000 1.0.1.000000");
  EXPECT_EQ(IniFileReadString(kHeaderSection, kBaseVersionsKey, "", 100, result.stampFile),
            "1.0.0.000000 1.0.1.000000");
  for (const DiffDatabaseOutcome& d : result.databases)
    EXPECT_EQ(d.kind, d.typeId == 26 ? PlanKind::kFull : PlanKind::kIncremental) << int(d.typeId);

  for (const std::string& base : {oldRoot_, middleRoot}) {
    const std::string target = dir_ / "target";
    // Both rounds use the same target path. Without the removal the second base would be copied
    // over the installation the first round has already updated.
    std::filesystem::remove_all(target);
    CopyInstallation(base, target);
    ASSERT_EQ(CallUpDate(target, result.packages), 0) << base;
    EXPECT_TRUE(CompareInstallations(ReadInstallation(target), newest).empty()) << base;
    for (const auto& [name, value] : result.checksums) {
      EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, DatabaseDirOf(target) + name), value)
          << base << " " << name;
    }
  }
}

TEST_F(DiffSetTest, ASetOfFullPackagesServesEveryInstallation) {
  NextVersionOptions next;
  // The options do not ask for a full set. Each package becomes full because every type is
  // regenerated, which shows that the plan alone can lead to a set without base versions.
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) next.regenerate.insert(s.typeId);
  const InstallationRecords want = NextVersion(old_, next);
  WriteInstallation(newRoot_, want);
  const DiffResult result = BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  for (const DiffDatabaseOutcome& d : result.databases)
    ASSERT_EQ(d.kind, PlanKind::kFull) << int(d.typeId);
  EXPECT_EQ(result.baseVersions, "");
  // The "-" is the default handed in, so getting it back shows that the stamp file has no entry
  // for base versions, where a set with incremental packages lists them.
  EXPECT_EQ(IniFileReadString(kHeaderSection, kBaseVersionsKey, "-", 100, result.stampFile), "-");
}

// Gives what an installation that started empty must hold after a full set: the new records
// without the extra table, which the packages do not carry. The argument is taken by value, so
// clearing the table leaves the caller's records alone.
InstallationRecords WithoutExtraTable(InstallationRecords records) {
  records.databases[21].extra.clear();
  return records;
}

// A full set made from the new installation alone takes an installation no
// incremental set serves (other records, another extra table) and an empty
// one to the new records; each keeps its own extra table.
TEST_F(DiffSetTest, AFullSetServesEveryInstallation) {
  const InstallationRecords want = NextVersion(old_, NextVersionOptions{});
  WriteInstallation(newRoot_, want);
  SampleOptions otherSeed;
  otherSeed.seed = 22;
  otherSeed.scale = 0.004;
  const std::string otherRoot = dir_ / "other";
  const InstallationRecords other = WriteSample(otherRoot, otherSeed);
  // A precondition of this test: with equal extra tables, the refusal below would have no cause
  // and keeping one's own table could not be told from receiving the new one.
  ASSERT_NE(other.databases.at(21).extra, want.databases.at(21).extra);

  // Made from the other installation, the incremental set is refused: no
  // package carries the extra table.
  try {
    BuildPackageSet(otherRoot, newRoot_, dir_ / "refused", Options());
    ADD_FAILURE() << "an extra table that differs needs a full set";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), 2007);
    EXPECT_NE(std::string(e.what()).find("use --full"), std::string::npos) << e.what();
  }
  const DiffResult incremental =
      BuildPackageSet(oldRoot_, newRoot_, dir_ / "incremental", Options());
  ASSERT_EQ(incremental.baseVersions, "1.0.0.000000");

  DiffOptions fullOptions = Options();
  fullOptions.full = true;
  // No old installation is given, so there is no base to prove the set on and an empty one takes
  // that place. notCarried then names the extra table as the part of the new installation the set
  // leaves out.
  const DiffResult full = BuildPackageSet(std::vector<std::string>{}, newRoot_, out_, fullOptions);
  EXPECT_TRUE(full.provenOnEmpty);
  EXPECT_EQ(full.notCarried, std::vector<std::string>{kExtraTableName});
  EXPECT_EQ(full.packages.size(), 15u);
  for (const DiffDatabaseOutcome& d : full.databases)
    EXPECT_EQ(d.kind, PlanKind::kFull) << int(d.typeId);
  EXPECT_EQ(IniFileReadString(kHeaderSection, kBaseVersionsKey, "-", 100, full.stampFile), "-");

  const std::string refusing = dir_ / "refusing";
  CopyInstallation(otherRoot, refusing);
  // The incremental set was made for other records and must fail here without changing any. The
  // full set that follows therefore starts from the untouched records, on the same root that has
  // just refused an update.
  EXPECT_EQ(CallUpDate(refusing, incremental.packages), 1);
  EXPECT_TRUE(CompareInstallations(ReadInstallation(refusing), other).empty());
  ASSERT_EQ(CallUpDate(refusing, full.packages), 0);
  InstallationRecords keepsItsExtra = want;
  keepsItsExtra.databases[21].extra = other.databases.at(21).extra;
  EXPECT_TRUE(CompareInstallations(ReadInstallation(refusing), keepsItsExtra).empty());

  const std::string empty = dir_ / "empty";
  // Only the database folder exists, with no stamp file and no tables, so the packages have to
  // create every table they carry.
  std::filesystem::create_directories(DatabaseDirOf(empty));
  ASSERT_EQ(CallUpDate(empty, full.packages), 0);
  const std::vector<std::string> differences =
      CompareInstallations(ReadInstallation(empty), WithoutExtraTable(want));
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
  // The two roots began with different records and end with different extra tables, yet the same
  // checksums must hold for both: they cover what the packages carry and nothing an installation
  // keeps for itself.
  for (const std::string& root : {refusing, empty}) {
    for (const auto& [name, value] : full.checksums) {
      EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, DatabaseDirOf(root) + name), value)
          << root << " " << name;
    }
  }

  // Given old installations, a full set is proven on each of them instead.
  DiffOptions again = fullOptions;
  // out_ still holds the set built above, so this build needs force. Its checksums must equal the
  // earlier ones, because a full set depends on the new installation and not on the bases it is
  // proven on.
  again.force = true;
  const DiffResult fromOther = BuildPackageSet({otherRoot, oldRoot_}, newRoot_, out_, again);
  EXPECT_FALSE(fromOther.provenOnEmpty);
  EXPECT_EQ(fromOther.baseVersions, "");
  EXPECT_EQ(fromOther.checksums, full.checksums);
}

TEST(DiffBasesTest, RefusesBasesTheSetCannotServe) {
  test::TempDir dir;
  // Makes a root with a version in its stamp file and no tables, which is enough for
  // DistinctBases. The argument becomes the third number: root(12) is at 1.0.12.000000.
  auto root = [&](int minor) {
    const std::string r = dir / ("v" + std::to_string(minor));
    std::filesystem::create_directories(DatabaseDirOf(r));
    IniFileWriteString(kHeaderSection, kVersionKey, "1.0." + std::to_string(minor) + ".000000",
                       LocalStampOf(r));
    return r;
  };
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    const char* text;
  } cases[] = {
      {"as new as the set", {root(1), root(9)}, "is not newer than"},
      {"newer than the set", {root(12)}, "is not newer than"},
  };
  // In the first case root(1) is old enough, but root(9) equals the set's 1.0.9, and one such base
  // refuses the whole list. In the second, 1.0.12 must rank above 1.0.9: the numbers are compared
  // as numbers, since as text "12" would sort before "9" and pass.
  for (const Case& c : cases) {
    try {
      DistinctBases(c.roots, "1.0.9.000000");
      ADD_FAILURE() << c.what;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 123) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  // Sixty-four versions fit in a stamp file; the sixty-fifth does not.
  std::vector<std::string> many;
  // Minors 100 to 163 make 64 versions. They differ in the third number, so none are merged, and
  // all lie below 2.0.0, so the number of bases is the only thing that can refuse the list once
  // root(164) joins it.
  for (int minor = 100; minor < 164; ++minor) many.push_back(root(minor));
  EXPECT_EQ(DistinctBases(many, "2.0.0.000000").size(), 64u);
  many.push_back(root(164));
  EXPECT_THROW(DistinctBases(many, "2.0.0.000000"), ToolError);
  // A fresh VQ3/ without a stamp file is at the default version.
  const std::string fresh = dir / "fresh";
  std::filesystem::create_directories(DatabaseDirOf(fresh));
  EXPECT_EQ(DistinctBases({fresh}, "1.0.0.000000").at(0).version, kDefaultVersion);
  // Without any, the set is for an empty installation at that version.
  EXPECT_TRUE(DistinctBases({}, "1.0.0.000000").empty());
  // An empty list does not lift the version rule: the set must still be newer than the default
  // version, at which an installation without a stamp file counts.
  EXPECT_THROW(DistinctBases({}, "0.1.10000.999999"), ToolError);
}

// A base is at the version its records are at: an older set offered to it
// moved DataFileVersion back, InstalledVersion stayed. Versions equal in
// their first three numbers are one base.
TEST(DiffBasesTest, EachBaseCountsOnceAtTheVersionOfItsRecords) {
  test::TempDir dir;
  // An empty `installed` writes no InstalledVersion entry, so the base is judged by its
  // DataFileVersion alone.
  auto root = [&](const std::string& name, const std::string& version,
                  const std::string& installed = "") {
    const std::string r = dir / name;
    std::filesystem::create_directories(DatabaseDirOf(r));
    IniFileWriteString(kHeaderSection, kVersionKey, version, LocalStampOf(r));
    if (!installed.empty())
      IniFileWriteString(kHeaderSection, kInstalledVersionKey, installed, LocalStampOf(r));
    return r;
  };
  const std::string five = root("five", "1.0.5.000000");
  const std::string fiveAgain = root("five-again", "1.0.5.000042");
  const std::string movedBack = root("moved-back", "1.0.4.000000", "1.0.6.000000");
  std::vector<std::string> same;
  // Of two roots with the same first three numbers the earlier one stands, here "five", and the
  // later goes into `same`. The moved-back root counts at its installed version, 1.0.6, and not at
  // the stamped 1.0.4.
  const std::vector<DiffBase> bases =
      DistinctBases({five, fiveAgain, movedBack}, "1.0.9.000000", &same);
  ASSERT_EQ(bases.size(), 2u);
  EXPECT_EQ(bases[0].version, "1.0.5.000000");
  EXPECT_EQ(bases[1].version, "1.0.6.000000");
  EXPECT_EQ(same, std::vector<std::string>{fiveAgain});
  // A set between the stamped and the installed version would not serve the records.
  EXPECT_THROW(DistinctBases({movedBack}, "1.0.5.000000"), ToolError);
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
