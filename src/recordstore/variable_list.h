// Companion tables of variable-length records (layouts A to D). Each record
// states its own length; the layout says where the id and the length lie.
#ifndef VQ_RECORDSTORE_VARIABLE_LIST_H_
#define VQ_RECORDSTORE_VARIABLE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "recordstore/record_header.h"

namespace vq {

enum class RecordLayout : std::uint8_t { kA, kB, kC, kD };

inline constexpr std::uint32_t kMaxVariableRecordLength = 10240;

struct LayoutFields {
  std::uint32_t idOffset;
  std::uint32_t lengthOffset;
  // Bytes a record needs to hold its own id and length fields.
  std::uint32_t minimumLength;
};

const LayoutFields& FieldsOf(RecordLayout layout);
// Length and id of a record of the layout; the record holds at least
// minimumLength bytes.
std::uint32_t VariableRecordLength(RecordLayout layout, const std::uint8_t* record);
std::uint32_t VariableRecordId(RecordLayout layout, const std::uint8_t* record);

class VariableRecordList {
 public:
  VariableRecordList(RecordLayout layout, std::uint8_t databaseType);
  virtual ~VariableRecordList() = default;
  VariableRecordList(const VariableRecordList&) = delete;
  VariableRecordList& operator=(const VariableRecordList&) = delete;

  void Load();
  void Save();
  // Appends a copy of exactly the record's own length: 123 for null, 125
  // when not ready.
  void Append(const std::uint8_t* record);
  void Clear() { records.clear(); }
  std::string FileName() const { return fileName; }
  std::size_t Count() const { return records.size(); }
  RecordLayout Layout() const { return layout_; }
  std::uint32_t IdOf(const std::vector<std::uint8_t>& record) const {
    return VariableRecordId(layout_, record.data());
  }
  void SetFileName(const std::string& name) {
    fileName = name;
    ready = true;
  }
  std::uint32_t StoredChecksum() const { return headerRest.Get32(kLongChecksumOffset); }

  std::vector<std::vector<std::uint8_t>> records;  // each exactly its length
  std::string fileName;
  bool ready = false;
  std::uint32_t maxId = 0xFFFFFFFF;
  std::uint8_t kind = kIncrementalCompanion;
  std::uint8_t dbType;
  std::uint8_t extLength = kLongExtLength;
  std::uint8_t mode = 3;
  HeaderRest headerRest;

 private:
  RecordLayout layout_;
};

// The installed table's list; behaves as its base.
class InstalledVariableRecordList : public VariableRecordList {
 public:
  using VariableRecordList::VariableRecordList;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_VARIABLE_LIST_H_
