/*
 * Keeps a table's records back to back in one byte buffer. Lookups return pointers into it, so
 * growing or reassigning the buffer can leave them dangling. Update and Remove go through the
 * virtual Find, so a table that looks up by position also changes records by position.
 */
#include "recordstore/fixed_table.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/virus_exception.h"

namespace vq {

FixedTable::FixedTable(const UpdateEnv& env, const FixedTableShape& shape, TableIdentity identity)
    : env_(env), shape_(shape), constructed_(identity) {
  ResetToDefaults();
}

void FixedTable::ResetToDefaults() {
  records_.clear();
  SetReady(false);
  SetIdentity(constructed_);
  State().extLength = ExtLengthOf(shape_.header);
  State().rest.Clear();
}

void FixedTable::Reset() {
  // The reset puts back the constructed identity, so the current kind is saved across it.
  const std::uint8_t keptKind = Kind();
  ResetToDefaults();
  State().kind = keptKind;
}

void FixedTable::AppendRecord(const std::uint8_t* record) {
  try {
    records_.insert(records_.end(), record, record + shape_.recordSize);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

void FixedTable::AssignRecords(RecordBuffer bytes) { records_ = std::move(bytes); }

void FixedTable::AssignRecords(const std::vector<std::uint8_t>& bytes) {
  records_.assign(bytes.begin(), bytes.end());
}

// With duplicate ids the first record wins.
std::uint8_t* FixedTable::ScanForId(std::uint32_t id) {
  const std::size_t n = Count();
  for (std::size_t i = 0; i < n; ++i) {
    if (IdOf(RecordAt(i)) == id) return RecordAt(i);
  }
  return nullptr;
}

RecordTable::RecordTable(const UpdateEnv& env, std::uint32_t recordSize, TableIdentity identity)
    : FixedTable(env, FixedTableShape{recordSize, HeaderKind::kLong, true}, identity) {}

std::uint8_t* RecordTable::Find(std::uint32_t id) { return ScanForId(id); }

void RecordTable::Add(const std::uint8_t* record) {
  if (!Ready()) Raise(kArgumentError);
  AppendRecord(record);
}

std::uint8_t* RecordTable::Update(const std::uint8_t* record) {
  std::uint8_t* stored = Find(IdOf(record));
  if (stored == nullptr) Raise(kRecordNotFound);
  // memmove allows record to be the stored one itself.
  std::memmove(stored, record, RecordSize());
  return stored;
}

void RecordTable::Remove(std::uint32_t id) {
  std::uint8_t* stored = Find(id);
  if (stored == nullptr) return;
  std::memset(stored, 0, RecordSize());
  // The id goes back in after the wipe so a scan still finds the blanked record.
  EncodeFixed32(stored, id);
  stored[4] = 0x64;
}

std::uint8_t* IndexedRecordTable::Find(std::uint32_t id) {
  // Unsigned subtraction checks both bounds at once: with base 1000, id 1002 gives position 2 and
  // id 999 wraps to 4294967295.
  const std::uint32_t position = id - baseId_;
  if (position >= Count()) return nullptr;
  return RecordAt(position);
}

CompanionTable::CompanionTable(const UpdateEnv& env, std::uint32_t recordSize, HeaderKind header,
                               TableIdentity identity)
    : FixedTable(env, FixedTableShape{recordSize, header, false}, identity) {}

std::uint8_t* CompanionTable::Get(std::uint32_t key) {
  std::uint8_t* found = ScanForId(key);
  if (found == nullptr) Raise(kRecordNotFound);
  return found;
}

std::uint8_t* IndexedCompanionTable::Get(std::uint32_t key) {
  // The stored id is not compared: with 5 records, key 3 returns the fourth, and key 70 is scanned
  // for.
  if (Count() > 0 && key < Count()) return RecordAt(key);
  return CompanionTable::Get(key);
}

}  // namespace vq
