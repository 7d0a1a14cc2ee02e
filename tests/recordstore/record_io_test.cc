// Load and Save of record files: round trips of every family and mode, the
// format's worked examples, the cross-check files of a second
// implementation, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/virus_exception.h"
#include "support/fault_injection.h"
#include "support/raised_code.h"
#include "support/record_files.h"
#include "recordstore/fixed_table.h"
#include "recordstore/record_file.h"
#include "recordstore/variable_list.h"
#include "storage/block_codec.h"
#include "storage/checksum.h"
#include "storage/record_cipher.h"
#include "support/temp_dir.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::BytesOf;
using test::FromHex;
using test::ReadFileBytes;
using test::TempDir;
using test::ToHex;
using test::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

using test::CodeOf;
using test::Compressed;
using test::Concat;
using test::Le32;
using test::LongFile;

// Google Test builds a new fixture object for every test, so file names such as "big" or "bad" may
// recur in different tests without meeting; inside one test, a loop that reuses a name overwrites
// its own earlier file.
class RecordIoTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Records with counting ids and a payload from a small vocabulary, so that
// compression pays unless `random` is set.
Bytes MakeRecords(std::uint32_t size, std::uint32_t count, std::uint32_t firstId, bool random,
                  std::uint32_t seed = 1) {
  // A fixed seed makes the records the same on every run, so a failure can be repeated and two
  // calls with equal arguments give equal bytes.
  std::mt19937 rng(seed);
  // The size is widened before the multiplication, so the product is not cut to 32 bits. A count
  // of 0 gives an empty vector and skips the loop.
  Bytes out(static_cast<std::size_t>(size) * count);
  static const char* words[] = {"TROJAN", "WORM", "PACKED", "SIGNATURE", "HEUR"};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* r = out.data() + static_cast<std::size_t>(i) * size;
    // The id takes the first four bytes and the payload loop starts at byte 4, so `size` must be
    // at least 4.
    EncodeFixed32(r, firstId + i);
    const std::string w = words[rng() % 5];
    for (std::uint32_t j = 4; j < size; ++j) {
      // The word repeats every six bytes, in step with the offset in the record rather than the
      // start of the payload. For "TROJAN" byte 4 is 'A', byte 5 'N' and byte 6 'T' again; "WORM"
      // is padded with "--"; of "SIGNATURE" the first six letters are used.
      const std::size_t k = j % 6;
      r[j] = random ? static_cast<std::uint8_t>(rng())
                    : static_cast<std::uint8_t>(k < w.size() ? w[k] : '-');
    }
  }
  return out;
}

// The file must hold at least `headerSize` bytes, since the iterator would otherwise start past
// the end. A file of exactly that length gives an empty body.
Bytes FileBody(const Bytes& file, std::uint32_t headerSize) {
  return Bytes(file.begin() + headerSize, file.end());
}

// For a main table `header` and `type` are ignored: its constructor takes just the environment and
// the record size. A caller that needs a certain type on a main table has to set it through
// SetIdentity.
std::unique_ptr<FixedTable> NewFixed(bool main, std::uint32_t size, HeaderKind header,
                                     std::uint8_t type) {
  if (main) return std::make_unique<IndexedRecordTable>(FixtureEnv(), size);
  return std::make_unique<IndexedCompanionTable>(FixtureEnv(), size, header, type);
}

// One fixed-size family. `header` must name the header actually written even for main tables,
// because the round trip uses it to find where the body begins.
struct FixedShape {
  bool main;
  std::uint32_t size;
  HeaderKind header;
  std::uint8_t type;
};

// Sizes 24 and 16 appear with both header kinds, so a mistake in the header size shows apart from
// one in the record size. Of the sizes here 32 and 16 are multiples of 16; the rest must be
// refused in mode 2.
const FixedShape kFixedShapes[] = {
    {true, 32, HeaderKind::kLong, 21},   {true, 28, HeaderKind::kLong, 35},
    {false, 24, HeaderKind::kLong, 21},  {false, 24, HeaderKind::kShort, 21},
    {false, 28, HeaderKind::kShort, 21}, {false, 16, HeaderKind::kLong, 25},
    {false, 16, HeaderKind::kShort, 25}, {false, 50, HeaderKind::kLong, 37},
    {false, 76, HeaderKind::kLong, 38},  {false, 56, HeaderKind::kLong, 39},
    {false, 16, HeaderKind::kLong, 43},  {false, 50, HeaderKind::kLong, 44},
};

