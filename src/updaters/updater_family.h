// The fifteen database updaters, as values: one row per member says its
// record sizes, its companion table and the variant of incremental merge it
// uses. Adding a database type touches one row.
#ifndef VQ_UPDATERS_UPDATER_FAMILY_H_
#define VQ_UPDATERS_UPDATER_FAMILY_H_

#include <cstdint>
#include <memory>
#include <span>

#include "recordstore/record_header.h"
#include "recordstore/variable_list.h"
#include "updaters/database_updater.h"

namespace vq {

enum class IncrementalVariant : std::uint8_t { kFixed, kList, kSplit };

struct UpdaterFamilyRow {
  const char* className;
  std::uint8_t typeId;
  std::uint32_t mainRecordSize;  // 32 or 28
  IncrementalVariant variant;
  // Fixed-size companions (fixed and split variants).
  std::uint32_t companionRecordSize;
  HeaderKind installedCompanionHeader;  // installed tables and full packages
  HeaderKind packageCompanionHeader;    // incremental packages
  // Variable-length companions (list variant).
  RecordLayout layout;
};

// The members in the order the run creates them.
std::span<const UpdaterFamilyRow> UpdaterFamily();
const UpdaterFamilyRow* FindFamilyRow(std::uint8_t typeId);
// A new updater of the member for the type; null for a type without one.
std::unique_ptr<DatabaseUpdater> CreateUpdater(std::uint8_t typeId);

// The name of the extra table of type 21.
inline constexpr char kExtraTableName[] = "vq100003.vqr";

}  // namespace vq

#endif  // VQ_UPDATERS_UPDATER_FAMILY_H_
