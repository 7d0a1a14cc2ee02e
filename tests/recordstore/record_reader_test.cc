// The chunked reader against Load: the same records for every family, cipher
// mode, stored or compressed body and chunk size, the same records of the
// cross-check files, and the same error code for every damaged file.
#include "recordstore/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "recordstore/fixed_table.h"
#include "recordstore/variable_list.h"
#include "storage/block_codec.h"
#include "storage/coding.h"
#include "support/raised_code.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::BytesOf;
using test::CodeOf;
using test::Compressed;
using test::Concat;
using test::Le32;
using test::LongFile;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Bytes the reader must leave alone on either side of the caller's buffer.
constexpr std::size_t kGuard = 64;
// The whole buffer starts with this value, so a write that strays into either guard shows up as a
// byte that differs from it.
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kWholeFile = 1000000;  // records per chunk: more than any file here

// What a table or list makes of a file: its records back to back, their
// number, and the code Load raised (0 for none).
struct Outcome {
  // From the chunked reader this may hold the records delivered before a failure; from Load it
  // stays empty when Load raises. The bytes therefore count only when both codes are 0.
  Bytes bytes;
  std::size_t records = 0;
  int code = 0;
};

// Reads the file chunk by chunk through a buffer of `capacity` bytes with
// guards around it, which must stay untouched.
template <class Set>
Outcome ReadChunked(const Set& set, const std::string& path, std::size_t perChunk,
                    std::size_t capacity) {
  // The set tells the reader the shape and identity to expect. The file's records do not go into
  // the set; they are collected here from the chunks.
  Outcome out;
  RecordFileReader reader(test::FixtureEnv(), set);
  // With a capacity of 32 the buffer has 160 bytes: 64 of guard, the caller's 32 at offsets 64 to
  // 95, and 64 of guard again.
  Bytes buffer(capacity + 2 * kGuard, kGuardByte);
  // Open and the Read loop share one CodeOf, because damage may show when the file is opened or
  // only at a later chunk. Either way the code ends up in the same field.
  out.code = CodeOf([&] {
    reader.Open(path);
    for (;;) {
      const RecordFileReader::Chunk chunk = reader.Read(buffer.data() + kGuard, capacity, perChunk);
      EXPECT_LE(chunk.records, perChunk);
      EXPECT_LE(chunk.bytes, capacity);
      // A chunk of no records is how the reader reports the end. A perChunk of 0 would look the
      // same, so callers pass at least 1.
      if (chunk.records == 0) break;
      out.records += chunk.records;
      // The chunk must be copied out before the next Read, which writes to the same place in the
      // buffer.
      out.bytes.insert(out.bytes.end(), buffer.begin() + kGuard,
                       buffer.begin() + kGuard + static_cast<std::ptrdiff_t>(chunk.bytes));
    }
  });
  // Checked after CodeOf has returned, so the guards are also verified for files on which the
  // reader raised an error part of the way through.
  const bool guardsIntact = std::all_of(buffer.begin(), buffer.begin() + kGuard,
                                        [](std::uint8_t b) { return b == kGuardByte; }) &&
                            std::all_of(buffer.end() - kGuard, buffer.end(),
                                        [](std::uint8_t b) { return b == kGuardByte; });
  EXPECT_TRUE(guardsIntact) << "the reader wrote outside the caller's buffer";
  return out;
}

// Takes the records only when Load succeeds; what a table holds after a failed Load plays no part
// in the comparison.
Outcome LoadFixed(FixedTable& table, const std::string& path) {
  Outcome out;
  out.code = CodeOf([&] { table.Load(path); });
  if (out.code == 0) {
    out.bytes = BytesOf(table.Records());
    out.records = table.Count();
  }
  return out;
}

Outcome LoadList(VariableRecordList& list, const std::string& path) {
  Outcome out;
  out.code = CodeOf([&] { list.Load(path); });
  if (out.code == 0) {
    // A list hands out its records one by one. Joining them in list order gives the same form as
    // the chunks that ReadChunked puts end to end.
    for (const RecordBytes r : list.Records())
      out.bytes.insert(out.bytes.end(), r.begin(), r.end());
    out.records = list.Count();
  }
  return out;
}

