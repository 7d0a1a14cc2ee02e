#include "recordstore/variable_list.h"

#include <new>

#include "common/virus_exception.h"

namespace vq {

namespace {
// Layout D keeps its length in bits 0-23 of the u32 at offset 4.
constexpr LayoutFields kLayouts[] = {
    {4, 8, 10},  // A: id at 4, u16 length at 8
    {0, 10, 12}, // B: id at 0, u16 length at 10
    {0, 4, 6},   // C: id at 0, u16 length at 4
    {0, 4, 8},   // D: id at 0, 24-bit length at 4
};
}  // namespace

const LayoutFields& FieldsOf(RecordLayout layout) {
  return kLayouts[static_cast<int>(layout)];
}

std::uint32_t VariableRecordLength(RecordLayout layout, const std::uint8_t* record) {
  const LayoutFields& f = FieldsOf(layout);
  if (layout == RecordLayout::kD) return DecodeFixed32(record + f.lengthOffset) & 0x00FFFFFF;
  return DecodeFixed16(record + f.lengthOffset);
}

std::uint32_t VariableRecordId(RecordLayout layout, const std::uint8_t* record) {
  return DecodeFixed32(record + FieldsOf(layout).idOffset);
}

VariableRecordList::VariableRecordList(RecordLayout layout, std::uint8_t databaseType)
    : dbType(databaseType), layout_(layout) {}

void VariableRecordList::Append(const std::uint8_t* record) {
  if (record == nullptr) Raise(kArgumentError);
  if (!ready) Raise(kNotInitialized);
  const std::uint32_t length = VariableRecordLength(layout_, record);
  try {
    records.emplace_back(record, record + length);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

}  // namespace vq