TEST_F(RecordIoTest, FixedTablesRoundTripInEveryModeStoredAndCompressed) {
  for (const FixedShape& shape : kFixedShapes) {
    for (std::uint8_t cipher = 0; cipher <= 5; ++cipher) {
      for (bool compressed : {false, true}) {
        // Empty, a single record, and enough to make compression pay. Even the widest shape stays
        // inside one block: 700 * 76 = 53200 bytes, below 65535. Bodies of several blocks are left
        // to the later tests.
        for (std::uint32_t count : {0u, 1u, 700u}) {
          SCOPED_TRACE(testing::Message()
                       << "size " << shape.size << " main " << shape.main << " cipher "
                       << int(cipher) << " compressed " << compressed << " count " << count);
          const std::string path = dir_ / "t.vq";
          auto out = NewFixed(shape.main, shape.size, shape.header, shape.type);
          // The low bits of the mode choose the cipher and 0x10 asks for compression, so cipher 3
          // with compression is 0x13. The identity must be set before Save, which takes kind, type
          // and mode from the table.
          out->SetIdentity({shape.main ? kFullMain : kFullCompanion, shape.type,
                            static_cast<std::uint8_t>(cipher | (compressed ? 0x10 : 0))});
          out->MarkReady();
          const Bytes original = MakeRecords(shape.size, count, 100, false);
          out->AssignRecords(original);
          // Mode 2 works on whole 16-byte units, so a 28-byte record cannot be enciphered by
          // itself. The refusal is expected for a count of 0 as well, which means it depends on
          // the record size and not on the data.
          if (cipher == 2 && shape.size % 16 != 0) {
            EXPECT_EQ(CodeOf([&] { out->Save(path); }), kBadTypeOrMode);
            continue;
          }
          // Save returns the mode it really wrote. It can differ from the table's mode when
          // compression was asked for but did not pay, so the file is compared with this value and
          // not with the requested one.
          const std::uint8_t written = out->Save(path);
          EXPECT_EQ(BytesOf(out->Records()), original);  // the set keeps its records

          const Bytes file = ReadFileBytes(path);
          const std::uint32_t headerSize = HeaderSizeOf(shape.header);
          // Fatal on purpose: the reads of single bytes and the cut made by FileBody below would
          // run past the end of a shorter file.
          ASSERT_GE(file.size(), headerSize);
          EXPECT_EQ(file[0], out->Kind());
          EXPECT_EQ(file[3], written);
          const Bytes body = FileBody(file, headerSize);
          // The checksum covers the body as it lies in the file, after cipher and compression.
          // Recomputing it from the plain records would give another value for most modes.
          EXPECT_EQ(out->StoredChecksum(), BodyChecksum(body.data(), body.size()));
          EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, path), out->StoredChecksum());
          // Ciphertext of DES does not compress; the other modes leave it compressible.
          if (compressed && count == 700 && cipher != 2 && cipher != 4) {
            EXPECT_TRUE(IsCompressedMode(file[3]));
          }
          if (compressed && count == 0) {
            // Only the main tables write an empty body compressed.
            EXPECT_EQ(body.size(), shape.main ? 8u : 0u);
          }

          auto in = NewFixed(shape.main, shape.size, shape.header, shape.type);
          // The kind has to match the file or a main table refuses it. 0x77 is a marker that no
          // file in this loop carries, so the check after Load can tell the table's own mode from
          // the one in the file, by which the body was decoded.
          in->SetIdentity({out->Kind(), shape.type, 0x77});
          in->Load(path);
          EXPECT_TRUE(in->Ready());
          EXPECT_EQ(BytesOf(in->Records()), original);
          EXPECT_EQ(in->Mode(), 0x77);  // the set's own mode, whatever the file said
        }
      }
    }
  }
}

// A layout with a record type that goes with it; lists get both in their constructor.
struct ListShape {
  RecordLayout layout;
  std::uint8_t type;
};

// Builds variable-length records of the layout with lengths 12..200.
std::vector<Bytes> MakeList(RecordLayout layout, std::uint32_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  const LayoutFields& f = FieldsOf(layout);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The remainder runs from 0 to 188, giving lengths 12 to 200. Twelve bytes are the least that
    // hold the fields of layout B, whose length sits at bytes 10 and 11.
    const std::uint32_t n = 12 + rng() % 189;
    Bytes r(n);
    // The filler goes in first over the whole record. The id and length are written over it
    // afterwards; in the other order the filler would destroy them.
    for (auto& b : r) b = static_cast<std::uint8_t>("abcdefgh"[rng() % 8]);
    // Ids rise in steps of 3, so the last one is the largest and the highest id is known without a
    // search: 300 records end at 1000 + 299 * 3 = 1897.
    EncodeFixed32(r.data() + f.idOffset, 1000 + i * 3);
    if (layout == RecordLayout::kD) {
      // Layout D has a 24-bit length, and byte 7 above it belongs to the payload. The word is
      // written whole, so the filler already in byte 7 is put back into its top bits. The length
      // is at most 200 and cannot spill into them.
      EncodeFixed32(r.data() + 4, n | (static_cast<std::uint32_t>(r[7]) << 24));
    } else {
      EncodeFixed16(r.data() + f.lengthOffset, static_cast<std::uint16_t>(n));
    }
    out.push_back(r);
  }
  return out;
}

TEST_F(RecordIoTest, ListsRoundTripInTheirModesStoredAndCompressed) {
  const ListShape shapes[] = {{RecordLayout::kA, 35},
                              {RecordLayout::kB, 36},
                              {RecordLayout::kC, 45},
                              {RecordLayout::kD, 47}};
  for (const ListShape& shape : shapes) {
    // Modes 1 and 2 are left out because lists refuse them, as the next test shows.
    for (std::uint8_t cipher : {0, 3, 4, 7}) {
      for (bool compressed : {false, true}) {
        for (std::uint32_t count : {0u, 1u, 300u}) {
          SCOPED_TRACE(testing::Message()
                       << "layout " << int(shape.layout) << " cipher " << int(cipher)
                       << " compressed " << compressed << " count " << count);
          const std::string path = dir_ / "l.vqr";
          InstalledVariableRecordList out(FixtureEnv(), shape.layout, shape.type);
          out.SetIdentity({kFullCompanion, shape.type,
                           static_cast<std::uint8_t>(cipher | (compressed ? 0x10 : 0))});
          out.MarkReady();
          // The seed changes with count and cipher, so the passes work on different lengths and
          // contents.
          out.MutableRecords() = MakeList(shape.layout, count, count + cipher);
          out.Save(path);
          const Bytes file = ReadFileBytes(path);
          // All four list layouts use the 48-byte long header.
          const Bytes body = FileBody(file, 48);
          EXPECT_EQ(out.StoredChecksum(), BodyChecksum(body.data(), body.size()));
          if (count == 0) {
            // Holds with the compression flag set too: an empty list has neither a length word nor
            // an empty block, unlike an empty main table.
            EXPECT_TRUE(body.empty());
          }

          InstalledVariableRecordList in(FixtureEnv(), shape.layout, shape.type);
          in.Load(path);
          EXPECT_EQ(in.Records(), out.Records());
          EXPECT_EQ(in.MaxId(), count == 0 ? 0u : 1000 + (count - 1) * 3);
          // The list read back reports 3 whichever cipher the file was written with, so its mode
          // must not be taken as a record of how the file was stored.
          EXPECT_EQ(in.Mode(), 3);
        }
      }
    }
  }
}