// The reader must fail exactly as Load does; where Load succeeds, it must
// give the same records.
void ExpectSameAsLoad(const Outcome& load, const Outcome& read) {
  // The codes are compared even when both are errors: failing is not enough, the reader must fail
  // with the same code. Records that the reader delivered before its error are not held against
  // it.
  EXPECT_EQ(read.code, load.code);
  if (load.code == 0 && read.code == 0) {
    // The number is checked beside the bytes because the same bytes of a list could be split into
    // a different number of records.
    EXPECT_EQ(read.records, load.records);
    EXPECT_TRUE(read.bytes == load.bytes) << "the records differ";
  }
}

// A table or list shape, and the set that loads its files.
struct Family {
  const char* name;
  // Decides which of the other fields count: recordSize and header for tables, layout for lists.
  // The fields of the other sort are placeholders that the helpers below do not read.
  bool isList;
  std::uint32_t recordSize;  // fixed-size tables
  HeaderKind header;
  // Selects both the kind byte in the file header and the table class. Lists have false here and
  // so are saved with the companion kind.
  bool main;
  RecordLayout layout;  // lists
  // Goes into the identity that a file is checked against: list B expects type 36, and a file of
  // type 42 is refused with kTypeError.
  std::uint8_t type;
};

// The order matters. Tests below pick entries by index: 0 and 1 are the main tables, 5 the 50-byte
// companion, 9 list B and 11 list D. Add new families at the end, or adjust those indexes.
const Family kFamilies[] = {
    {"main 32", false, 32, HeaderKind::kLong, true, {}, 21},
    {"main 28", false, 28, HeaderKind::kLong, true, {}, 35},
    {"companion 24 short", false, 24, HeaderKind::kShort, false, {}, 21},
    {"companion 28 short", false, 28, HeaderKind::kShort, false, {}, 21},
    {"companion 16 long", false, 16, HeaderKind::kLong, false, {}, 43},
    {"companion 50 long", false, 50, HeaderKind::kLong, false, {}, 37},
    {"companion 56 long", false, 56, HeaderKind::kLong, false, {}, 39},
    {"companion 76 long", false, 76, HeaderKind::kLong, false, {}, 38},
    {"list A", true, 0, HeaderKind::kLong, false, RecordLayout::kA, 35},
    {"list B", true, 0, HeaderKind::kLong, false, RecordLayout::kB, 36},
    {"list C", true, 0, HeaderKind::kLong, false, RecordLayout::kC, 45},
    {"list D", true, 0, HeaderKind::kLong, false, RecordLayout::kD, 47},
};

std::uint8_t KindOf(const Family& f) { return f.main ? kFullMain : kFullCompanion; }

// The identity starts with mode 0, and SaveFile replaces it when a file needs another mode. Only
// the companion class takes a header kind; for main tables the field in Family has no effect.
std::unique_ptr<FixedTable> NewTable(const Family& f) {
  const TableIdentity identity{KindOf(f), f.type, 0};
  if (f.main)
    return std::make_unique<IndexedRecordTable>(test::FixtureEnv(), f.recordSize, identity);
  return std::make_unique<IndexedCompanionTable>(test::FixtureEnv(), f.recordSize, f.header,
                                                 identity);
}

std::unique_ptr<VariableRecordList> NewList(const Family& f) {
  return std::make_unique<VariableRecordList>(test::FixtureEnv(), f.layout,
                                              TableIdentity{KindOf(f), f.type, 0});
}

