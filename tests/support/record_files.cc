/*
 * Makes predictable records and writes or reads them through the record store's own tables, using
 * the shared FixtureEnv(). Fixed-size records pass through a main or companion table,
 * variable-length ones through a list. The last helpers skip the tables and assemble raw bytes, so
 * that a test can shape a body the store would not write itself.
 */
#include "support/record_files.h"

#include <algorithm>

#include "recordstore/fixed_table.h"
#include "storage/block_codec.h"
#include "storage/coding.h"
#include "support/test_env.h"

namespace vq::test {

// `size` must be at least 4, as the id fills the first four bytes. Payload bytes wrap at 256: id
// 2, salt 1 gives 62 + 28 + 13 = 103 at j = 4. Ids 256 apart share a payload and differ only in
// the id word.
Bytes FixedRecord(std::uint32_t size, std::uint32_t id, std::uint32_t salt) {
  Bytes r(size);
  EncodeFixed32(r.data(), id);
  for (std::uint32_t j = 4; j < size; ++j)
    r[j] = static_cast<std::uint8_t>((id * 31 + j * 7 + salt * 13) & 0xFF);
  return r;
}

Bytes FixedRecords(std::uint32_t size, std::uint32_t first, std::uint32_t count,
                   std::uint32_t salt) {
  Bytes out;
  // The product is widened first so that it cannot wrap at 32 bits.
  out.reserve(static_cast<std::size_t>(size) * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes r = FixedRecord(size, first + i, salt);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes ListRecord(RecordLayout layout, std::uint32_t id, std::uint32_t length, std::uint32_t salt) {
  const LayoutFields& f = FieldsOf(layout);
  // The record must be long enough for the layout's own fields, so the result can be longer than
  // asked.
  if (length < f.minimumLength) length = f.minimumLength;
  Bytes r(length);
  // The pattern goes in first because the id and the length are then written over parts of it; the
  // other order would destroy them.
  for (std::uint32_t j = 0; j < length; ++j)
    r[j] = static_cast<std::uint8_t>((id * 17 + j * 5 + salt * 11) & 0xFF);
  EncodeFixed32(r.data() + f.idOffset, id);
  SetVariableRecordLength(layout, r.data(), length);
  return r;
}

// The kind selects the table class. `idMark` and `splitState` take effect only for main files,
// `header` only for the others; a stored checksum is passed on for both.
void WriteFixedFile(const std::string& path, const FixedFile& shape, const Bytes& records) {
  if (IsPackageMainFile(shape.kind)) {
    RecordTable table(FixtureEnv(), shape.recordSize, {shape.kind, shape.dbType, shape.mode});
    table.MarkReady();
    table.MutableHeader().SetIdMark(shape.idMark);
    table.MutableHeader().SetSplitState(shape.splitState);
    table.AssignRecords(records);
    // The table is dropped next: its records may be enciphered where they lie.
    table.Save(path, /*encodeInPlace=*/true, 0, FixedTable::kToEnd, shape.storedChecksum);
  } else {
    CompanionTable table(FixtureEnv(), shape.recordSize, shape.header,
                         {shape.kind, shape.dbType, shape.mode});
    table.MarkReady();
    table.AssignRecords(records);
    table.Save(path, /*encodeInPlace=*/true, 0, FixedTable::kToEnd, shape.storedChecksum);
  }
}

// Records go in as they stand, so each must already carry its id and length, as those from
// ListRecord do.
void WriteListFile(const std::string& path, std::uint8_t kind, std::uint8_t dbType,
                   std::uint8_t mode, RecordLayout layout, const std::vector<Bytes>& records) {
  VariableRecordList list(FixtureEnv(), layout, {kind, dbType, mode});
  list.MarkReady();
  list.MutableRecords() = records;
  list.Save(path);
}

Bytes ReadFixedRecords(const std::string& path, std::uint8_t kind, std::uint32_t recordSize,
                       HeaderKind header) {
  // A companion table serves whatever kind is asked for; database type and mode are passed as 0.
  CompanionTable table(FixtureEnv(), recordSize, header, {kind, 0, 0});
  table.Load(path);
  // The records are copied out because the table dies on return.
  return BytesOf(table.Records());
}

std::vector<Bytes> ReadListRecords(const std::string& path, std::uint8_t dbType,
                                   RecordLayout layout) {
  VariableRecordList list(FixtureEnv(), layout, dbType);
  list.Load(path);
  return list.Records();
}

// Header bytes after the fourth stay zero and the body is neither enciphered nor checksummed here.
Bytes LongFile(std::uint8_t kind, std::uint8_t type, std::uint8_t mode, const Bytes& body) {
  // Sized once: GCC 12 misreads an insert at the end as overrunning the header.
  Bytes f(kLongHeaderSize + body.size(), 0);
  f[0] = kind;
  f[1] = type;
  f[2] = kLongExtLength;
  f[3] = mode;
  std::copy(body.begin(), body.end(), f.begin() + kLongHeaderSize);
  return f;
}

Bytes Compressed(const Bytes& data) {
  // The buffer is sized for the worst case plus the length word, then cut to what was used: 100
  // bytes packed into 20 give 24, starting with the word 100.
  Bytes out(CompressBound(static_cast<std::uint32_t>(data.size())) + 4, 0);
  const std::uint32_t n =
      CompressBlocks(data.data(), static_cast<std::uint32_t>(data.size()), out.data() + 4);
  EncodeFixed32(out.data(), static_cast<std::uint32_t>(data.size()));
  out.resize(n + 4);
  return out;
}

Bytes Le32(std::uint32_t v) {
  Bytes b(4);
  EncodeFixed32(b.data(), v);
  return b;
}

// `a` is a copy, so the caller's vector stays unchanged and the same vector may be passed twice.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vq::test
