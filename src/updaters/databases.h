// The signature database types the product knows, in one table: the files and
// cipher modes of every type, and for the fifteen the update run keeps an
// updater for, how that updater stores its records. Adding a database type
// touches one row.
#ifndef VQ_UPDATERS_DATABASES_H_
#define VQ_UPDATERS_DATABASES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recordstore/record_header.h"
#include "recordstore/variable_list.h"
#include "updaters/database_updater.h"

namespace vq {

// How the updater of a type merges an incremental package; kNone for a type
// the run keeps no updater for.
enum class IncrementalVariant : std::uint8_t { kNone, kFixed, kList, kSplit };

// One database type. Its files are stem + ".vqi" (main table) and
// stem + ".vqr" (companion table); the modes are the cipher modes of their
// records. The record fields matter only where variant is not kNone.
struct DatabaseDescriptor {
  std::uint8_t typeId;
  const char* stem;
  const char* displayName;
  std::uint8_t vqiMode;
  std::uint8_t vqrMode;
  IncrementalVariant variant = IncrementalVariant::kNone;
  std::uint32_t mainRecordSize = 0;  // 32 or 28
  // Fixed-size companions (fixed and split variants).
  std::uint32_t companionRecordSize = 0;
  HeaderKind installedCompanionHeader = HeaderKind::kLong;  // installed tables, full packages
  HeaderKind packageCompanionHeader = HeaderKind::kLong;    // incremental packages
  // Variable-length companions (list variant).
  RecordLayout layout = RecordLayout::kA;

  constexpr bool HasUpdater() const { return variant != IncrementalVariant::kNone; }
  constexpr bool IsList() const { return variant == IncrementalVariant::kList; }
  constexpr bool IsSplit() const { return variant == IncrementalVariant::kSplit; }
  std::string MainName() const { return MainTableName(stem); }
  std::string CompanionName() const { return CompanionTableName(stem); }
  // The files an update checks against the package stamp file and whose
  // checksums it records: the main and companion tables.
  std::vector<std::string> CheckedFileNames() const;
  // The checked files and the split database's extra table, which a stamp
  // file may also list but no package carries and no update checks.
  std::vector<std::string> CheckedFileNamesAndExtraTable() const;
};

inline constexpr std::size_t kDatabaseCount = 28;
inline constexpr std::size_t kUpdatedDatabaseCount = 15;

// Every known type; the ones with an updater come first.
std::span<const DatabaseDescriptor, kDatabaseCount> AllDatabases();
// The types with an updater, in the order the run creates them.
std::span<const DatabaseDescriptor, kUpdatedDatabaseCount> UpdatedDatabases();
// Their type ids in ascending order: the order of every per-database step.
std::array<std::uint8_t, kUpdatedDatabaseCount> UpdatedTypesAscending();
// Their rows in that order.
std::span<const DatabaseDescriptor, kUpdatedDatabaseCount> UpdatedDatabasesAscending();

// The row of a type; null for an unknown type.
const DatabaseDescriptor* FindDatabase(std::uint8_t typeId);
// One name for a database wherever the library or vqtool names one:
// "vq100028 CRC (type 25)"; "(type N)" for a type the product does not know.
std::string DatabaseLabel(std::uint8_t typeId);
// The name within the label, "CRC"; empty for a type the product does not know.
std::string DatabaseName(std::uint8_t typeId);
// Sets *out to the row of the type and returns 0; for an unknown type sets
// *out to null and returns 117 (record not found). A null out is a caller
// error and yields 124 (argument null).
int FindDescriptor(std::uint8_t typeId, const DatabaseDescriptor** out);

// A new updater of the type's row, for the database in databaseDir (which
// ends with a separator); null for a type without an updater.
std::unique_ptr<DatabaseUpdater> MakeUpdater(const UpdateEnv& env, std::uint8_t typeId,
                                             const std::string& databaseDir);

// The name of the extra table of the split database, and the size of its
// records.
inline constexpr char kExtraTableName[] = "vq100003.vqr";
inline constexpr std::uint32_t kExtraTableRecordSize = 28;

}  // namespace vq

#endif  // VQ_UPDATERS_DATABASES_H_