// The order inside Save matters here: the mode has to be checked before the file is created, or a
// refused save would leave a new file, or spoil an existing one.
TEST_F(RecordIoTest, ListsRefuseRecordCiphersBeforeTouchingTheFile) {
  for (std::uint8_t cipher : {1, 2}) {
    VariableRecordList list(FixtureEnv(), RecordLayout::kB, 36);
    list.MarkReady();
    list.SetMode(cipher);
    EXPECT_EQ(CodeOf([&] { list.Save(dir_ / "x.vqr"); }), kBadTypeOrMode);
    EXPECT_FALSE(test::FileExists(dir_ / "x.vqr"));
  }
}

// Compression is asked for by 0x10, yet an empty companion gets no body at all. The checksum fills
// the last four header bytes, at offset 44, and a checksum over no bytes is its starting value.
TEST_F(RecordIoTest, EmptyLongHeaderCompanionIs48BytesWithTheSeedAsChecksum) {
  CompanionTable table(FixtureEnv(), 50, HeaderKind::kLong,
                       TableIdentity{kFullCompanion, 37, 0x10});
  table.MarkReady();
  table.Save(dir_ / "e.vqr");
  const Bytes file = ReadFileBytes(dir_ / "e.vqr");
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(DecodeFixed32(file.data() + 44), settings::kChecksumSeed);
}

// The eight bytes are a u32 expanded length of 0 and one block header of two zero u16 values. They
// stay zero in a mode with cipher 1, so the cipher works on the records and not on the compressed
// body. The flag remains set in byte 3.
TEST_F(RecordIoTest, EmptyCompressedMainTableWritesLengthZeroAndAnEmptySequence) {
  IndexedRecordTable table(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 0x11});
  table.MarkReady();
  table.Save(dir_ / "m.vqi");
  const Bytes file = ReadFileBytes(dir_ / "m.vqi");
  EXPECT_EQ(ToHex(FileBody(file, 48)), "0000000000000000");
  EXPECT_EQ(file[3], 0x11);
}

// The first word after the 48-byte header counts the plain bytes, 28 * 1000 = 28000, and not the
// records or the packed size. A loader can size its buffer from it before it expands the first
// block.
TEST_F(RecordIoTest, CompressedBodyStartsWithTheExpandedLength) {
  IndexedRecordTable table(FixtureEnv(), 28, TableIdentity{kFullMain, 0, 0x10});
  table.MarkReady();
  table.AssignRecords(MakeRecords(28, 1000, 0, false));
  table.Save(dir_ / "c.vqi");
  const Bytes file = ReadFileBytes(dir_ / "c.vqi");
  EXPECT_EQ(DecodeFixed32(file.data() + 48), 28000u);
  EXPECT_EQ(file[3], 0x10);
}

TEST_F(RecordIoTest, IncompressibleDataIsStoredAndTheFlagCleared) {
  IndexedRecordTable table(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 0x13});
  table.MarkReady();
  table.AssignRecords(MakeRecords(32, 4000, 0, true));  // > one block, does not shrink
  // The mode goes from 0x13 to 0x03: the compression bit is dropped and the cipher stays.
  EXPECT_EQ(table.Save(dir_ / "r.vqi"), 0x03);
  EXPECT_EQ(table.Mode(), 0x13);  // the table's own mode stays
  const Bytes file = ReadFileBytes(dir_ / "r.vqi");
  EXPECT_EQ(file[3], 0x03);
  // The body is exactly 128000 bytes. Data stored plain has no length word in front, so a loader
  // must look at the flag before it reads the body.
  EXPECT_EQ(file.size(), 48u + 4000u * 32u);
}

// Compares what Save writes with the same key run once across all the records. With 28-byte
// records the second one starts at byte 28, where a single run has reached key byte 28 % 16 = 12,
// while Save begins again at key byte 0. With 32-byte records both are at key byte 0.
TEST_F(RecordIoTest, ModeOneRestartsTheKeyAtEveryRecord) {
  for (std::uint32_t size : {28u, 32u}) {
    IndexedRecordTable table(FixtureEnv(), size, TableIdentity{kFullMain, 0, 1});
    table.MarkReady();
    Bytes oneRun = MakeRecords(size, 3, 0, true);
    table.AssignRecords(oneRun);
    XorRecordKey(FixtureEnv().cipher.RecordKey(), oneRun.data(),
                 static_cast<std::uint32_t>(oneRun.size()));
    table.Save(dir_ / "k.vqi");
    const Bytes body = FileBody(ReadFileBytes(dir_ / "k.vqi"), 48);
    ASSERT_EQ(body.size(), 3u * size);
    // The first record starts at key byte 0 either way, so it agrees for both sizes and shows that
    // the same key is used.
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + size, oneRun.begin()));
    // Only 32 is a multiple of the 16-byte key, so only then does one run agree.
    EXPECT_EQ(body == oneRun, size == 32);
  }
}

// With the in-place flag the chosen records stay enciphered in memory after Save, unlike an
// ordinary save, which keeps them plain. A caller must not use them as plain data afterwards.
TEST_F(RecordIoTest, EncodeInPlaceEnciphersExactlyTheRange) {
  IndexedRecordTable table(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 1});
  table.MarkReady();
  const Bytes before = MakeRecords(32, 5, 0, true);
  table.AssignRecords(before);
  // The range is half open: 1 to 3 means records 1 and 2, bytes 32 to 95. Records 0, 3 and 4 are
  // neither written nor changed.
  table.Save(dir_ / "p.vqi_00", true, 1, 3);
  Bytes expected = before;
  // The key is applied to the two records one at a time, because mode 1 begins it afresh for each
  // record.
  XorRecordKey(FixtureEnv().cipher.RecordKey(), expected.data() + 32, 32);
  XorRecordKey(FixtureEnv().cipher.RecordKey(), expected.data() + 64, 32);
  EXPECT_EQ(BytesOf(table.Records()), expected);
  EXPECT_EQ(FileBody(ReadFileBytes(dir_ / "p.vqi_00"), 48),
            Bytes(expected.begin() + 32, expected.begin() + 96));
}