// Records of the family: counting ids, words that compress, and, for lists,
// lengths from the smallest the layout allows to a few hundred bytes.
std::vector<Bytes> MakeRecords(const Family& f, std::uint32_t count, std::uint32_t seed) {
  // A fixed seed gives the same record lengths on each run, so a failure can be repeated.
  // Fixed-size families draw nothing from the generator.
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  // The text has 24 characters, so the index modulo 24 below does not reach the terminating NUL.
  static const char kWords[] = "TROJAN-WORM-PACKED-HEUR-";
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t minimum = f.isList ? FieldsOf(f.layout).minimumLength : f.recordSize;
    // A list record is 0 to 299 bytes longer than the minimum of its layout, which leaves room for
    // its id and length fields in even the shortest one.
    const std::uint32_t n = f.isList ? minimum + rng() % 300 : f.recordSize;
    Bytes r(n);
    // Each record starts one letter further into the text: record 0 with T, record 1 with R.
    // Neighbours differ, yet the data repeats enough to compress.
    for (std::uint32_t j = 0; j < n; ++j) r[j] = static_cast<std::uint8_t>(kWords[(j + i) % 24]);
    if (f.isList) {
      const LayoutFields& fields = FieldsOf(f.layout);
      // The fields are written over the text afterwards. Ids count up from 1000, so they ascend
      // without duplicates.
      EncodeFixed32(r.data() + fields.idOffset, 1000 + i);
      if (f.layout == RecordLayout::kD) {
        // Layout D keeps its length in a 32-bit word whose top byte is not part of the length. A
        // record of 40 bytes gets 0x5A000028 and must still load as 40 bytes, so a reader that
        // forgets to mask the byte fails here.
        EncodeFixed32(r.data() + fields.lengthOffset, n | 0x5A000000u);
      } else {
        EncodeFixed16(r.data() + fields.lengthOffset, static_cast<std::uint16_t>(n));
      }
    } else {
      EncodeFixed32(r.data(), 1000 + i);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Saves the records in `mode` through the family's own Save.
void SaveFile(const Family& f, std::uint8_t mode, const std::vector<Bytes>& records,
              const std::string& path) {
  if (f.isList) {
    auto list = NewList(f);
    // Replaces the mode 0 given by NewList. The mode carries both the cipher and the compression
    // of the file to be written, so it has to be set before Save.
    list->SetIdentity({KindOf(f), f.type, mode});
    list->MarkReady();
    list->MutableRecords() = records;
    list->Save(path);
    return;
  }
  auto table = NewTable(f);
  table->SetIdentity({KindOf(f), f.type, mode});
  table->MarkReady();
  Bytes all;
  // A table takes its records as one run of bytes, which must be a whole number of records;
  // MakeRecords ensures that by giving each one exactly recordSize bytes.
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  table->AssignRecords(all);
  table->Save(path);
}

// A new table or list for each call, so nothing from an earlier file can leak into the outcome.
Outcome LoadWith(const Family& f, const std::string& path) {
  if (f.isList) {
    auto list = NewList(f);
    return LoadList(*list, path);
  }
  auto table = NewTable(f);
  return LoadFixed(*table, path);
}

// A capacity of 0 asks for a buffer large enough that perChunk is normally what ends a chunk. Any
// other value is used as given, so that a test can make the buffer the limit.
Outcome ReadWith(const Family& f, const std::string& path, std::size_t perChunk,
                 std::size_t capacity = 0) {
  if (f.isList) {
    auto list = NewList(f);
    // Allows 400 bytes a record and one record of the largest length on top, so a single record
    // fits even when perChunk is 1. Counting at most 10000 records keeps kWholeFile from asking
    // for 400 MB; it gets about 4 MB.
    const std::size_t room =
        std::min<std::size_t>(perChunk, 10000) * 400 + kMaxVariableRecordLength;
    return ReadChunked(*list, path, perChunk, capacity != 0 ? capacity : room);
  }
  auto table = NewTable(f);
  // With kWholeFile this is room for 10000 records, still more than the 6000 of the largest table
  // saved here, so such a file comes back in one chunk.
  const std::size_t room = std::min<std::size_t>(perChunk, 10000) * f.recordSize;
  return ReadChunked(*table, path, perChunk, capacity != 0 ? capacity : room);
}

// Tells which ciphers a family can be saved in. Lists take no record cipher, and for tables the
// record size decides: mode 2, for one, is refused on 28-byte records.
bool ModeFits(const Family& f, std::uint8_t cipher) {
  if (f.isList) return !IsRecordCipher(static_cast<CipherMode>(cipher));
  return CipherFitsRecordSize(static_cast<CipherMode>(cipher), f.recordSize);
}

class RecordReaderTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so file names may repeat between tests without
  // clashing.
  TempDir dir_;
};

// Counts that give an empty body, one record, a body inside one block and
// one over several blocks and read windows; chunks of one record, of a
// prime number of records, and larger than the file.
TEST_F(RecordReaderTest, ChunksConcatenateToLoadsRecordsInEveryModeStoredAndCompressed) {
  for (const Family& f : kFamilies) {
    for (std::uint8_t cipher = 0; cipher <= 5; ++cipher) {
      if (!ModeFits(f, cipher)) continue;
      for (const bool compressed : {false, true}) {
        for (const std::uint32_t count : {0u, 1u, 300u, 6000u}) {
          SCOPED_TRACE(testing::Message() << f.name << " cipher " << int(cipher) << " compressed "
                                          << compressed << " count " << count);
          // One path serves all combinations. That works because the reader inside ReadChunked is
          // destroyed before the next SaveFile, and Windows will not rewrite a file that is still
          // mapped.
          const std::string path = dir_ / "t.vq";
          const std::uint8_t mode = compressed ? WithCompression(cipher) : cipher;
          SaveFile(f, mode, MakeRecords(f, count, cipher + count), path);
          const Outcome load = LoadWith(f, path);
          // The load has to succeed with the full count before anything is compared.
          // ExpectSameAsLoad would accept two equal failures, and the test would then prove
          // nothing about the records.
          ASSERT_EQ(load.code, 0);
          ASSERT_EQ(load.records, count);
          for (const std::size_t perChunk : {std::size_t{1}, std::size_t{7}, kWholeFile}) {
            SCOPED_TRACE(testing::Message() << "records per chunk " << perChunk);
            ExpectSameAsLoad(load, ReadWith(f, path, perChunk));
          }
        }
      }
    }
  }
}

// A list chunk ends where the next record would not fit the buffer, and
// the buffer may be as small as the largest record.
TEST_F(RecordReaderTest, ListChunksStopAtTheCallersCapacity) {
  const Family& f = kFamilies[9];  // list B
  std::vector<Bytes> records = MakeRecords(f, 200, 3);
  // One record of the largest length allowed, with its own size in the length field. Its id 5000
  // lies outside the 1000 to 1199 of the others.
  Bytes big(kMaxVariableRecordLength, 'x');
  EncodeFixed32(big.data(), 5000);
  EncodeFixed16(big.data() + FieldsOf(f.layout).lengthOffset,
                static_cast<std::uint16_t>(big.size()));
  // Placed in the middle, so the buffer already holds smaller records when its turn comes. At the
  // smaller capacity it must wait for the next chunk, which it then fills alone.
  records.insert(records.begin() + 100, big);
  const std::string path = dir_ / "l.vqr";
  for (const std::uint8_t mode : {std::uint8_t{0}, WithCompression(4)}) {
    SCOPED_TRACE(int(mode));
    SaveFile(f, mode, records, path);
    const Outcome load = LoadWith(f, path);
    ASSERT_EQ(load.code, 0);
    // perChunk is kWholeFile here, which leaves the capacity as the only thing that can end a
    // chunk before the end of the list.
    for (const std::size_t capacity : {std::size_t{kMaxVariableRecordLength}, std::size_t{12345}}) {
      ExpectSameAsLoad(load, ReadWith(f, path, kWholeFile, capacity));
    }
  }
}

TEST_F(RecordReaderTest, HeaderAndLengthAreThoseLoadKeeps) {
  const Family& f = kFamilies[0];
  const std::string path = dir_ / "h.vqi";
  SaveFile(f, WithCompression(1), MakeRecords(f, 500, 9), path);
  auto table = NewTable(f);
  table->Load(path);
  // Unlike in ReadWith, the set has already loaded the same file, so what the reader reports can
  // be compared with what the table kept.
  RecordFileReader reader(test::FixtureEnv(), *table);
  reader.Open(path);
  ASSERT_TRUE(reader.HasHeader());
  const Bytes file = ReadFileBytes(path);
  // The expected values come from the raw file: the kind is byte 0, the mode byte 3, and the rest
  // of the header runs from byte 4 to kLongHeaderSize.
  EXPECT_EQ(reader.FileHeader().mode, file[3]);
  EXPECT_EQ(reader.FileHeader().kind, file[0]);
  EXPECT_TRUE(std::equal(file.begin() + 4, file.begin() + kLongHeaderSize,
                         reader.FileHeader().rest.data()));
  EXPECT_EQ(reader.FileHeader().StoredChecksum(), table->StoredChecksum());
  // This is the length after expansion, 500 records of 32 bytes or 16000, and not the size of the
  // compressed body on disk.
  EXPECT_EQ(reader.DecodedLength(), table->Records().size());

  // A missing file and one of fewer than four bytes hold no records.
  // Each in a file of its own: Windows will not rewrite a file the reader
  // still maps.
  int k = 0;
  for (const Bytes& tiny : {Bytes{}, Bytes{0x10, 0, 44}}) {
    const std::string tinyPath = dir_ / ("tiny" + std::to_string(k++) + ".vqi");
    WriteFileBytes(tinyPath, tiny);
    // The same reader is opened again, so HasHeader must go back from true to false rather than
    // keep the header of the previous file.
    reader.Open(tinyPath);
    EXPECT_FALSE(reader.HasHeader());
  }
  reader.Open(dir_ / "absent");
  EXPECT_FALSE(reader.HasHeader());
  std::uint8_t out[32];
  // Reading without a header is allowed and gives the usual end mark, a chunk of no records,
  // instead of an error.
  EXPECT_EQ(reader.Read(out, sizeof out, 1).records, 0u);
}

// The cross-check files of an independent implementation.
TEST_F(RecordReaderTest, CrossCheckFilesReadAsLoadReadsThem) {
  // The families are written out because these files pair shapes with other types than kFamilies
  // does, such as type 47 on 32-byte main records, or a 16-byte companion with a short header.
  const struct {
    const char* name;
    Family family;
  } files[] = {
      {"t47_full.vqi", {"main 32", false, 32, HeaderKind::kLong, true, {}, 47}},
      {"t47_full.vqr", {"list D", true, 0, HeaderKind::kLong, false, RecordLayout::kD, 47}},
      {"t35_installed.vqr", {"list A", true, 0, HeaderKind::kLong, false, RecordLayout::kA, 35}},
      {"t25_installed.vqr", {"companion 16", false, 16, HeaderKind::kShort, false, {}, 25}},
      {"t44_compressed.vqi", {"main 28", false, 28, HeaderKind::kLong, true, {}, 44}},
      {"t21_mode1.vqi", {"main 32", false, 32, HeaderKind::kLong, true, {}, 21}},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = test::VectorsDir() + "/" + file.name;
    const Outcome load = LoadWith(file.family, path);
    ASSERT_EQ(load.code, 0);
    // An empty file would make the comparison below pass without testing a single record.
    ASSERT_GT(load.records, 0u);
    for (const std::size_t perChunk : {std::size_t{1}, std::size_t{3}, kWholeFile}) {
      ExpectSameAsLoad(load, ReadWith(file.family, path, perChunk));
    }
  }
}

Bytes Joined(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& r : records) all = Concat(std::move(all), r);
  return all;
}

