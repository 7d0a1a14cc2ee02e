#include "recordstore/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "recordstore/fixed_table.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"
#include "support/fault_injection.h"
#include "support/raised_code.h"
#include "support/temp_dir.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::CodeOf;

// Counts up from `first` and wraps after 255. Neighbouring bytes differ, so a word read from the
// wrong offset does not match: starting at 0x40, offset 44 holds 6C 6D 6E 6F.
Bytes Sequence(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

class ReadStoredChecksumTest : public ::testing::Test {
 protected:
  // A record file start: kind, type, header length after the first four bytes.
  static Bytes Header(std::uint8_t kind, std::uint8_t h, std::size_t size) {
    // The filler is nonzero at the sizes used here, so an expected 0 can only mean that the header
    // was refused. The size checks below let the same helper build files too short to hold the
    // three marked bytes.
    Bytes bytes = Sequence(size, 0x40);
    if (size > 0) bytes[0] = kind;
    if (size > 1) bytes[1] = 0x2F;
    if (size > 2) bytes[2] = h;
    return bytes;
  }

  test::TempDir dir_;
};

// Header length 44 puts the word at offset 44, and length 8 puts it at offset 4. The "one byte
// short" cases have 47 and 11 bytes; in the second the word itself is still complete, but the
// header is not, so the result is 0. The temporary headers in the table live until their
// initializer has been evaluated, long enough for the decoding.
TEST_F(ReadStoredChecksumTest, HeaderCases) {
  struct {
    const char* name;
    Bytes bytes;
    std::uint32_t expected;
  } const cases[] = {
      {"long header", Header(0x10, 44, 48), DecodeFixed32(&Header(0x10, 44, 48)[44])},
      {"long header with a body", Header(0x11, 44, 100), DecodeFixed32(&Header(0x11, 44, 100)[44])},
      {"long header one byte short", Header(0x10, 44, 47), 0},
      {"short header", Header(0x12, 8, 12), DecodeFixed32(&Header(0x12, 8, 12)[4])},
      {"short header of kind 0x13", Header(0x13, 8, 20), DecodeFixed32(&Header(0x13, 8, 20)[4])},
      {"short header one byte short", Header(0x12, 8, 11), 0},
      {"kind 0x14", Header(0x14, 44, 48), 0},
      {"kind 0x0F", Header(0x0F, 8, 12), 0},
      {"other header length", Header(0x10, 20, 100), 0},
      {"header length 0", Header(0x10, 0, 100), 0},
      {"three bytes", Header(0x10, 44, 3), 0},
      {"empty file", Bytes(), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir_.MakeFile("f" + std::to_string(n++), c.bytes);
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, path), c.expected) << c.name;
  }
  EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, dir_.Path("missing.vqi")), 0u);
  EXPECT_FALSE(test::FileExists(dir_.Path("missing.vqi")));
}

TEST_F(ReadStoredChecksumTest, FailuresOfThePlatformGiveZero) {
  const std::string path = dir_.MakeFile("a.vqi", Header(0x12, 8, 12));
  ASSERT_NE(ReadStoredChecksum(FixtureEnv().platform, path), 0u);
  for (PlatformCall kind : {PlatformCall::kOpenMappable, PlatformCall::kFileSize,
                            PlatformCall::kCreateMapping, PlatformCall::kMapView}) {
    FaultInjectionPlatform faults;
    faults.FailKind(kind);
    EXPECT_EQ(ReadStoredChecksum(faults, path), 0u) << PlatformCallName(kind);
  }
}

// What a load would hold: a stored body's length, or the length a
// compressed body's first word gives; 0 for what is no record file.
TEST_F(ReadStoredChecksumTest, LoadedBodyLengthReadsTheHeaderAndTheFirstWord) {
  Bytes compressed = Header(0x10, 44, 48);
  compressed[3] = WithCompression(1);
  for (std::uint8_t b : {0x40, 0x0D, 0x03, 0x00, 0x77, 0x88}) compressed.push_back(b);
  Bytes shortCompressed = Header(0x11, 8, 12);
  shortCompressed[3] = WithCompression(0);
  for (std::uint8_t b : {0x10, 0x00, 0x00, 0x00, 0x01}) shortCompressed.push_back(b);
  Bytes tinyCompressed = Header(0x10, 44, 50);
  tinyCompressed[3] = WithCompression(0);
  struct {
    const char* name;
    Bytes bytes;
    std::uint64_t expected;
  } const cases[] = {
      {"long header, stored body", Header(0x10, 44, 148), 100},
      {"short header, stored body", Header(0x11, 8, 36), 24},
      {"header alone", Header(0x10, 44, 48), 0},
      {"long header, compressed body", compressed, 0x030D40},
      {"short header, compressed body", shortCompressed, 16},
      {"compressed body shorter than its word", tinyCompressed, 2},
      {"not a record file", Header(0x14, 44, 148), 0},
      {"cut inside the header", Header(0x10, 44, 40), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir_.MakeFile("l" + std::to_string(n++), c.bytes);
    EXPECT_EQ(LoadedBodyLength(FixtureEnv().platform, path), c.expected) << c.name;
  }
  EXPECT_EQ(LoadedBodyLength(FixtureEnv().platform, dir_.Path("missing.vqi")), 0u);
}

#ifdef VQ_VECTORS_DIR
// Record files made by a second implementation: the stored value is read back
// and equals the checksum of everything after the header.
TEST(ChecksumVectorsTest, StoredValuesMatchTheBodies) {
  if (settings::kChecksumSeed != 0x37146EB6u) GTEST_SKIP() << "built with another ChecksumSeed";
  struct {
    const char* file;
    std::uint32_t stored;
  } const vectors[] = {
      {"t47_full.vqi", 0xED93D117},       {"t47_full.vqr", 0xE12DE367},
      {"t35_installed.vqr", 0xB03F6D12},  {"t25_installed.vqr", 0x986D240C},
      {"t44_compressed.vqi", 0xD1D0EFB1}, {"t21_mode1.vqi", 0x05541F41},
  };
  for (const auto& v : vectors) {
    const std::string path = std::string(VQ_VECTORS_DIR) + "/" + v.file;
    const std::string bytes = test::ReadBytes(path);
    ASSERT_GE(bytes.size(), 12u) << v.file;
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, path), v.stored) << v.file;
    const std::size_t headerLength = static_cast<std::uint8_t>(bytes[2]) + 4u;
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes.data()) + headerLength;
    EXPECT_EQ(BodyChecksum(body, static_cast<std::uint32_t>(bytes.size() - headerLength)), v.stored)
        << v.file;
  }
}
#endif

class ChecksumWordTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// A file of each header whose word is wrong, then right, then cut short.
TEST_F(ChecksumWordTest, ReadWriteAndRepairByHeader) {
  for (HeaderKind header : {HeaderKind::kLong, HeaderKind::kShort}) {
    const std::uint32_t headerSize = HeaderSizeOf(header);
    // The word ends the long header, but in the short one four more bytes follow it, so the offset
    // cannot be taken from the header size alone.
    const std::uint32_t at = header == HeaderKind::kLong ? 44 : 4;
    SCOPED_TRACE(headerSize);
    const std::string path = dir_.Path("f" + std::to_string(headerSize));
    Bytes file = Sequence(headerSize + 40, 0x21);
    test::WriteFileBytes(path, file);
    // The checksum covers the 40 body bytes and not the header, which is why the word can be
    // rewritten without changing the value it should hold.
    const std::uint32_t actual = BodyChecksum(file.data() + headerSize, 40);

    std::uint32_t word = 0;
    ASSERT_TRUE(ReadChecksumWord(FixtureEnv().platform, path, header, &word));
    EXPECT_EQ(word, DecodeFixed32(&file[at]));
    // Without this the repair could succeed by doing nothing. The second repair, further down, is
    // the case where the word is already right and the file must stay as it is.
    ASSERT_NE(word, actual);
    EXPECT_TRUE(RepairChecksumWord(FixtureEnv().platform, path, header));
    EncodeFixed32(&file[at], actual);
    EXPECT_EQ(test::ReadFileBytes(path), file);  // only the word changed
    EXPECT_TRUE(RepairChecksumWord(FixtureEnv().platform, path, header));
    EXPECT_EQ(test::ReadFileBytes(path), file);

    // The given value is stored as it is, with no comparison against the body.
    ASSERT_TRUE(WriteChecksumWord(FixtureEnv().platform, path, header, 0xA1B2C3D4u));
    EncodeFixed32(&file[at], 0xA1B2C3D4u);
    EXPECT_EQ(test::ReadFileBytes(path), file);

    // One byte less than the header, so 47 or 11 bytes. The three calls must fail and leave the
    // file at that length.
    const Bytes cut(file.begin(), file.begin() + headerSize - 1);
    test::WriteFileBytes(path, cut);
    EXPECT_FALSE(ReadChecksumWord(FixtureEnv().platform, path, header, &word));
    EXPECT_FALSE(WriteChecksumWord(FixtureEnv().platform, path, header, 1));
    EXPECT_FALSE(RepairChecksumWord(FixtureEnv().platform, path, header));
    EXPECT_EQ(test::ReadFileBytes(path), cut);
  }
  EXPECT_FALSE(RepairChecksumWord(FixtureEnv().platform, dir_.Path("missing"), HeaderKind::kLong));
}

class RecordFilePatcherTest : public ::testing::Test {
 protected:
  static std::unique_ptr<FixedTable> NewTable(HeaderKind header, std::uint32_t size,
                                              std::uint8_t mode) {
    std::unique_ptr<FixedTable> t;
    if (header == HeaderKind::kLong) {
      t = std::make_unique<RecordTable>(FixtureEnv(), size, TableIdentity{kFullMain, 21, mode});
    } else {
      t = std::make_unique<CompanionTable>(FixtureEnv(), size, header,
                                           TableIdentity{kFullCompanion, 21, mode});
    }
    // Nonzero header values, so the comparison of whole files also notices a patch that disturbs
    // the header.
    t->MutableHeader().SetIdMark(200000);
    t->MutableHeader().SetSplitState(2);
    return t;
  }

