// Property: for seeded random pairs of installations A and B over all
// fifteen types, applying diff(A, B) to A through the exported UpDate gives
// result 0 and exactly the records of B.
#ifdef VQ_HAVE_VQTOOLKIT
#include <gtest/gtest.h>

#include <string>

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
    for (const DatabaseShape& s : AllShapes()) {
      const std::uint64_t rounds = 1 + rng.Below(2);
      *story += s.stem + ":";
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

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