// The set keeps its records however the write ends: the cheap ciphers are
// undone where they were applied, also when the write fails half-way.
TEST_F(RecordIoTest, AFailedSaveLeavesTheRecordsAsTheyWere) {
  // The fault platform must be declared before the environment that refers to it, so that it is
  // destroyed after it.
  FaultInjectionPlatform faults;
  TestEnv env(faults);
  // Append fails while data is being written, sync once the data has been handed over. Both must
  // come out as the same write error and leave the same records.
  for (const PlatformCall failing : {PlatformCall::kAppend, PlatformCall::kSync}) {
    // Covers no cipher, each of modes 1 to 4, and two modes with compression. The payload is
    // random, so the compressed modes also go through the case where packing does not pay.
    for (std::uint8_t mode : {0x00, 0x01, 0x02, 0x03, 0x04, 0x11, 0x13}) {
      SCOPED_TRACE(testing::Message() << PlatformCallName(failing) << ", mode " << int(mode));
      IndexedRecordTable table(env, 32, TableIdentity{kFullMain, 0, mode});
      table.MarkReady();
      table.AssignRecords(MakeRecords(32, 300, 0, true));
      // The snapshot is taken from the table before the fault is armed and is compared after the
      // save has thrown.
      const Bytes before = BytesOf(table.Records());
      faults.FailKind(failing);
      EXPECT_EQ(CodeOf([&] { table.Save(dir_ / "f.vqi"); }), kWriteFileError);
      // Cleared before the next pass, which sets up its own failure.
      faults.ClearFailures();
      EXPECT_EQ(BytesOf(table.Records()), before);
    }
  }
}

TEST_F(RecordIoTest, SaveZeroesTheWritersHeaderBytesAndCarriesTheRest) {
  IndexedRecordTable main(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 0});
  // Header byte i lands at file offset i + 4, behind the four leading bytes. Every byte gets its
  // own value, so a shifted copy would be noticed as well as a lost one.
  for (int i = 0; i < 44; ++i) main.MutableHeader().data()[i] = static_cast<std::uint8_t>(0xC0 + i);
  main.MarkReady();
  main.Save(dir_ / "h.vqi");
  Bytes file = ReadFileBytes(dir_ / "h.vqi");
  for (int off = 4; off < 44; ++off) {
    // File offsets 20 to 23 are zeroed by Save. The loop stops at 44 because the checksum written
    // there replaces the last four bytes set above.
    if (off >= 20 && off < 24) {
      EXPECT_EQ(file[off], 0) << off;
    } else {
      EXPECT_EQ(file[off], 0xC0 + off - 4) << off;
    }
  }

  IndexedCompanionTable shortTable(FixtureEnv(), 16, HeaderKind::kShort,
                                   TableIdentity{kFullCompanion, 25, 0});
  // The short header has eight bytes after the first four. The last four of them, at file offsets
  // 8 to 11, must come out as zero although they were filled with 0xEE.
  for (int i = 0; i < 8; ++i) shortTable.MutableHeader().data()[i] = 0xEE;
  shortTable.MarkReady();
  shortTable.AssignRecords(MakeRecords(16, 2, 0, false));
  shortTable.Save(dir_ / "h.vqr");
  file = ReadFileBytes(dir_ / "h.vqr");
  ASSERT_EQ(file.size(), 12u + 32u);
  EXPECT_EQ(ToHex(Bytes(file.begin() + 8, file.begin() + 12)), "00000000");
}

// An empty companion or list that cannot be created counts as saved, because a missing file loads
// as an empty table. A main table reports the error even when it is empty, and so does a companion
// that holds records. Code 0 here means that nothing was thrown.
TEST_F(RecordIoTest, SaveWhenTheFileCannotBeCreated) {
  const std::string missing = dir_ / "no/such/dir/f";
  CompanionTable empty(FixtureEnv(), 50, HeaderKind::kLong, 37);
  empty.MarkReady();
  EXPECT_EQ(CodeOf([&] { empty.Save(missing); }), 0);
  VariableRecordList emptyList(FixtureEnv(), RecordLayout::kA, 35);
  emptyList.MarkReady();
  EXPECT_EQ(CodeOf([&] { emptyList.Save(missing); }), 0);
  IndexedRecordTable main(FixtureEnv(), 32);
  main.MarkReady();
  EXPECT_EQ(CodeOf([&] { main.Save(missing); }), kOpenFileError);
  CompanionTable full(FixtureEnv(), 50, HeaderKind::kLong, 37);
  full.MarkReady();
  full.AssignRecords(MakeRecords(50, 1, 0, false));
  EXPECT_EQ(CodeOf([&] { full.Save(missing); }), kOpenFileError);
  IndexedRecordTable notReady(FixtureEnv(), 32);
  // The path is just as impossible here, so getting this code instead of the open error proves
  // that readiness is tested before the file is opened.
  EXPECT_EQ(CodeOf([&] { notReady.Save(missing); }), kNotInitialized);
}

// The first save leaves a header with no records, the second must leave 48 + 64 bytes. The size
// therefore tells whether the second save really took the place of the read-only file.
TEST_F(RecordIoTest, SaveReplacesAReadOnlyFile) {
  IndexedRecordTable table(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 1});
  table.MarkReady();
  table.Save(dir_ / "ro.vqi");
  chmod((dir_ / "ro.vqi").c_str(), 0444);
  table.AssignRecords(MakeRecords(32, 2, 0, false));
  table.Save(dir_ / "ro.vqi");
  EXPECT_EQ(ReadFileBytes(dir_ / "ro.vqi").size(), 48u + 64u);
}

