// In-memory images of record files of fixed-size records: the main tables
// (`RecordTable`, `IndexedRecordTable`) and the companion tables
// (`CompanionTable`, `IndexedCompanionTable`). One generic class per family,
// shaped by a row of values (record size, header, defaults); the named
// members are in record_sets.h.
#ifndef VQ_RECORDSTORE_FIXED_TABLE_H_
#define VQ_RECORDSTORE_FIXED_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recordstore/record_header.h"
#include "storage/update_env.h"

namespace vq {

// What distinguishes one fixed-size table from another.
struct FixedTableShape {
  std::uint32_t recordSize;
  HeaderKind header;
  // Main tables check formatFlag, zero header bytes 20-23, compress an empty
  // body and always fail when the file cannot be created.
  bool mainTable;
  std::uint8_t defaultKind;
  std::uint8_t defaultDbType;
  std::uint8_t defaultMode;
};

class FixedTable {
 public:
  static constexpr std::size_t kToEnd = static_cast<std::size_t>(-1);

  // Reads and writes its file through env.
  FixedTable(const UpdateEnv& env, const FixedTableShape& shape);
  virtual ~FixedTable() = default;
  FixedTable(const FixedTable&) = delete;
  FixedTable& operator=(const FixedTable&) = delete;

  // Fills the set from `fileName`. A missing file, or one of fewer than 4
  // bytes, is an empty table; `mode` and the identity fields stay the set's own.
  void Load();
  // Writes records [first, last) to `fileName` in the set's own mode, but
  // stored rather than compressed when compression does not pay; returns the
  // mode written and leaves the set's own. With encodeInPlace the records are
  // enciphered where they lie and stay so. With storedChecksum the header
  // carries that value in place of the body's checksum (a split table's
  // summary carries the combined one of its parts).
  std::uint8_t Save(bool encodeInPlace = false, std::size_t first = 0, std::size_t last = kToEnd,
                    std::optional<std::uint32_t> storedChecksum = std::nullopt);

  std::string FileName() const { return fileName; }
  std::size_t Count() const { return records.size() / shape_.recordSize; }
  std::uint32_t RecordSize() const { return shape_.recordSize; }
  const FixedTableShape& Shape() const { return shape_; }
  std::uint8_t* RecordAt(std::size_t i) { return records.data() + i * shape_.recordSize; }
  const std::uint8_t* RecordAt(std::size_t i) const {
    return records.data() + i * shape_.recordSize;
  }
  static std::uint32_t IdOf(const std::uint8_t* record) { return DecodeFixed32(record); }
  // Appends a copy without the ready check (the owners' "append a copy").
  void AppendRecord(const std::uint8_t* record);
  // Removes every record and gives the memory back.
  void ClearRecords() { std::vector<std::uint8_t>().swap(records); }
  // Back to the defaults of a newly made set without a name; `kind` stays.
  void Reset();
  // Gives the set a file name and marks it ready, as the owners do.
  void SetFileName(const std::string& name) {
    fileName = name;
    ready = true;
  }

  std::uint32_t StoredChecksum() const;
  void SetStoredChecksum(std::uint32_t value);

  // Fields the owning updater reads and writes directly.
  std::vector<std::uint8_t> records;  // Count() records of RecordSize() bytes
  std::string fileName;
  bool ready = false;
  std::uint8_t kind;
  std::uint8_t dbType;
  std::uint8_t extLength;
  std::uint8_t mode;
  HeaderRest headerRest;

 protected:
  const UpdateEnv& Env() const { return env_; }
  void ResetToDefaults();
  std::uint8_t* ScanForId(std::uint32_t id);

 private:
  UpdateEnv env_;
  FixedTableShape shape_;
};

// Main table of 32- or 28-byte records. Finds records by scanning.
class RecordTable : public FixedTable {
 public:
  RecordTable(const UpdateEnv& env, std::uint32_t recordSize, const std::string& fileName = "");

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

// Installed main table: the record at position i has id baseId + i.
class IndexedRecordTable : public RecordTable {
 public:
  IndexedRecordTable(const UpdateEnv& env, std::uint32_t recordSize)
      : RecordTable(env, recordSize) {}
  // Null outside the records, as every table's Find.
  std::uint8_t* Find(std::uint32_t id) override;
  std::uint32_t baseId = 0;
};

// Companion table of fixed-size records. Finds records by scanning.
class CompanionTable : public FixedTable {
 public:
  CompanionTable(const UpdateEnv& env, std::uint32_t recordSize, HeaderKind header,
                 std::uint8_t databaseType);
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
