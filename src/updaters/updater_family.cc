/*
 * Maps a database type id to the updater object that handles it. A constant table holds one row
 * per type; creation looks the row up by id, lets its variant pick one of three updater classes,
 * and hands that row to the new object. An id without a row yields null rather than an error.
 */
#include "updaters/updater_family.h"

#include "updaters/split_updater.h"
#include "updaters/table_updater.h"

namespace vq {

namespace {

constexpr HeaderKind kLong = HeaderKind::kLong;
constexpr HeaderKind kShort = HeaderKind::kShort;
// Equals a real layout, the one types 35 and 27 use, so a row's layout means something only once
// its variant is known to be kList.
constexpr RecordLayout kNoLayout = RecordLayout::kA;  // unused by fixed companions

// In the order the run creates them.
constexpr UpdaterFamilyRow kMembers[] = {
    {"Type21Updater", 21, 32, IncrementalVariant::kSplit, 24, kShort, kLong, kNoLayout},
    {"Type35Updater", 35, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kA},
    {"Type36Updater", 36, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kB},
    {"Type37Updater", 37, 32, IncrementalVariant::kFixed, 50, kLong, kLong, kNoLayout},
    {"Type25Updater", 25, 32, IncrementalVariant::kFixed, 16, kShort, kLong, kNoLayout},
    {"Type38Updater", 38, 32, IncrementalVariant::kFixed, 76, kLong, kLong, kNoLayout},
    {"Type39Updater", 39, 32, IncrementalVariant::kFixed, 56, kLong, kLong, kNoLayout},
    {"Type42Updater", 42, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kB},
    {"Type43Updater", 43, 32, IncrementalVariant::kFixed, 16, kLong, kLong, kNoLayout},
    {"Type44Updater", 44, 28, IncrementalVariant::kFixed, 50, kLong, kLong, kNoLayout},
    {"Type45Updater", 45, 32, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kC},
    {"Type26Updater", 26, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kB},
    {"Type27Updater", 27, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kA},
    {"Type46Updater", 46, 28, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kB},
    {"Type47Updater", 47, 32, IncrementalVariant::kList, 0, kLong, kLong, RecordLayout::kD},
};

}  // namespace

std::span<const UpdaterFamilyRow> UpdaterFamily() { return kMembers; }

// Scans linearly because rows stand in creation order, not by id (21, 35, 36, 37, 25, ...); a
// binary search would miss some. The returned pointer stays valid for the whole program.
const UpdaterFamilyRow* FindFamilyRow(std::uint8_t typeId) {
  for (const UpdaterFamilyRow& row : kMembers) {
    if (row.typeId == typeId) return &row;
  }
  return nullptr;
}

std::unique_ptr<DatabaseUpdater> CreateUpdater(std::uint8_t typeId) {
  const UpdaterFamilyRow* row = FindFamilyRow(typeId);
  if (row == nullptr) return nullptr;
  // The variant decides, not the main record size: 44 has 28-byte records yet is fixed, 45 has
  // 32-byte ones yet is a list.
  switch (row->variant) {
    case IncrementalVariant::kSplit:
      return std::make_unique<SplitUpdater>(*row);
    case IncrementalVariant::kFixed:
      return std::make_unique<FixedUpdater>(*row);
    case IncrementalVariant::kList:
      return std::make_unique<ListUpdater>(*row);
  }
  return nullptr;
}

}  // namespace vq