// Loads by file size: a missing file or one under four bytes is an empty
// table; a header cut short is an open error.
TEST_F(RecordIoTest, LoadBySize) {
  for (HeaderKind header : {HeaderKind::kLong, HeaderKind::kShort}) {
    const std::uint32_t h = HeaderSizeOf(header);
    // Runs through every length up to the complete header, so both borders are hit exactly: 3
    // against 4 bytes, and one byte short of the header against all of it.
    for (std::uint32_t size = 0; size <= h; ++size) {
      SCOPED_TRACE(testing::Message() << "header " << h << " size " << size);
      Bytes file(size, 0);
      if (size > 0) file[0] = 0x11;
      // The third byte gives the number of header bytes after the first four, 8 for the short
      // header. Without it the full-size file would be refused for its form and not judged by its
      // size. Byte 1 stays 0 although the table's type is 25, and the load still succeeds.
      if (size > 2) file[2] = ExtLengthOf(header);
      WriteFileBytes(dir_ / "s.vqr", file);
      IndexedCompanionTable table(FixtureEnv(), 16, header, TableIdentity{kFullCompanion, 25, 0});
      const int code = CodeOf([&] { table.Load(dir_ / "s.vqr"); });
      if (size < 4) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(table.Ready());
      } else if (size < h) {
        EXPECT_EQ(code, kOpenFileError);
        EXPECT_FALSE(table.Ready());
      } else {
        EXPECT_EQ(code, 0);
      }
    }
  }
  // A file that does not exist must end in the same state as one that is too short: ready, with no
  // records.
  IndexedCompanionTable missing(FixtureEnv(), 16, HeaderKind::kShort, 25);
  missing.Load(dir_ / "absent");
  EXPECT_TRUE(missing.Ready());
  EXPECT_EQ(missing.Count(), 0u);
}

// Builds a layout B record whose length field may disagree with its real size, which is what the
// damaged cases need. `actual` must be at least 4 for the id; below 12 the length field is left
// out, since it would not fit.
Bytes ListRecordB(std::uint32_t id, std::uint16_t length, std::uint32_t actual) {
  Bytes r(actual, 0x33);
  EncodeFixed32(r.data(), id);
  if (actual >= 12) EncodeFixed16(r.data() + 10, length);
  return r;
}

// Chooses the class and record shape that reads a damaged file.
enum class Target { kMain32, kMain28, kCompanion50, kListB, kListD };

// `file` is the complete file with its header, and `code` is the exact error expected, so a file
// refused for another reason fails the test too.
struct DamagedCase {
  const char* name;
  Target target;
  Bytes file;
  int code;
};