  test::TempDir dir_;
};

// Records patched one at a time into a saved file give the file saved whole
// with the new records: same cipher, same checksum word, nothing else moved.
// One patcher goes back and forth between two files, so it remaps as it goes.
TEST_F(RecordFilePatcherTest, PatchedFileEqualsTheWholeSave) {
  const struct {
    HeaderKind header;
    std::uint32_t size;
    std::uint8_t mode;
  } cases[] = {
      {HeaderKind::kLong, 32, 0x00},  {HeaderKind::kLong, 32, 0x01},
      {HeaderKind::kLong, 32, 0x02},  {HeaderKind::kLong, 28, 0x01},
      {HeaderKind::kShort, 24, 0x00}, {HeaderKind::kShort, 24, 0x01},
      {HeaderKind::kShort, 32, 0x02}, {HeaderKind::kShort, 24, 0x07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " mode " << int(c.mode));
    ASSERT_TRUE(CanPatchInPlace(CipherOf(c.mode), c.size));
    auto table = NewTable(c.header, c.size, c.mode);
    constexpr std::uint32_t kCount = 5;
    for (std::uint32_t i = 0; i < kCount; ++i) {
      Bytes record = Sequence(c.size, static_cast<std::uint8_t>(0x30 + 7 * i));
      EncodeFixed32(record.data(), 200000 + i);
      table->AppendRecord(record.data());
    }
    const std::string a = dir_.Path("a"), b = dir_.Path("b"), whole = dir_.Path("whole");
    for (const std::string& path : {a, b}) {
      table->MarkReady();
      table->Save(path);
    }
    RecordFilePatcher patcher(FixtureEnv());
    std::uint8_t fill = 0xC0;
    // The order jumps back and forth, reaches the first and the last record, and returns to slot
    // 3, where the patcher has to work from a file that it already changed.
    for (std::uint32_t slot : {3u, 0u, 4u, 3u}) {
      // The fill runs 0xD1, 0xE2, 0xF3 and then wraps to 0x04, so the second record for slot 3
      // differs from the first one.
      Bytes record = Sequence(c.size, fill += 0x11);
      EncodeFixed32(record.data(), 200000 + slot);
      // The table receives the same plain record, so the save at the end serves as the reference
      // for both patched files.
      std::copy(record.begin(), record.end(), table->RecordAt(slot));
      patcher.Patch(a, c.header, CipherOf(c.mode), c.size, slot, record.data());
      patcher.Patch(b, c.header, CipherOf(c.mode), c.size, slot, record.data());
    }
    patcher.Close();
    table->MarkReady();
    table->Save(whole);
    const Bytes expected = test::ReadFileBytes(whole);
    EXPECT_EQ(test::ReadFileBytes(a), expected);
    EXPECT_EQ(test::ReadFileBytes(b), expected);
  }
}

// Two 24-byte records after a 12-byte header make 60 bytes. Slot 2 would end at 84, and slot 1
// behind a long header would span 72 to 96, so both are refused.
TEST_F(RecordFilePatcherTest, SlotPastTheEndOrMissingFileRaisesAndWritesNothing) {
  auto table = NewTable(HeaderKind::kShort, 24, 0x01);
  const Bytes record = Sequence(24, 0x55);
  for (int i = 0; i < 2; ++i) table->AppendRecord(record.data());
  const std::string path = dir_.Path("part");
  table->MarkReady();
  table->Save(path);
  const Bytes saved = test::ReadFileBytes(path);

  RecordFilePatcher patcher(FixtureEnv());
  EXPECT_EQ(CodeOf([&] {
              patcher.Patch(path, HeaderKind::kShort, CipherMode::kRecordKey, 24, 2, record.data());
            }),
            kReadFileError);
  // A long header would put slot 1 past the end of this file.
  EXPECT_EQ(CodeOf([&] {
              patcher.Patch(path, HeaderKind::kLong, CipherMode::kRecordKey, 24, 1, record.data());
            }),
            kReadFileError);
  patcher.Close();
  EXPECT_EQ(test::ReadFileBytes(path), saved);
  EXPECT_EQ(CodeOf([&] {
              patcher.Patch(dir_.Path("missing"), HeaderKind::kShort, CipherMode::kNone, 24, 0,
                            record.data());
            }),
            kReadFileError);
}

// Modes 3 and 4 are refused at size 32, where mode 2 is accepted, so there the cipher decides and
// not the size. Mode 2 needs a multiple of 16, hence 32 passes and 24 does not.
TEST(CanPatchInPlaceTest, WholeBodyCiphersAndPartialDesUnitsAreRefused) {
  const struct {
    std::uint8_t mode;
    std::uint32_t size;
    bool patchable;
  } cases[] = {
      {0, 24, true},  {1, 28, true}, {2, 32, true},  {2, 24, false}, {3, 32, false},
      {4, 32, false}, {5, 24, true}, {15, 24, true}, {1, 30, false}, {0, 68, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanPatchInPlace(CipherOf(c.mode), c.size), c.patchable)
        << "mode " << int(c.mode) << " size " << c.size;
  }
}

}  // namespace
}  // namespace vq