// Builds a list B record whose claimed length and real size can disagree: RecordB(1, 40, 20) says
// 40 but occupies 20 bytes. The id needs `actual` to be at least 4.
Bytes RecordB(std::uint32_t id, std::uint16_t length, std::uint32_t actual) {
  Bytes r(actual, 0x33);
  EncodeFixed32(r.data(), id);
  // The length field takes bytes 10 and 11, so it is written only if the record reaches that far.
  if (actual >= 12) EncodeFixed16(r.data() + 10, length);
  return r;
}

// Files Load refuses, among them those where Load's order decides the code:
// it expands the whole body before it looks at the cipher mode of a list or
// at any record, which a reader meets a chunk at a time.
TEST_F(RecordReaderTest, DamagedFilesRaiseTheCodesLoadRaises) {
  const Family& main32 = kFamilies[0];
  const Family& main28 = kFamilies[1];
  const Family& companion50 = kFamilies[5];
  const Family& listB = kFamilies[9];
  const Family& listD = kFamilies[11];

  const Bytes table = Joined(MakeRecords(main32, 6000, 1));  // several blocks
  const Bytes packed = Compressed(table);
  Bytes cut = packed;
  // Takes the last three bytes away, which leaves the final block incomplete while the length word
  // in front still claims the whole table.
  cut.resize(cut.size() - 3);
  Bytes claimsMore = packed;
  // The first four bytes of a compressed body give its expanded length. The table has 192000
  // bytes; this claims 192032 and the next one 191968. Both are whole numbers of records, so the
  // file gets past the record-size check and fails only when the blocks are expanded.
  EncodeFixed32(claimsMore.data(), static_cast<std::uint32_t>(table.size() + 32));
  Bytes claimsLess = packed;
  EncodeFixed32(claimsLess.data(), static_cast<std::uint32_t>(table.size() - 32));
  // Blocks begin with a four-byte header. Four zero bytes form a complete empty block, which Load
  // accepts; two zero bytes are half a header, which it refuses.
  const Bytes trailingEmptyBlock = Concat(packed, Bytes{0, 0, 0, 0});
  const Bytes trailingHalfHeader = Concat(packed, Bytes{0, 0});

  const Bytes list = Joined(MakeRecords(listB, 3000, 2));
  const Bytes listPacked = Compressed(list);
  Bytes listCut = listPacked;
  listCut.resize(listCut.size() - 3);
  // A record of length 0 first, and a block sequence that breaks later.
  const Bytes zeroFirst = Concat(RecordB(1, 0, 12), list);
  Bytes zeroFirstBrokenLater = Compressed(zeroFirst);
  // The zero-length record comes first and the broken block last. Load expands everything first
  // and so reports the block, and the reader must give that code too, although it reaches the
  // record earlier.
  zeroFirstBrokenLater.resize(zeroFirstBrokenLater.size() - 5);
  Bytes longLengthD(32, 0x33);
  // The length is 65568, whose low 16 bits are 32, exactly the size of this record. Code that kept
  // only 16 bits would take the record as good.
  EncodeFixed32(longLengthD.data() + 4, 0x00010020);

  const struct Case {
    const char* name;
    const Family& family;
    Bytes file;
    // The code Load must raise. A 0 marks files that look odd but load: an empty block after the
    // last, and a list whose kind is wrong while its type is right.
    int code;
  } cases[] = {
      {"main wrong kind", main32, LongFile(kIncrementalMain, 21, 0, table), kTypeError},
      {"short header in a long table", main32,
       [] {
         Bytes f(kLongHeaderSize, 0);
         f[0] = kFullMain;
         // The extension length in byte 2 is that of a short header, although the file is as long
         // as a long one; a table with long headers must refuse it.
         f[2] = kShortExtLength;
         return f;
       }(),
       kTypeError},
      {"formatFlag 2", main32,
       [&] {
         Bytes f = LongFile(kFullMain, 21, 0, table);
         f[kFormatFlagOffset] = 2;
         return f;
       }(),
       kBadTypeOrMode},
      {"header cut short", main32, Bytes{kFullMain, 21, kLongExtLength, 0, 0, 0}, kOpenFileError},
      {"stored body not whole records", main32, LongFile(kFullMain, 21, 0, Bytes(100, 1)),
       kFileSizeError},
      {"compressed length above the limit", main32,
       LongFile(kFullMain, 21, 0x10, Concat(Le32(0x0F000001), Bytes(64, 0))), kFileSizeError},
      {"compressed length not whole records", main32,
       LongFile(kFullMain, 21, 0x10, Concat(Le32(33), Bytes(8, 0))), kFileSizeError},
      {"compressed body shorter than its length word", main32,
       LongFile(kFullMain, 21, 0x10, Bytes(2, 0)), kFileSizeError},
      {"huge length with no blocks", main32, LongFile(kFullMain, 21, 0x10, Le32(0x0E000000)),
       kFileSizeError},
      {"blocks expand to fewer than claimed", main32, LongFile(kFullMain, 21, 0x10, claimsMore),
       kFileSizeError},
      {"blocks expand to more than claimed", main32, LongFile(kFullMain, 21, 0x10, claimsLess),
       kFileSizeError},
      {"block sequence cut short", main32, LongFile(kFullMain, 21, 0x14, cut), kFileSizeError},
      {"an empty block after the last", main32, LongFile(kFullMain, 21, 0x10, trailingEmptyBlock),
       0},
      {"half a block header after the last", main32,
       LongFile(kFullMain, 21, 0x10, trailingHalfHeader), kFileSizeError},
      {"mode 2 on 28-byte records", main28, LongFile(kFullMain, 35, 2, Bytes(56, 0)),
       kBadTypeOrMode},
      {"companion wrong kind", companion50, LongFile(kIncrementalCompanion, 37, 0, Bytes(50, 0)),
       kTypeError},
      {"list wrong type", listB, LongFile(kFullCompanion, 42, 0, RecordB(1, 12, 12)), kTypeError},
      {"list wrong kind but its type", listB, LongFile(0x55, 36, 0, RecordB(1, 12, 12)), 0},
      {"list record of 10241 bytes", listB, LongFile(kFullCompanion, 36, 0, RecordB(1, 10241, 12)),
       kReadFileError},
      {"layout D length above 16 bits", listD, LongFile(kFullCompanion, 47, 0, longLengthD),
       kReadFileError},
      {"list record of length 0 after many", listB,
       LongFile(kFullCompanion, 36, 0, Concat(list, RecordB(1, 0, 12))), kZeroLengthRecord},
      {"list record running past the body", listB,
       LongFile(kFullCompanion, 36, 0, Concat(list, RecordB(1, 40, 20))), kReadFileError},
      {"list record shorter than its own fields", listB,
       LongFile(kFullCompanion, 36, 0, RecordB(1, 5, 12)), kReadFileError},
      {"list body ends inside a length field", listB,
       LongFile(kFullCompanion, 36, 0, Concat(list, Bytes(5, 0))), kReadFileError},
      {"list in mode 1", listB, LongFile(kFullCompanion, 36, 1, list), kBadTypeOrMode},
      {"list in mode 2, compressed", listB, LongFile(kFullCompanion, 36, 0x12, listPacked),
       kBadTypeOrMode},
      {"list in mode 1, compressed and cut short", listB,
       LongFile(kFullCompanion, 36, 0x11, listCut), kFileSizeError},
      {"list compressed length word only", listB, LongFile(kFullCompanion, 36, 0x10, Le32(5000)),
       kFileSizeError},
      {"list cut short, compressed", listB, LongFile(kFullCompanion, 36, 0x13, listCut),
       kFileSizeError},
      {"list record of length 0 first, blocks cut later", listB,
       LongFile(kFullCompanion, 36, 0x10, zeroFirstBrokenLater), kFileSizeError},
      {"list record of length 0 first, sound blocks", listB,
       LongFile(kFullCompanion, 36, 0x10, Compressed(zeroFirst)), kZeroLengthRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "bad";
    WriteFileBytes(path, c.file);
    const Outcome load = LoadWith(c.family, path);
    // Pins Load itself to the listed code. Without this, Load and the reader could drift together
    // to another code and still agree.
    EXPECT_EQ(load.code, c.code);
    for (const std::size_t perChunk : {std::size_t{1}, std::size_t{13}, kWholeFile}) {
      SCOPED_TRACE(testing::Message() << "records per chunk " << perChunk);
      ExpectSameAsLoad(load, ReadWith(c.family, path, perChunk));
    }
  }
}

// Sound files of every family, cut at many lengths and with bytes changed
// at many places: whatever Load makes of each, the reader makes the same.
TEST_F(RecordReaderTest, CutAndChangedFilesFailOrReadAsLoadDoes) {
  // The seed fixes the cuts, the changed bytes and the chunk sizes, so a failing file turns up
  // again on the next run.
  std::mt19937 rng(36);
  const std::string source = dir_ / "sound";
  const std::string path = dir_ / "damaged";
  for (const Family& f : kFamilies) {
    // In the compressed modes 0x10 is added to the cipher: 0x13 is cipher 3 with a compressed
    // body, 0x03 the same cipher with a stored one. ModeFits looks at the cipher part alone.
    for (const std::uint8_t mode : {std::uint8_t{0x10}, std::uint8_t{0x13}, std::uint8_t{0x14},
                                    std::uint8_t{0x03}, std::uint8_t{0x01}}) {
      if (!ModeFits(f, CipherModeOf(mode))) continue;
      SCOPED_TRACE(testing::Message() << f.name << " mode " << int(mode));
      SaveFile(f, mode, MakeRecords(f, 200, mode), source);
      const Bytes sound = ReadFileBytes(source);
      std::vector<Bytes> damaged;
      // Begins with an empty file and moves on by 1 to 151 bytes at a time. The full length is
      // left out, so each of these files is really cut.
      for (std::size_t cutAt = 0; cutAt < sound.size(); cutAt += 1 + rng() % 151) {
        damaged.emplace_back(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(cutAt));
      }
      for (int i = 0; i < 40; ++i) {
        Bytes changed = sound;
        // The XOR value lies between 1 and 255, never 0, so the chosen byte is certain to change.
        // It may hit the header, the length word or the body.
        changed[rng() % changed.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        damaged.push_back(std::move(changed));
      }
      for (const Bytes& file : damaged) {
        WriteFileBytes(path, file);
        const Outcome load = LoadWith(f, path);
        ExpectSameAsLoad(load, ReadWith(f, path, 1 + rng() % 50));
        // Ends the test at the first mismatch; the scoped trace then names the family and mode at
        // fault instead of being buried under hundreds of later failures.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace vq