TEST_F(RecordIoTest, DamagedFilesAreRefusedWithTheirCodes) {
  const Bytes table = MakeRecords(32, 64, 0, false);
  Bytes compressedTable = Compressed(table);
  Bytes shortClaim = compressedTable;
  // The claim is 2016 bytes while the blocks hold 2048. It is still a whole number of records, so
  // the record-size check passes and the expansion itself has to notice the difference.
  EncodeFixed32(shortClaim.data(), 32 * 63);  // blocks expand to more than claimed
  Bytes longClaim = compressedTable;
  // 2080 bytes are claimed, again whole records, and the blocks run out 32 bytes early.
  EncodeFixed32(longClaim.data(), 32 * 65);  // blocks expand to fewer
  Bytes flipped = compressedTable;
  // Byte 12 lies behind the length word and the first block header, four bytes each, so the damage
  // hits the packed stream and leaves both length fields intact.
  flipped[12] ^= 0xFF;
  Bytes cut = compressedTable;
  cut.resize(cut.size() - 3);
  Bytes headerOnly = Le32(32 * 64);
  // A packed full block, then a last block of random bytes stored raw.
  Bytes rawLast =
      Compressed(Concat(MakeRecords(32, 2048, 0, false), MakeRecords(32, 4, 2048, true)));
  // A block header is two u16 values: the plain size, then the packed size, where 0 means stored
  // raw. The first packed size is at 4 + 2 = 6, and the second header follows the 8 leading bytes
  // and that many packed ones.
  const std::size_t lastHeader = 8 + DecodeFixed16(rawLast.data() + 6);
  // The data is 2052 * 32 = 65664 bytes. The first block takes 65535 and leaves 129, the last
  // packable byte and 128 random ones. These two checks guard the setup: if the codec split or
  // packed the data otherwise, the case would no longer test a raw last block.
  ASSERT_EQ(rawLast.size(), lastHeader + 4 + 129);
  ASSERT_EQ(DecodeFixed16(rawLast.data() + lastHeader + 2), 0);
  // The last block still claims 129 bytes while 128 remain, so copying it without a bounds check
  // would read one byte past the file.
  rawLast.pop_back();
  // Layout D: a 32-byte record whose 24-bit length field says 65568.
  Bytes longLengthD(32, 0x33);
  // The low 16 bits are 0x0020 = 32, exactly the record's real size. A loader that read just 16
  // bits would accept this record, so the case proves that all 24 are looked at.
  EncodeFixed32(longLengthD.data() + 4, 0x00010020);

  // Each file should break one rule and pass the checks before it. Mode 2 on 28-byte records, for
  // instance, has a body of 56 bytes, two whole records, so the mode is the reason for refusal;
  // the huge length 0x0E000000 is a multiple of 32, so the missing blocks are.
  const DamagedCase cases[] = {
      {"main wrong kind", Target::kMain32, LongFile(0x12, 21, 0, table), kTypeError},
      {"short header in a long table", Target::kMain32,
       [] {
         Bytes f(48, 0);
         f[0] = 0x10;
         f[2] = 8;
         return f;
       }(),
       kTypeError},
      {"formatFlag 2", Target::kMain32,
       [&] {
         Bytes f = LongFile(0x10, 21, 0, table);
         // Offset 24 is the format flag. A main table refuses the value 2, while a companion with
         // the same byte loads, as a later test shows.
         f[24] = 2;
         return f;
       }(),
       kBadTypeOrMode},
      {"stored body not whole records", Target::kMain32, LongFile(0x10, 21, 0, Bytes(100, 1)),
       kFileSizeError},
      {"compressed length above the limit", Target::kMain32,
       LongFile(0x10, 21, 0x10, Concat(Le32(0x0F000001), Bytes(64, 0))), kFileSizeError},
      {"compressed length not whole records", Target::kMain32,
       LongFile(0x10, 21, 0x10, Concat(Le32(33), Bytes(8, 0))), kFileSizeError},
      {"compressed body shorter than its length word", Target::kMain32,
       LongFile(0x10, 21, 0x10, Bytes(2, 0)), kFileSizeError},
      {"blocks expand to more than the length", Target::kMain32,
       LongFile(0x10, 21, 0x10, shortClaim), kFileSizeError},
      {"blocks expand to fewer than the length", Target::kMain32,
       LongFile(0x10, 21, 0x10, longClaim), kFileSizeError},
      {"damaged block stream", Target::kMain32, LongFile(0x10, 21, 0x10, flipped), kFileSizeError},
      {"block sequence cut short", Target::kMain32, LongFile(0x10, 21, 0x10, cut), kFileSizeError},
      {"raw last block a byte past the file", Target::kMain32, LongFile(0x10, 21, 0x10, rawLast),
       kFileSizeError},
      {"huge length with no blocks", Target::kMain32, LongFile(0x10, 21, 0x10, Le32(0x0E000000)),
       kFileSizeError},
      {"length word only", Target::kMain32, LongFile(0x10, 21, 0x10, headerOnly), kFileSizeError},
      {"mode 2 on 28-byte records", Target::kMain28, LongFile(0x10, 35, 2, Bytes(56, 0)),
       kBadTypeOrMode},
      {"companion wrong kind", Target::kCompanion50, LongFile(0x13, 37, 0, Bytes(50, 0)),
       kTypeError},
      {"list wrong type", Target::kListB, LongFile(0x11, 42, 0, ListRecordB(1, 12, 12)),
       kTypeError},
      {"list record of 10241 bytes", Target::kListB,
       LongFile(0x11, 36, 0, ListRecordB(1, 10241, 12)), kReadFileError},
      {"layout D length above 16 bits", Target::kListD, LongFile(0x11, 47, 0, longLengthD),
       kReadFileError},
      {"list record of length 0", Target::kListB, LongFile(0x11, 36, 0, ListRecordB(1, 0, 12)),
       kZeroLengthRecord},
      {"list record running past the body", Target::kListB,
       LongFile(0x11, 36, 0, ListRecordB(1, 40, 20)), kReadFileError},
      {"list record shorter than its own fields", Target::kListB,
       LongFile(0x11, 36, 0, ListRecordB(1, 5, 12)), kReadFileError},
      {"list body ends inside a length field", Target::kListB,
       LongFile(0x11, 36, 0, Concat(ListRecordB(1, 12, 12), Bytes(5, 0))), kReadFileError},
      {"list in mode 1", Target::kListB, LongFile(0x11, 36, 1, ListRecordB(1, 12, 12)),
       kBadTypeOrMode},
      {"list compressed length word only", Target::kListB, LongFile(0x11, 36, 0x10, Le32(5000)),
       kFileSizeError},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "bad";
    WriteFileBytes(path, c.file);
    // The switch gives this the thrown code; 0 would mean that the damaged file was accepted.
    int code = 0;
    switch (c.target) {
      case Target::kMain32:
      case Target::kMain28: {
        // The table is created in mode 1 although the files use other modes, since Load goes by
        // the mode byte in the file.
        IndexedRecordTable t(FixtureEnv(), c.target == Target::kMain32 ? 32 : 28,
                             TableIdentity{kFullMain, 0, 1});
        code = CodeOf([&] { t.Load(path); });
        // A table that failed to load must not count as ready, or a later Save could write its
        // incomplete contents.
        EXPECT_FALSE(t.Ready());
        break;
      }
      case Target::kCompanion50: {
        IndexedCompanionTable t(FixtureEnv(), 50, HeaderKind::kLong,
                                TableIdentity{kFullCompanion, 37, 0});
        code = CodeOf([&] { t.Load(path); });
        break;
      }
      case Target::kListB:
      case Target::kListD: {
        const bool b = c.target == Target::kListB;
        InstalledVariableRecordList t(FixtureEnv(), b ? RecordLayout::kB : RecordLayout::kD,
                                      b ? 36 : 47);
        code = CodeOf([&] { t.Load(path); });
        break;
      }
    }
    EXPECT_EQ(code, c.code);
  }
}

// Bodies longer than the window the loaders read through one view of the
// file: they map the file anew as they go, and must give what one pass over
// the whole file gives.

// The compressed form of data stored in raw blocks (as for data that did not
// pack): the blocks, without the u32 length in front.
Bytes RawBlocks(const Bytes& data) {
  Bytes out;
  // The second condition lets the loop run once for empty data, which gives a single block header
  // of four zero bytes, the same form an empty main table writes.
  for (std::size_t done = 0; done < data.size() || done == 0;) {
    // 65535 is the largest size a u16 can hold. A full raw block therefore takes 65539 bytes with
    // its header, the step the damage test uses to find later blocks.
    const std::size_t n = std::min<std::size_t>(65535, data.size() - done);
    const Bytes header = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin() + done, data.begin() + done + n);
    done += n;
    // Without this, empty data would loop forever: `done` stays 0 and keeps the loop condition
    // true.
    if (n == 0) break;
  }
  return out;
}

// A compressed body of `first` in raw blocks followed by `second` packed by the
// codec: blocks are independent, so one sequence may hold both.
Bytes MixedBody(const Bytes& first, const Bytes& second) {
  const Bytes packed = Compressed(second);
  Bytes body = Le32(static_cast<std::uint32_t>(first.size() + second.size()));
  body = Concat(body, RawBlocks(first));
  return Concat(body, Bytes(packed.begin() + 4, packed.end()));
}

// What one call of the codec makes of a compressed body: true and the data,
// or false.
bool ExpandWhole(const Bytes& body, Bytes* out) {
  const std::uint32_t length = DecodeFixed32(body.data());
  out->assign(length, 0);
  return DecompressBlocks(out->data(), length, static_cast<std::uint32_t>(body.size() - 4),
                          body.data() + 4) == 1;
}

