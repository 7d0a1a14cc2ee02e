// Property: for seeded random pairs of installations A and B over all
// fifteen types, applying diff(A, B) to A through the exported UpDate gives
// result 0 and exactly the records of B; for two or three random old
// versions of one lineage, one set brings every one of them exactly to the
// newest. And the fleet as a user meets it: three sampled versions.
#ifdef VQ_HAVE_VQTOOLKIT
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "support/temp_dir.h"
#include "vqtool/diff.h"
#include "vqtool/sample.h"
#include "vqtool/verify.h"

namespace vq::tool {
namespace {

constexpr Change kChanges[] = {
    Change::kNone,   Change::kReplace, Change::kAppend,     Change::kReplaceAndAppend,
    Change::kShrink, Change::kReorder, Change::kRegenerate, Change::kEmpty};

// B from A: most often every database changed in its own random ways (one
// or two changes each); sometimes an unrelated installation of another size
// that only shares A's extra table, which no package can carry.
InstallationRecords RandomSuccessor(const InstallationRecords& a, std::uint64_t seed,
                                    std::string* story) {
  SampleRng rng(seed * 7919 + 1);
  InstallationRecords b;
  if (rng.Chance(0.25)) {
    SampleOptions other;
    other.seed = seed + 1000;
    other.scale = 0.002 + 0.002 * static_cast<double>(rng.Below(5));
    b = GenerateSample(other);
    b.databases[21].extra = a.databases.at(21).extra;
    *story = "unrelated sample at scale " + std::to_string(other.scale);
  } else {
    b = a;
    for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
      const std::uint64_t rounds = 1 + rng.Below(2);
      *story += std::string(s.stem) + ":";
      for (std::uint64_t r = 0; r < rounds; ++r) {
        const Change change = kChanges[rng.Below(std::size(kChanges))];
        ChangeDatabase(s, change, rng, &b.databases[s.typeId]);
        *story += std::string(" ") + ChangeName(change);
      }
      *story += "; ";
    }
  }
  b.version = "1.0.1.000000";
  b.time = "20260401000000";
  return b;
}

class DiffPropertyTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  test::TempDir dir_;
};

TEST_P(DiffPropertyTest, ApplyingTheDiffGivesResultZeroAndTheRecordsOfB) {
  const std::uint64_t seed = GetParam();
  SampleRng rng(seed);
  SampleOptions options;
  options.seed = seed;
  options.scale = 0.002 + 0.002 * static_cast<double>(rng.Below(5));
  const InstallationRecords a = GenerateSample(options);
  std::string story;
  const InstallationRecords b = RandomSuccessor(a, seed, &story);
  SCOPED_TRACE(story);

  const std::string rootA = dir_ / "a";
  const std::string rootB = dir_ / "b";
  WriteInstallation(rootA, a);
  WriteInstallation(rootB, b);
  DiffOptions diff;
  diff.version = b.version;
  diff.time = b.time;
  diff.compress = rng.Chance(0.5);
  const DiffResult set = BuildPackageSet(rootA, rootB, dir_ / "packages", diff);

  const std::string target = dir_ / "target";
  CopyInstallation(rootA, target);
  EXPECT_EQ(CallUpDate(target, set.packages), 0);
  const std::vector<std::string> differences = CompareInstallations(ReadInstallation(target), b);
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
  const VerifyReport report = VerifyInstallation(target);
  EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
  EXPECT_EQ(report.version, b.version);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DiffPropertyTest, ::testing::Range<std::uint64_t>(1, 11));

// A lineage v0 -> v1 -> ... of random successors; the set from a random
// choice of two or three old versions to the newest takes every one of them
// to the newest records, and its stamp file names them.
class DiffManyBasesPropertyTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  test::TempDir dir_;
};

