// The built-in table of the signature database types the product knows.
#ifndef VQ_ENTRY_DATABASE_TYPES_H_
#define VQ_ENTRY_DATABASE_TYPES_H_

#include <cstddef>
#include <cstdint>

namespace vq {

// One row of the table. The files of a database are name + ".vqi" and
// name + ".vqr"; the modes are the cipher modes of their records.
struct DatabaseDescriptor {
  std::uint8_t typeId;
  std::uint8_t vqiMode;
  std::uint8_t vqrMode;
  std::uint8_t reserved0;  // 0 in every row
  char name[32];
  std::uint32_t reserved1;  // 1 in every row
  std::uint32_t idBase1;    // no effect on the update
  std::uint32_t idBase2;    // no effect on the update
  char displayName[32];
};

inline constexpr std::size_t kDatabaseTypeCount = 28;
extern const DatabaseDescriptor kDatabaseTypes[kDatabaseTypeCount];

// The types the update run creates an updater for, in creation order.
inline constexpr std::size_t kUpdaterTypeCount = 15;
inline constexpr std::uint8_t kUpdaterTypeIds[kUpdaterTypeCount] = {
    21, 35, 36, 37, 25, 38, 39, 42, 43, 44, 45, 26, 27, 46, 47};

// Sets *out to the first row with the type id and returns 0; without such a
// row sets *out to null and returns 117 (record not found). A null out is a
// caller error and yields 124 (argument null).
int FindDescriptor(std::uint8_t typeId, const DatabaseDescriptor** out);

}  // namespace vq

#endif  // VQ_ENTRY_DATABASE_TYPES_H_