TEST_F(RecordIoTest, BodiesLongerThanTheReadWindowLoadAsOnePass) {
  // Random payloads do not pack: 1.28 MB in raw blocks, and a packed tail.
  const Bytes random = MakeRecords(32, 40000, 0, true);
  const Bytes packable = MakeRecords(32, 20000, 40000, false);
  // 60000 records, 1920000 bytes in all. The ids run on from 39999 to 40000 across the join, so a
  // record lost or doubled there would show.
  const Bytes table = Concat(random, packable);
  const std::vector<Bytes> list = MakeList(RecordLayout::kB, 12000, 5);
  Bytes listData;
  for (const Bytes& r : list) listData = Concat(std::move(listData), r);
  // Covers stored and compressed bodies for both tables and lists, since each must carry on
  // correctly when a record or block crosses from one view of the file to the next.
  const struct Case {
    const char* name;
    bool isList;
    std::uint8_t mode;
    Bytes body;
  } cases[] = {
      {"stored table", false, 0, table},
      {"compressed table", false, 0x10, MixedBody(random, packable)},
      {"stored list", true, 0, listData},
      {"compressed list", true, 0x10, Concat(Le32(listData.size()), RawBlocks(listData))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "big";
    WriteFileBytes(path, LongFile(c.isList ? 0x11 : 0x10, 36, c.mode, c.body));
    // No failure is armed on this platform; it serves to count the map calls of this one load.
    FaultInjectionPlatform counting;
    TestEnv env(counting);
    if (c.isList) {
      InstalledVariableRecordList in(env, RecordLayout::kB, 36);
      in.Load(path);
      // The list is compared in the container's own type, so the plain vectors are first assigned
      // to a VariableRecords of the same layout.
      EXPECT_TRUE(in.Records() == [&] {
        VariableRecords expected(RecordLayout::kB);
        expected = list;
        return expected;
      }());
    } else {
      IndexedRecordTable in(env, 32, TableIdentity{kFullMain, 0, 1});
      in.Load(path);
      EXPECT_EQ(BytesOf(in.Records()), table);
    }
    // The pages read so far were dropped along the way.
    EXPECT_GT(counting.CountOf(PlatformCall::kMapView), 3u);
  }
}

// The expected result is not written down per case: ExpandWhole decodes the same body in a single
// call, and the loader has to agree with it on success, data and failure.
TEST_F(RecordIoTest, DamageBeyondTheFirstReadWindowFailsAsInOnePass) {
  const Bytes random = MakeRecords(32, 40000, 0, true);
  const Bytes packable = MakeRecords(32, 20000, 40000, false);
  const Bytes intact = MixedBody(random, packable);
  // The packed tail begins after the length word and all raw blocks. 1280000 random bytes make 20
  // blocks, so this is 4 + 1280000 + 20 * 4 = 1280084.
  const std::size_t packedStart = 4 + RawBlocks(random).size();
  // Every case changes a fresh copy of the intact body, so damage from one case does not carry
  // over into the next.
  auto changed = [&](const std::function<void(Bytes*)>& change) {
    Bytes body = intact;
    change(&body);
    return body;
  };
  // The offsets pick single fields. 4 + 10 * 65539 is the low size byte of the eleventh raw block:
  // 65535 becomes 65280, and the next header is looked for 255 bytes early. Two bytes into the
  // thirteenth header the packed size turns from 0 to 16. The changed lengths differ by one
  // 32-byte record and so still count as whole records.
  const struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"intact", intact},
      {"packed stream damaged", changed([&](Bytes* b) { (*b)[packedStart + 40] ^= 0x5A; })},
      {"packed block header damaged", changed([&](Bytes* b) { (*b)[packedStart + 2] ^= 0x01; })},
      {"raw block in a later window shortened",
       changed([&](Bytes* b) { (*b)[4 + 10 * 65539] = 0x00; })},
      {"raw block turned packed", changed([&](Bytes* b) { (*b)[4 + 12 * 65539 + 2] = 0x10; })},
      {"sequence cut short", changed([](Bytes* b) { b->resize(b->size() - 3); })},
      {"two bytes after the last block", changed([](Bytes* b) {
         b->push_back(0);
         b->push_back(0);
       })},
      {"length a record longer", changed([&](Bytes* b) {
         EncodeFixed32(b->data(), static_cast<std::uint32_t>(random.size() + packable.size() + 32));
       })},
      {"length a record shorter", changed([&](Bytes* b) {
         EncodeFixed32(b->data(), static_cast<std::uint32_t>(random.size() + packable.size() - 32));
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes whole;
    const bool expands = ExpandWhole(c.body, &whole);
    const std::string path = dir_ / "big";
    WriteFileBytes(path, LongFile(0x10, 21, 0x10, c.body));
    IndexedRecordTable in(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 1});
    const int code = CodeOf([&] { in.Load(path); });
    // The codec knows nothing of records, so a body that expands well must also hold whole 32-byte
    // records before the loader may accept it.
    if (expands && whole.size() % 32 == 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(BytesOf(in.Records()), whole);
    } else {
      EXPECT_EQ(code, kFileSizeError);
      EXPECT_FALSE(in.Ready());
    }
  }
}

TEST_F(RecordIoTest, AFileThatCannotBeMappedAnewIsAnOpenError) {
  const std::string path = dir_ / "big";
  WriteFileBytes(path, LongFile(0x10, 21, 0, MakeRecords(32, 40000, 0, true)));
  FaultInjectionPlatform faults;
  TestEnv env(faults);
  // Every call builds a new table, so both loads start alike and make the same platform calls in
  // the same order. The position found in the first load is only valid in the second because of
  // this.
  auto load = [&] {
    IndexedRecordTable in(env, 32, TableIdentity{kFullMain, 0, 1});
    return CodeOf([&] { in.Load(path); });
  };
  // The load without faults must succeed first; it also records the calls that are searched below.
  ASSERT_EQ(load(), 0);
  std::vector<std::uint64_t> mapViews;
  for (std::size_t i = 0; i < faults.Calls().size(); ++i) {
    // Calls are counted from 1 when a failure is set, while the recorded list starts at 0, hence
    // the + 1.
    if (faults.Calls()[i].kind == PlatformCall::kMapView) mapViews.push_back(i + 1);
  }
  ASSERT_GE(mapViews.size(), 2u);
  // Starts the count again, so the position refers to the second load alone.
  faults.ResetCalls();
  // The second view is the first one made after reading has begun. The error must therefore be
  // reported even though part of the body was already read.
  faults.FailNthCall(mapViews[1]);
  EXPECT_EQ(load(), kOpenFileError);
}

// Shows where the loaders are lenient. A list accepts 0x99 as its first byte but still compares
// the type in the second; a companion ignores the format flag that makes a main table refuse the
// file. Tightening either check would reject files that load today.
TEST_F(RecordIoTest, ByteZeroIsNotCheckedInListsNorFormatFlagInCompanions) {
  WriteFileBytes(dir_ / "l", LongFile(0x99, 36, 0, ListRecordB(7, 12, 12)));
  VariableRecordList list(FixtureEnv(), RecordLayout::kB, 36);
  list.Load(dir_ / "l");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.MaxId(), 7u);

  Bytes companion = LongFile(0x11, 37, 0, Bytes(50, 0));
  companion[24] = 2;
  WriteFileBytes(dir_ / "c", companion);
  CompanionTable table(FixtureEnv(), 50, HeaderKind::kLong, TableIdentity{kFullCompanion, 37, 0});
  table.Load(dir_ / "c");
  EXPECT_EQ(table.Count(), 1u);
}