TEST_P(DiffManyBasesPropertyTest, EveryBaseIsBroughtExactlyToTheNewest) {
  const std::uint64_t seed = GetParam();
  SampleRng rng(seed * 31 + 5);
  SampleOptions options;
  options.seed = seed;
  options.scale = 0.002 + 0.002 * static_cast<double>(rng.Below(3));
  constexpr int kVersions = 5;
  std::vector<InstallationRecords> lineage = {GenerateSample(options)};
  lineage[0].version = "1.0.0.000000";
  std::string story;
  for (int v = 1; v < kVersions; ++v) {
    story += "v" + std::to_string(v) + ": ";
    InstallationRecords next = RandomSuccessor(lineage.back(), seed * 10 + v, &story);
    next.version = "1.0." + std::to_string(v) + ".000000";
    lineage.push_back(std::move(next));
  }
  SCOPED_TRACE(story);
  const std::size_t baseCount = 2 + (seed % 2);  // two or three
  std::vector<int> olds;
  while (olds.size() < baseCount) {
    const int v = static_cast<int>(rng.Below(kVersions - 1));
    if (std::find(olds.begin(), olds.end(), v) == olds.end()) olds.push_back(v);
  }
  std::vector<std::string> roots;
  for (int v : olds) {
    roots.push_back(dir_ / ("v" + std::to_string(v)));
    WriteInstallation(roots.back(), lineage[v]);
  }
  const InstallationRecords& newest = lineage.back();
  const std::string newRoot = dir_ / "newest";
  WriteInstallation(newRoot, newest);
  DiffOptions diff;
  diff.version = newest.version;
  diff.time = "20260401000000";
  diff.compress = rng.Chance(0.5);
  const DiffResult set = BuildPackageSet(roots, newRoot, dir_ / "packages", diff);
  ASSERT_EQ(set.bases.size(), baseCount);

  const bool anyIncremental =
      std::any_of(set.databases.begin(), set.databases.end(),
                  [](const DiffDatabaseOutcome& d) { return d.kind == PlanKind::kIncremental; });
  const BaseVersionList listed = ParseBaseVersions(IniFileReadString(
      kHeaderSection, kBaseVersionsKey, "", kBaseVersionsBufferSize, set.stampFile));
  EXPECT_EQ(listed.servesAll, !anyIncremental);
  for (std::size_t k = 0; k < roots.size(); ++k) {
    SCOPED_TRACE("base v" + std::to_string(olds[k]));
    EXPECT_TRUE(ServesInstallation(listed, lineage[olds[k]].version));
    const std::string target = dir_ / ("target" + std::to_string(k));
    CopyInstallation(roots[k], target);
    EXPECT_EQ(CallUpDate(target, set.packages), 0);
    const std::vector<std::string> differences =
        CompareInstallations(ReadInstallation(target), newest);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    const VerifyReport report = VerifyInstallation(target);
    EXPECT_TRUE(report.Ok()) << ::testing::PrintToString(report.AllProblems());
    EXPECT_EQ(report.version, newest.version);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DiffManyBasesPropertyTest, ::testing::Range<std::uint64_t>(1, 9));

// The fleet of the README: samples at 1.0.5, 1.0.6 and 1.0.7 of one seed at
// growing scales. A set from 1.0.5 and 1.0.6 takes both to 1.0.7, and every
// record file then holds the bytes of 1.0.7's.
TEST(DiffFleetTest, ASetFromTwoBasesBringsBothToTheNewestVersionByteForByte) {
  test::TempDir dir;
  const char* versions[] = {"1.0.5.000000", "1.0.6.000000", "1.0.7.000000"};
  std::vector<std::string> roots;
  for (int i = 0; i < 3; ++i) {
    SampleOptions options;
    options.seed = 7;
    options.scale = 0.05 + 0.01 * i;
    options.version = versions[i];
    roots.push_back(dir / ("v" + std::to_string(5 + i)));
    WriteSample(roots.back(), options);
  }
  DiffOptions diff;
  diff.version = versions[2];
  diff.time = "20260501000000";
  const DiffResult set = BuildPackageSet({roots[0], roots[1]}, roots[2], dir / "pkg", diff);
  EXPECT_EQ(set.baseVersions, "1.0.5.000000 1.0.6.000000");
  const std::string newest = DatabaseDirOf(roots[2]);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(versions[i]);
    const std::string target = dir / ("target" + std::to_string(i));
    CopyInstallation(roots[i], target);
    ASSERT_EQ(CallUpDate(target, set.packages), 0);
    const std::string installed = DatabaseDirOf(target);
    for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
      const std::vector<std::string> names = DatabaseFileNames(newest, s);
      EXPECT_EQ(DatabaseFileNames(installed, s), names) << s.stem;
      for (const std::string& name : names)
        EXPECT_EQ(ReadWholeFile(installed + name), ReadWholeFile(newest + name)) << name;
    }
    EXPECT_EQ(IniFileReadString(kHeaderSection, kVersionKey, "", 100, LocalStampOf(target)),
              versions[2]);
  }
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
