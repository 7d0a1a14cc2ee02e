// In-memory images of record files of fixed-size records: the main tables
// (`RecordTable`, `IndexedRecordTable`) and the companion tables
// (`CompanionTable`, `IndexedCompanionTable`). One generic class,
// `FixedTable`, shaped by a `FixedTableShape` (record size, header, main or
// companion); the four named classes below add how each family finds its
// records.
#ifndef VQ_RECORDSTORE_FIXED_TABLE_H_
#define VQ_RECORDSTORE_FIXED_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recordstore/record_buffer.h"
#include "recordstore/record_header.h"
#include "recordstore/record_set_state.h"
#include "recordstore/update_env.h"

namespace vq {

class PendingReplacements;

// What distinguishes one fixed-size table from another.
struct FixedTableShape {
  std::uint32_t recordSize;
  HeaderKind header;
  // Main tables check formatFlag, zero header bytes 20-23, compress an empty
  // body and always fail when the file cannot be created.
  bool mainTable;
};

class FixedTable : public RecordSetState {
 public:
  static constexpr std::size_t kToEnd = static_cast<std::size_t>(-1);

  // Reads and writes its file through env; written files carry `identity`.
  FixedTable(const UpdateEnv& env, const FixedTableShape& shape, TableIdentity identity);
  virtual ~FixedTable() = default;
  FixedTable(const FixedTable&) = delete;
  FixedTable& operator=(const FixedTable&) = delete;

  // Fills the set from the file at `path`. A missing file, or one of fewer
  // than 4 bytes, is an empty table; the mode and the identity stay the set's
  // own. Raises 126 when the file's kind or header length is not the set's.
  void Load(const std::string& path);
  // Writes records [first, last) to the file at `path` in the set's own mode, but
  // stored rather than compressed when compression does not pay; returns the
  // mode written and leaves the set's own. With encodeInPlace the records are
  // enciphered where they lie and stay so. With storedChecksum the header
  // carries that value in place of the body's checksum (a split table's
  // summary carries the combined one of its parts).
  // With `pending` the file is written but its flush and rename are left to
  // it. Raises 125 when the set is not ready.
  std::uint8_t Save(const std::string& path, bool encodeInPlace = false, std::size_t first = 0,
                    std::size_t last = kToEnd,
                    std::optional<std::uint32_t> storedChecksum = std::nullopt,
                    PendingReplacements* pending = nullptr);

  HeaderRest& MutableHeader() { return State().rest; }

  std::size_t Count() const { return records_.size() / shape_.recordSize; }
  std::uint32_t RecordSize() const { return shape_.recordSize; }
  const FixedTableShape& Shape() const { return shape_; }
  // Count() records of RecordSize() bytes, back to back.
  std::span<const std::uint8_t> Records() const { return records_; }
  // Bytes of memory held for records, used or not.
  std::size_t ReservedBytes() const { return records_.capacity(); }
  std::uint8_t* RecordAt(std::size_t i) { return records_.data() + i * shape_.recordSize; }
  const std::uint8_t* RecordAt(std::size_t i) const {
    return records_.data() + i * shape_.recordSize;
  }
  static std::uint32_t IdOf(const std::uint8_t* record) { return DecodeFixed32(record); }
  // Appends a copy without the ready check (the owners' "append a copy").
  void AppendRecord(const std::uint8_t* record);
  // Takes `bytes` as the records.
  // REQUIRES: bytes.size() is a multiple of RecordSize().
  void AssignRecords(RecordBuffer bytes);
  void AssignRecords(const std::vector<std::uint8_t>& bytes);
  // Makes room for `count` records in all; raises std::bad_alloc.
  void ReserveRecords(std::size_t count) { records_.reserve(count * shape_.recordSize); }
  // Keeps the first `count` records.
  // REQUIRES: count <= Count().
  void TruncateRecords(std::size_t count) { records_.resize(count * shape_.recordSize); }
  // Removes every record and gives the memory back.
  void ClearRecords() { RecordBuffer().swap(records_); }
  // Back to the set as constructed, not ready; the kind stays.
  void Reset();

 protected:
  const UpdateEnv& Env() const { return env_; }
  void ResetToDefaults();
  std::uint8_t* ScanForId(std::uint32_t id);

 private:
  // Load and Save without naming the file in the errors they raise.
  void LoadFile(const std::string& path);
  std::uint8_t SaveFile(const std::string& path, bool encodeInPlace, std::size_t first,
                        std::size_t last, std::optional<std::uint32_t> storedChecksum,
                        PendingReplacements* pending);

  UpdateEnv env_;
  FixedTableShape shape_;
  TableIdentity constructed_;
  RecordBuffer records_;
};

// Main table of 32- or 28-byte records. Finds records by scanning.
class RecordTable : public FixedTable {
 public:
  // A package's main table of this type: kind 0x12, mode 1.
  static constexpr TableIdentity PackageIdentity(std::uint8_t type = 0) {
    return {kIncrementalMain, type, 1};
  }

  RecordTable(const UpdateEnv& env, std::uint32_t recordSize)
      : RecordTable(env, recordSize, PackageIdentity()) {}
  RecordTable(const UpdateEnv& env, std::uint32_t recordSize, TableIdentity identity);

  // The stored record with this id, or null: the one contract of every main
  // table. Callers that need the record raise 117 themselves.
  virtual std::uint8_t* Find(std::uint32_t id);
  // Appends a copy; 123 when the set is not ready.
  virtual void Add(const std::uint8_t* record);
  // Copies the record over the stored one of the same id; 117 when none.
  virtual std::uint8_t* Update(const std::uint8_t* record);
  // Blanks the record of this id to the removed form (id, 'd', zeros).
  virtual void Remove(std::uint32_t id);
};

// Installed main table: the record at position i has id BaseId() + i.
class IndexedRecordTable : public RecordTable {
 public:
  using RecordTable::RecordTable;
  // Null outside the records, as every table's Find.
  std::uint8_t* Find(std::uint32_t id) override;
  std::uint32_t BaseId() const { return baseId_; }
  void SetBaseId(std::uint32_t id) { baseId_ = id; }

 private:
  std::uint32_t baseId_ = 0;
};

// Companion table of fixed-size records. Finds records by scanning.
class CompanionTable : public FixedTable {
 public:
  // Kind 0x13 and mode 0: a package's companion table.
  CompanionTable(const UpdateEnv& env, std::uint32_t recordSize, HeaderKind header,
                 std::uint8_t databaseType)
      : CompanionTable(env, recordSize, header, {kIncrementalCompanion, databaseType, 0}) {}
  CompanionTable(const UpdateEnv& env, std::uint32_t recordSize, HeaderKind header,
                 TableIdentity identity);
  // Never null: 117 when no record matches.
  virtual std::uint8_t* Get(std::uint32_t key);
};

// Installed companion table: a key below the count is a position.
class IndexedCompanionTable : public CompanionTable {
 public:
  using CompanionTable::CompanionTable;
  std::uint8_t* Get(std::uint32_t key) override;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_FIXED_TABLE_H_