// On POSIX systems a folder can be opened for reading, so a loader cannot count on the open call
// to fail and has to reach this error itself.
TEST_F(RecordIoTest, AFolderWhereAFileShouldBeIsAnOpenError) {
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0755), 0);
  IndexedRecordTable table(FixtureEnv(), 32, TableIdentity{kFullMain, 0, 1});
  EXPECT_EQ(CodeOf([&] { table.Load(dir_ / "folder"); }), kOpenFileError);
}

// The record files of an independent implementation load to the listed
// records, and saving those records in the same mode gives the same bytes.
TEST_F(RecordIoTest, CrossCheckFiles) {
  // The vectors are read from disk at run time, and their absence fails the test instead of
  // skipping it.
  std::ifstream in(test::VectorsDir() + "/records.json");
  ASSERT_TRUE(in) << "missing cross-check vectors";
  const nlohmann::json doc = nlohmann::json::parse(in);

  // A case with a `fixed` factory is a table of fixed-size records and leaves `layout` and
  // `listType` unused. A null factory marks a list, which is built from those two.
  struct FileCase {
    const char* name;
    std::function<std::unique_ptr<FixedTable>()> fixed;
    RecordLayout layout;
    std::uint8_t listType;
  };
  const FileCase files[] = {
      {"t47_full.vqi", [] { return NewFixed(true, 32, HeaderKind::kLong, 47); }, {}, 0},
      {"t47_full.vqr", nullptr, RecordLayout::kD, 47},
      {"t35_installed.vqr", nullptr, RecordLayout::kA, 35},
      {"t25_installed.vqr", [] { return NewFixed(false, 16, HeaderKind::kShort, 25); }, {}, 0},
      {"t44_compressed.vqi", [] { return NewFixed(true, 28, HeaderKind::kLong, 44); }, {}, 0},
      {"t21_mode1.vqi", [] { return NewFixed(true, 32, HeaderKind::kLong, 21); }, {}, 0},
  };
  for (const FileCase& fc : files) {
    SCOPED_TRACE(fc.name);
    const auto& expect = doc.at(fc.name);
    const std::string source = test::VectorsDir() + "/" + fc.name;
    const Bytes original = ReadFileBytes(source);
    // The size is checked first and ends the test on a mismatch, because the identity bytes are
    // taken straight from this buffer below.
    ASSERT_EQ(original.size(), expect.at("size").get<std::size_t>());
    // The checksum is written as hexadecimal text in the JSON file, so it is parsed in base 16.
    const std::uint32_t stored =
        std::stoul(expect.at("stored_checksum").get<std::string>(), nullptr, 16);
    EXPECT_EQ(ReadStoredChecksum(FixtureEnv().platform, source), stored);
    std::vector<std::string> expected;
    for (const auto& r : expect.at("records_hex")) expected.push_back(r.get<std::string>());
    const std::string copy = dir_ / fc.name;

    if (fc.fixed) {
      auto table = fc.fixed();
      // The kind is taken from the file before loading, since a table refuses a kind other than
      // its own; type and mode keep the values the table started with.
      table->SetIdentity({original[0], table->DbType(), table->Mode()});
      table->Load(source);
      std::vector<std::string> got;
      for (std::size_t i = 0; i < table->Count(); ++i)
        got.push_back(ToHex(table->RecordAt(i), table->RecordSize()));
      EXPECT_EQ(got, expected);
      // Load leaves the table's own mode alone, so the mode of the file has to be set by hand.
      // Without it Save would use another cipher or compression and the bytes could not match.
      table->SetIdentity({original[0], original[1], original[3]});
      table->MarkReady();
      table->Save(copy);
    } else {
      VariableRecordList list(FixtureEnv(), fc.layout, fc.listType);
      list.Load(source);
      std::vector<std::string> got;
      for (const auto& r : list.Records()) got.push_back(ToHex(r));
      EXPECT_EQ(got, expected);
      // Same need as for the tables: Save follows the list's mode, so the file's mode is set after
      // loading.
      list.SetIdentity({original[0], original[1], original[3]});
      list.MarkReady();
      list.Save(copy);
    }
    // Compares the complete files, so the header bytes carried from Load to Save, the checksum
    // and, for the compressed file, the exact output of the codec must all agree. A codec that
    // packs differently would fail here even if its output expanded correctly.
    EXPECT_EQ(ToHex(ReadFileBytes(copy)), ToHex(original));
  }
}

}  // namespace
}  // namespace vq
