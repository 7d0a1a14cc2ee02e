// The package set builder: which package each kind of change needs, the
// merge it relies on, and whole sets proven and applied through UpDate.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/diff.h"

#include <gtest/gtest.h>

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

DatabaseRecords Db(std::uint8_t type, std::uint32_t count, std::uint64_t seed = 1) {
  SampleRng rng(seed);
  return MakeDatabase(ShapeOf(type), count, rng);
}

Bytes Fresh(const DatabaseShape& s, bool companion, std::uint32_t id) {
  SampleRng rng(id * 7 + 1000);
  return companion ? MakeCompanionRecord(s, id, rng) : MakeMainRecord(s, id, rng);
}

struct PlanCase {
  const char* what;
  std::uint8_t type;
  std::function<void(DatabaseRecords&)> change;
  PlanKind kind;
  std::size_t replaced;
  std::size_t appended;
  const char* reason;  // substring of the reason for a full package
};

class DiffPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DiffPlanTest, ChoosesThePackageTheMergeCanCarry) {
  const PlanCase& c = GetParam();
  const DatabaseShape& s = ShapeOf(c.type);
  const DatabaseRecords from = Db(c.type, 12);
  DatabaseRecords to = from;
  c.change(to);
  const DatabasePlan plan = PlanDatabase(s, from, to);
  EXPECT_EQ(plan.kind, c.kind) << plan.reason;
  EXPECT_EQ(plan.replaced, c.replaced);
  EXPECT_EQ(plan.appended, c.appended);
  EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
  if (plan.kind == PlanKind::kIncremental) {
    std::string why;
    const auto merged = SimulateIncremental(s, from, plan.records, &why);
    ASSERT_TRUE(merged) << why;
    EXPECT_EQ(merged->main, to.main);
    EXPECT_EQ(merged->companion, to.companion);
  } else if (plan.kind == PlanKind::kFull) {
    EXPECT_EQ(plan.records.main, to.main);
    EXPECT_EQ(plan.records.companion, to.companion);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffPlanTest,
    ::testing::Values(
        PlanCase{"unchanged", 37, [](DatabaseRecords&) {}, PlanKind::kNone, 0, 0, ""},
        PlanCase{"main replaced", 37,
                 [](DatabaseRecords& d) { d.main[4] = Fresh(ShapeOf(37), false, 4); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"fixed companion replaced", 44,
                 [](DatabaseRecords& d) { d.companion[0] = Fresh(ShapeOf(44), true, 0); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"appended", 25,
                 [](DatabaseRecords& d) {
                   for (std::uint32_t id = 12; id < 15; ++id) {
                     d.main.push_back(Fresh(ShapeOf(25), false, id));
                     d.companion.push_back(Fresh(ShapeOf(25), true, id));
                   }
                 },
                 PlanKind::kIncremental, 0, 3, ""},
        PlanCase{"removed", 39,
                 [](DatabaseRecords& d) {
                   d.main.pop_back();
                   d.companion.pop_back();
                 },
                 PlanKind::kFull, 0, 0, "records removed"},
        PlanCase{"list record replaced in place", 35,
                 [](DatabaseRecords& d) { d.companion[6] = Fresh(ShapeOf(35), true, 6); },
                 PlanKind::kIncremental, 1, 0, ""},
        PlanCase{"main and other list records replaced", 47,
                 [](DatabaseRecords& d) {
                   d.main[1] = Fresh(ShapeOf(47), false, 1);
                   d.main[2] = Fresh(ShapeOf(47), false, 2);
                   d.companion[9] = Fresh(ShapeOf(47), true, 9);
                 },
                 PlanKind::kIncremental, 2, 0, ""},
        PlanCase{"list reordered", 46,
                 [](DatabaseRecords& d) { std::swap(d.companion[2], d.companion[8]); },
                 PlanKind::kFull, 0, 0, "order"},
        PlanCase{"list record with a new id in place", 26,
                 [](DatabaseRecords& d) { d.companion[3] = Fresh(ShapeOf(26), true, 99); },
                 PlanKind::kFull, 0, 0, ""},
        PlanCase{"fixed companion whose id is not its position", 38,
                 [](DatabaseRecords& d) {
                   Bytes c = Fresh(ShapeOf(38), true, 7);
                   d.companion[3] = c;
                 },
                 PlanKind::kFull, 0, 0, "companion"},
        PlanCase{"idMark changed", 43, [](DatabaseRecords& d) { d.idMark = 17; }, PlanKind::kFull,
                 0, 0, "idMark"},
        PlanCase{"emptied", 45,
                 [](DatabaseRecords& d) {
                   d.main.clear();
                   d.companion.clear();
                 },
                 PlanKind::kFull, 0, 0, "records removed"},
        PlanCase{
            "split table replaced and appended",
            21,
            [](DatabaseRecords& d) {
              d.main[5] = Fresh(ShapeOf(21), false, 5);
              d.main.push_back(Fresh(ShapeOf(21), false, 12));
              d.companion.push_back(Fresh(ShapeOf(21), true, 12));
            },
            PlanKind::kIncremental,
            1,
            1,
            "",
        }),
    [](const ::testing::TestParamInfo<PlanCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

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
    if (c.type == 21) {
      SampleRng rng(1);
      from.extra = {MakeExtraRecord(0, rng)};
    }
    DatabaseRecords to = from;
    c.change(to);
    try {
      PlanDatabase(ShapeOf(c.type), from, to);
      ADD_FAILURE() << c.what;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 2007) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

TEST(DiffTest, MergeOfAListKeepsReplacedRecordsInPlaceAndAppendsUnknownOnes) {
  const DatabaseShape& s = ShapeOf(36);
  const DatabaseRecords from = Db(36, 4);
  PackageRecords pkg;
  pkg.main = {from.main[1], Fresh(s, false, 4)};
  pkg.companion = {Fresh(s, true, 2), Fresh(s, true, 50)};
  const auto merged = SimulateIncremental(s, from, pkg, nullptr);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->companion.size(), 5u);
  EXPECT_EQ(merged->companion[2], pkg.companion[0]);  // replaced where id 2 was
  EXPECT_EQ(merged->companion[4], pkg.companion[1]);  // new main record: appended
  EXPECT_EQ(merged->main[4], pkg.main[1]);

  std::string why;
  pkg.main = {Fresh(s, false, 6)};  // beyond the next free id
  pkg.companion = {Fresh(s, true, 6)};
  EXPECT_FALSE(SimulateIncremental(s, from, pkg, &why));
  EXPECT_NE(why.find("beyond"), std::string::npos);
}

TEST(DiffTest, MergeFindsCompanionRecordsByIdAfterWritesMovedThem) {
  // Companion ids away from their positions: a key beyond the count is found
  // by id (the first record of it), a key below the count is a position, and
  // a write by position can take the first record of an id away.
  const DatabaseShape* found = nullptr;
  for (const DatabaseShape& shape : AllShapes()) {
    if (!shape.IsList() && !shape.IsSplit()) {
      found = &shape;
      break;
    }
  }
  ASSERT_NE(found, nullptr);
  const DatabaseShape& s = *found;
  SampleRng rng(5);
  DatabaseRecords from = Db(s.typeId, 4);
  from.companion[1] = MakeCompanionRecord(s, 7, rng);
  from.companion[3] = MakeCompanionRecord(s, 7, rng);
  const Bytes first7 = MakeCompanionRecord(s, 7, rng);
  const Bytes second7 = MakeCompanionRecord(s, 7, rng);
  PackageRecords pkg;
  pkg.main = {Fresh(s, false, 4), Fresh(s, false, 1), Fresh(s, false, 2), Fresh(s, false, 3)};
  pkg.companion = {Fresh(s, true, 9), first7, Fresh(s, true, 1), second7};
  std::string why;
  const auto merged = SimulateIncremental(s, from, pkg, &why);
  ASSERT_TRUE(merged) << why;
  const RecordList expected = {from.companion[0], pkg.companion[2], from.companion[2], second7,
                               pkg.companion[0]};
  EXPECT_EQ(merged->companion, expected);
}

TEST(DiffTest, SplitMergePatchesClosedPartsAndGrowsTheOpenOne) {
  const DatabaseShape& s = ShapeOf(21);
  DatabaseRecords from = Db(21, 100010);
  from.split = true;
  from.idMark = 100010;
  from.openPartBase = 100000;
  DatabaseRecords to = from;
  to.main[17] = Fresh(s, false, 17);  // in the closed first part
  to.companion[99999] = Fresh(s, true, 99999);
  to.main[100003] = Fresh(s, false, 100003);  // in the open second part
  for (std::uint32_t id = 100010; id < 100013; ++id) {
    to.main.push_back(Fresh(s, false, id));
    to.companion.push_back(Fresh(s, true, id));
  }
  const DatabasePlan plan = PlanDatabase(s, from, to);
  EXPECT_EQ(plan.kind, PlanKind::kIncremental) << plan.reason;
  EXPECT_EQ(plan.replaced, 3u);
  EXPECT_EQ(plan.appended, 3u);
}

class DiffSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = dir_ / "old";
    newRoot_ = dir_ / "new";
    out_ = dir_ / "out";
    SampleOptions options;
    options.seed = 21;
    options.scale = 0.005;
    old_ = WriteSample(oldRoot_, options);
  }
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
  EXPECT_EQ(result.checksums.size(), 30u);

  const std::string target = dir_ / "target";
  CopyInstallation(oldRoot_, target);
  ASSERT_EQ(CallUpDate(target, result.packages), 0);
  EXPECT_TRUE(CompareInstallations(ReadInstallation(target), want).empty());
  const VerifyReport report = VerifyInstallation(target);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  for (const auto& [name, value] : result.checksums) {
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, DatabaseDirOf(target) + name), value)
        << name;
    EXPECT_EQ(IniFileReadInt(kChecksumSection, name, 0, result.stampFile), value) << name;
  }
  // Through the path slots the same set is a no-op once applied.
  EXPECT_EQ(CallUpDateSlots(target, result.packages), 0);
}

TEST_F(DiffSetTest, OnlyChangedDatabasesGetPackages) {
  InstallationRecords want = old_;
  SampleRng rng(3);
  ChangeDatabase(ShapeOf(45), Change::kAppend, rng, &want.databases[45]);
  WriteInstallation(newRoot_, want);
  const DiffResult result = BuildPackageSet(oldRoot_, newRoot_, out_, Options());
  ASSERT_EQ(result.packages.size(), 1u);
  EXPECT_EQ(result.packages[0], out_ + "/vq100037.vqi");
  EXPECT_TRUE(std::filesystem::exists(out_ + "/vq100037.vqr"));
  EXPECT_EQ(result.checksums.size(), 2u);
}

TEST_F(DiffSetTest, RefusesAVersionThatWouldNotApplyAndAnOccupiedOutput) {
  WriteInstallation(newRoot_, old_);
  for (const char* version : {"1.0.0.999999", "0.9.9.000000", ""}) {
    try {
      BuildPackageSet(oldRoot_, newRoot_, out_, Options(version));
      ADD_FAILURE() << version;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 123) << version;
    }
  }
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
  const DatabaseShape& s = ShapeOf(21);
  DatabaseRecords& t21 = big.databases[21];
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

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
