// Package files: kinds, headers and modes of the two files, and the
// companion path the updaters derive from the main path.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/package.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "vqtool/sample.h"

namespace vq::tool {
namespace {

class ToolPackageTest : public ::testing::Test {
 protected:
  PackageRecords Records(const DatabaseDescriptor& s, std::uint32_t first, std::uint32_t count) {
    SampleRng rng(first + count);
    PackageRecords r;
    for (std::uint32_t id = first; id < first + count; ++id) {
      r.main.push_back(MakeMainRecord(s, id, rng));
      r.companion.push_back(MakeCompanionRecord(s, id, rng));
    }
    return r;
  }
  test::TempDir dir_;
};

TEST_F(ToolPackageTest, CompanionPathFollowsTheUpdatersRules) {
  EXPECT_EQ(PackageCompanionPath("d/x.vqi", PackageType::kIncremental), "d/x.vqr");
  EXPECT_EQ(PackageCompanionPath("d/x.vqi", PackageType::kFull), "d/x.vqr");
  EXPECT_EQ(PackageCompanionPath("d/x.vqi.zip", PackageType::kFull), "d/x.vqr.zip");
  EXPECT_EQ(PackageCompanionPath("d/x.vqi.zip", PackageType::kIncremental), "d/x.vqi.zir");
}

TEST_F(ToolPackageTest, KindsAndCompanionHeadersDependOnThePackageType) {
  // Type 25 keeps a short companion header installed and in full packages,
  // a long one in incremental packages.
  const DatabaseDescriptor& s = UpdatedDatabaseOf(25);
  struct Case {
    PackageType type;
    std::uint8_t mainKind, companionKind;
    bool companionLong;
  } cases[] = {
      {PackageType::kFull, kFullMain, kFullCompanion, false},
      {PackageType::kIncremental, kIncrementalMain, kIncrementalCompanion, true},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ / "vq100028.vqi";
    PackageParams params{25, c.type, s.vqiMode, s.vqrMode, true, 0};
    const PackageRecords records = Records(s, 0, 300);
    const std::uint64_t bytes = WritePackage(path, params, records);
    const RecordFileInfo main = ExamineRecordFile(path);
    const RecordFileInfo companion = ExamineRecordFile(dir_ / "vq100028.vqr");
    EXPECT_EQ(bytes, main.bodyBytes + 48 + companion.bodyBytes + companion.header.Size());
    EXPECT_EQ(main.header.kind, c.mainKind);
    EXPECT_EQ(companion.header.kind, c.companionKind);
    EXPECT_EQ(companion.header.Long(), c.companionLong);
    EXPECT_EQ(main.records, records.main);
    EXPECT_EQ(companion.records, records.companion);
    EXPECT_TRUE(main.checksumMatches && companion.checksumMatches);
  }
}

TEST_F(ToolPackageTest, CompressionIsKeptOnlyWhereItPays) {
  PackageRecords zeros;
  for (std::uint32_t id = 0; id < 500; ++id) {
    Bytes m(32, 0), c(16, 0);
    m[0] = static_cast<std::uint8_t>(id);
    m[1] = static_cast<std::uint8_t>(id >> 8);
    c[0] = m[0];
    c[1] = m[1];
    zeros.main.push_back(m);
    zeros.companion.push_back(c);
  }
  const std::string path = dir_ / "p.vqi";
  WritePackage(path, PackageParams{43, PackageType::kFull, 0, 0, true, 0}, zeros);
  const RecordFileInfo packed = ExamineRecordFile(path);
  EXPECT_EQ(packed.header.mode, 0x10);
  EXPECT_LT(packed.bodyBytes, 500u * 32);
  EXPECT_EQ(packed.records, zeros.main);

  // Random records do not shrink: stored, and the header says so.
  PackageRecords noisy;
  SampleRng rng(9);
  for (std::uint32_t id = 0; id < 500; ++id) {
    Bytes m(32), c(16);
    for (auto& b : m) b = rng.Byte();
    for (auto& b : c) b = rng.Byte();
    noisy.main.push_back(m);
    noisy.companion.push_back(c);
  }
  WritePackage(path, PackageParams{43, PackageType::kFull, 0, 0, true, 0}, noisy);
  EXPECT_EQ(ExamineRecordFile(path).header.mode, 0x00);
}

TEST_F(ToolPackageTest, MainPathThatWouldBeItsOwnCompanionIsRefused) {
  try {
    WritePackage(dir_ / "p.vqr", PackageParams{43, PackageType::kIncremental, 1, 0, false, 0},
                 Records(UpdatedDatabaseOf(43), 0, 1));
    FAIL();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), 123);
  }
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
