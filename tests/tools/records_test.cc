// The toolkit's view of record files: shapes, hex, headers, record formats,
// checksums of plain and split files, and writing files from records.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recordstore/record_header.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "support/temp_dir.h"
#include "vqtool/installation.h"
#include "vqtool/sample.h"

namespace vq::tool {
namespace {

TEST(ToolRecordsTest, ShapesCoverTheFifteenTypesInAscendingOrder) {
  const auto& shapes = UpdatedDatabasesAscending();
  ASSERT_EQ(shapes.size(), 15u);
  for (std::size_t i = 1; i < shapes.size(); ++i) EXPECT_LT(shapes[i - 1].typeId, shapes[i].typeId);
  const DatabaseDescriptor& t47 = UpdatedDatabaseOf(47);
  EXPECT_STREQ(t47.stem, "vq100047");
  EXPECT_STREQ(t47.displayName, "STATIC PE (47)");
  EXPECT_EQ(t47.vqiMode, 2);
  EXPECT_EQ(t47.vqrMode, 4);
  EXPECT_TRUE(t47.IsList());
  EXPECT_EQ(t47.layout, RecordLayout::kD);
  EXPECT_TRUE(UpdatedDatabaseOf(21).IsSplit());
  EXPECT_EQ(UpdatedDatabaseOf(25).installedCompanionHeader, HeaderKind::kShort);
  EXPECT_EQ(UpdatedDatabaseOf(25).packageCompanionHeader, HeaderKind::kLong);
  EXPECT_EQ(FindUpdatedDatabase(20), nullptr);  // in the descriptor table, but no updater
  EXPECT_EQ(DatabaseLabel(20), "vq100005 TROJAN (type 20)");  // known, not updated
  EXPECT_EQ(DatabaseLabel(99), "(type 99)");
  EXPECT_EQ(DatabaseName(99), "");
  try {
    UpdatedDatabaseOf(20);
    FAIL() << "type 20 has no shape";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), 128);
  }
}

TEST(ToolRecordsTest, HexRoundTripsAndRefusesBadText) {
  const Bytes b = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(ToHex(b), "007f80ff");
  EXPECT_EQ(FromHex("007F80ff"), b);
  EXPECT_EQ(FromHex("00 7f:80 ff"), b);
  EXPECT_TRUE(FromHex("").empty());
  for (const char* bad : {"0", "0g", "0 0", "abc"}) {
    try {
      FromHex(bad);
      ADD_FAILURE() << bad;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), 123) << bad;
    }
  }
}

TEST(ToolRecordsTest, CodeTextUsesTheCatalogue) {
  EXPECT_EQ(CodeText(2007), "record not match");
  EXPECT_EQ(CodeText(132), "return code: 132: UNKNOWN");
}

TEST(ToolRecordsTest, GuessFormatFollowsTypeKindAndName) {
  struct Case {
    std::uint8_t kind, type;
    const char* path;
    bool known, variable;
    std::uint32_t size;
  } cases[] = {
      {kFullMain, 35, "x/vq100026.vqi", true, false, 28},
      {kIncrementalMain, 47, "p.vqi", true, false, 32},
      {kFullCompanion, 35, "x/vq100026.vqr", true, true, 0},
      {kFullCompanion, 21, "x/vq100006.vqr_03", true, false, 24},
      {kFullCompanion, 21, "x/vq100003.vqr", true, false, 28},
      {kIncrementalCompanion, 38, "p.vqr", true, false, 76},
      {kFullMain, 20, "x/vq100005.vqi", false, false, 0},
  };
  for (const Case& c : cases) {
    HeaderImage h;
    h.kind = c.kind;
    h.dbType = c.type;
    const auto f = GuessFormat(h, c.path);
    ASSERT_EQ(f.has_value(), c.known) << c.path;
    if (!f) continue;
    EXPECT_EQ(f->variable, c.variable) << c.path;
    if (!c.variable) {
      EXPECT_EQ(f->recordSize, c.size) << c.path;
    }
  }
}

class ToolRecordFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(ToolRecordFileTest, WrittenFilesReadBackInEveryModeAndCompression) {
  SampleRng rng(5);
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    RecordList main, companion;
    for (std::uint32_t id = 0; id < 40; ++id) {
      main.push_back(MakeMainRecord(s, id, rng));
      companion.push_back(MakeCompanionRecord(s, id, rng));
    }
    for (std::uint8_t compress : {0x00, 0x10}) {
      const std::string mainPath = dir_ / s.MainName();
      const std::string companionPath = dir_ / s.CompanionName();
      RecordFileParams ms{kFullMain,
                          s.typeId,
                          static_cast<std::uint8_t>(s.vqiMode | compress),
                          RecordFormat{false, s.mainRecordSize},
                          HeaderKind::kLong,
                          7,
                          0};
      RecordFormat cf =
          s.IsList() ? RecordFormat{true, 0, s.layout} : RecordFormat{false, s.companionRecordSize};
      RecordFileParams cs{kFullCompanion, s.typeId, static_cast<std::uint8_t>(s.vqrMode | compress),
                          cf, s.installedCompanionHeader};
      WriteRecordFile(mainPath, ms, main);
      WriteRecordFile(companionPath, cs, companion);
      const RecordFileInfo mi = ExamineRecordFile(mainPath);
      const RecordFileInfo ci = ExamineRecordFile(companionPath);
      EXPECT_EQ(mi.records, main) << s.stem;
      EXPECT_EQ(ci.records, companion) << s.stem;
      EXPECT_TRUE(mi.checksumMatches);
      EXPECT_TRUE(ci.checksumMatches);
      EXPECT_EQ(mi.header.idMark, 7u);
      EXPECT_EQ(mi.header.kind, kFullMain);
      EXPECT_EQ(ci.header.Long(), s.installedCompanionHeader == HeaderKind::kLong);
      EXPECT_EQ(CipherModeOf(mi.header.mode), s.vqiMode);
    }
  }
}

TEST_F(ToolRecordFileTest, RefusesRecordsThatDoNotFitTheFormat) {
  const std::string path = dir_ / "x.vqi";
  struct Case {
    const char* what;
    RecordFileParams params;
    RecordList records;
    std::int32_t code;
  } cases[] = {
      {"short fixed record", {kFullMain, 37, 1, {false, 32}}, {Bytes(31)}, 123},
      {"mode 2 on 28-byte records", {kFullMain, 35, 2, {false, 28}}, {Bytes(28)}, 8},
      {"mode 1 on a list", {kFullCompanion, 45, 1, {true, 0, RecordLayout::kC}}, {}, 8},
      {"length field disagrees",
       {kFullCompanion, 45, 0, {true, 0, RecordLayout::kC}},
       {Bytes{1, 0, 0, 0, 9, 0, 0, 0}},
       123},
  };
  for (const Case& c : cases) {
    try {
      WriteRecordFile(path, c.params, c.records);
      ADD_FAILURE() << c.what;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
    }
  }
}

TEST_F(ToolRecordFileTest, InspectFindsAChangedBodyAndAnUnreadableOne) {
  const std::string path = dir_ / "vq100029.vqi";
  SampleRng rng(1);
  RecordList main;
  for (std::uint32_t id = 0; id < 3; ++id)
    main.push_back(MakeMainRecord(UpdatedDatabaseOf(37), id, rng));
  WriteRecordFile(path, {kFullMain, 37, 1, {false, 32}}, main);
  Bytes file = test::ReadFileBytes(path);
  file[kLongHeaderSize + 5] ^= 0x40;
  test::WriteFileBytes(path, file);
  RecordFileInfo info = ExamineRecordFile(path);
  EXPECT_FALSE(info.checksumMatches);
  EXPECT_EQ(info.computedChecksum, BodyChecksum(file.data() + 48, 96));
  EXPECT_TRUE(info.recordsLoaded);

  file.resize(kLongHeaderSize + 50);  // not a whole number of records
  test::WriteFileBytes(path, file);
  info = ExamineRecordFile(path);
  EXPECT_FALSE(info.recordsLoaded);
  EXPECT_EQ(info.loadError, 107);

  test::WriteFileBytes(path, {0x10, 37});
  try {
    ExamineRecordFile(path);
    FAIL();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), 126);
  }
}

TEST_F(ToolRecordFileTest, SummaryChecksumIsFoldedFromTheParts) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(21);
  SampleRng rng(3);
  DatabaseRecords db = MakeDatabase(s, 100003, rng);
  const std::string root = dir_ / "root";
  std::filesystem::create_directories(DatabaseDirOf(root));
  WriteDatabase(DatabaseDirOf(root), s, db);
  const std::string summary = DatabaseDirOf(root) + "vq100006.vqi";
  const RecordFileInfo main = ExamineRecordFile(summary);
  EXPECT_EQ(main.header.splitState, 1);
  EXPECT_EQ(main.header.idMark, 100003u);
  EXPECT_TRUE(main.combinedChecksum);
  EXPECT_TRUE(main.checksumMatches);
  const RecordFileInfo companion = ExamineRecordFile(DatabaseDirOf(root) + "vq100006.vqr");
  EXPECT_TRUE(companion.combinedChecksum);
  EXPECT_TRUE(companion.checksumMatches);

  // A patched part without its checksum brought along shows in the summary.
  const std::string part = summary + "_01";
  Bytes bytes = test::ReadFileBytes(part);
  EncodeFixed32(bytes.data() + kLongChecksumOffset, DecodeFixed32(bytes.data() + 44) ^ 1);
  test::WriteFileBytes(part, bytes);
  EXPECT_FALSE(ExamineRecordFile(summary).checksumMatches);
  EXPECT_EQ(SummaryChecksum(summary, 250000, HeaderKind::kLong), std::nullopt);
}

}  // namespace
}  // namespace vq::tool
#endif  // VQ_HAVE_VQTOOLKIT
