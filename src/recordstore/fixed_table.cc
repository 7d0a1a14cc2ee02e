#include "recordstore/fixed_table.h"

#include <cstring>
#include <new>

#include "common/virus_exception.h"

namespace vq {

FixedTable::FixedTable(const UpdateEnv& env, const FixedTableShape& shape)
    : env_(env), shape_(shape) {
  ResetToDefaults();
}

void FixedTable::ResetToDefaults() {
  records.clear();
  fileName.clear();
  ready = false;
  kind = shape_.defaultKind;
  dbType = shape_.defaultDbType;
  extLength = ExtLengthOf(shape_.header);
  mode = shape_.defaultMode;
  headerRest.Clear();
}

void FixedTable::Reset() {
  const std::uint8_t keptKind = kind;
  ResetToDefaults();
  kind = keptKind;
}

void FixedTable::AppendRecord(const std::uint8_t* record) {
  try {
    records.insert(records.end(), record, record + shape_.recordSize);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

std::uint32_t FixedTable::StoredChecksum() const {
  return headerRest.Get32(ChecksumOffsetOf(shape_.header));
}

void FixedTable::SetStoredChecksum(std::uint32_t value) {
  headerRest.Set32(ChecksumOffsetOf(shape_.header), value);
}

std::uint8_t* FixedTable::ScanForId(std::uint32_t id) {
  const std::size_t n = Count();
  for (std::size_t i = 0; i < n; ++i) {
    if (IdOf(RecordAt(i)) == id) return RecordAt(i);
  }
  return nullptr;
}

RecordTable::RecordTable(const UpdateEnv& env, std::uint32_t recordSize, const std::string& name)
    : FixedTable(env,
                 FixedTableShape{recordSize, HeaderKind::kLong, true, kIncrementalMain, 0, 1}) {
  if (!name.empty()) SetFileName(name);
}

std::uint8_t* RecordTable::Find(std::uint32_t id) { return ScanForId(id); }

void RecordTable::Add(const std::uint8_t* record) {
  if (!ready) Raise(kArgumentError);
  AppendRecord(record);
}

std::uint8_t* RecordTable::Update(const std::uint8_t* record) {
  std::uint8_t* stored = Find(IdOf(record));
  if (stored == nullptr) Raise(kRecordNotFound);
  std::memmove(stored, record, RecordSize());
  return stored;
}

void RecordTable::Remove(std::uint32_t id) {
  std::uint8_t* stored = Find(id);
  if (stored == nullptr) return;
  std::memset(stored, 0, RecordSize());
  EncodeFixed32(stored, id);
  stored[4] = 0x64;
}

std::uint8_t* IndexedRecordTable::Find(std::uint32_t id) {
  const std::uint32_t position = id - baseId;
  if (position >= Count()) return nullptr;
  return RecordAt(position);
}

CompanionTable::CompanionTable(const UpdateEnv& env, std::uint32_t recordSize, HeaderKind header,
                               std::uint8_t databaseType)
    : FixedTable(
          env, FixedTableShape{recordSize, header, false, kIncrementalCompanion, databaseType, 0}) {
}

std::uint8_t* CompanionTable::Get(std::uint32_t key) {
  std::uint8_t* found = ScanForId(key);
  if (found == nullptr) Raise(kRecordNotFound);
  return found;
}

std::uint8_t* IndexedCompanionTable::Get(std::uint32_t key) {
  if (Count() > 0 && key < Count()) return RecordAt(key);
  return CompanionTable::Get(key);
}

}  // namespace vq
