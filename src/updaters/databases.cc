/*
 * Keeps the table of database types and answers lookups on it by type id, in table order and in
 * ascending id order. kDatabases is the single source: the sorted rows and the id list are
 * computed from it at compile time, and names, labels and updaters come from the row that
 * FindDatabase returns. The tables are constants with static storage, so the spans and row
 * pointers handed out stay valid for the whole run, and no call has to come before another.
 */
#include "updaters/databases.h"

#include <algorithm>
#include <string>

#include "common/virus_exception.h"
#include "updaters/split_updater.h"
#include "updaters/table_updater.h"

namespace vq {

namespace {

constexpr IncrementalVariant kFixed = IncrementalVariant::kFixed;
constexpr IncrementalVariant kList = IncrementalVariant::kList;
constexpr IncrementalVariant kSplit = IncrementalVariant::kSplit;
constexpr HeaderKind kLong = HeaderKind::kLong;
constexpr HeaderKind kShort = HeaderKind::kShort;
constexpr RecordLayout kA = RecordLayout::kA;  // also the unused layout of fixed companions
constexpr RecordLayout kB = RecordLayout::kB;
constexpr RecordLayout kC = RecordLayout::kC;
constexpr RecordLayout kD = RecordLayout::kD;

// Type id, stem, display name, modes, then the updater's variant, main and
// companion record sizes, companion headers (installed, package) and layout.
constexpr DatabaseDescriptor kDatabases[kDatabaseCount] = {
    // The updated types, in the order the run creates their updaters.
    {21, "vq100006", "TROJAN (06)", 1, 0, kSplit, 32, 24, kShort, kLong, kA},
    {35, "vq100026", "CLEAN (26)", 3, 3, kList, 28, 0, kLong, kLong, kA},
    {36, "vq100027", "BLURRY (27)", 3, 3, kList, 28, 0, kLong, kLong, kB},
    {37, "vq100029", "FLOAT TROJ (29)", 1, 0, kFixed, 32, 50, kLong, kLong, kA},
    {25, "vq100028", "CRC (28)", 1, 0, kFixed, 32, 16, kShort, kLong, kA},
    {38, "vq100030", "PHOTO (30)", 1, 3, kFixed, 32, 76, kLong, kLong, kA},
    {39, "vq100031", "MACRO (31)", 1, 3, kFixed, 32, 56, kLong, kLong, kA},
    {42, "vq100034", "SHELL (34)", 3, 3, kList, 28, 0, kLong, kLong, kB},
    {43, "vq100035", "EXCEPT (35)", 1, 0, kFixed, 32, 16, kLong, kLong, kA},
    {44, "vq100036", "DB36 (36)", 3, 3, kFixed, 28, 50, kLong, kLong, kA},
    {45, "vq100037", "SCRIPT (37)", 3, 3, kList, 32, 0, kLong, kLong, kC},
    {26, "vq100038", "DOS (38)", 3, 3, kList, 28, 0, kLong, kLong, kB},
    {27, "vq100039", "DOS CLEAN (39)", 3, 3, kList, 28, 0, kLong, kLong, kA},
    {46, "vq100046", "FAST VIR (46)", 3, 3, kList, 28, 0, kLong, kLong, kB},
    {47, "vq100047", "STATIC PE (47)", 2, 4, kList, 32, 0, kLong, kLong, kD},
    // Types without an updater: packages for them are skipped, but their
    // names are still looked up.
    {20, "vq100005", "TROJAN (05)", 1, 0},
    {16, "vq100010", "NET-COMM (10)", 1, 2},
    {17, "vq100011", "NET-HTTP (11)", 1, 2},
    {18, "vq100012", "NET-SMB (12)", 1, 2},
    {19, "vq100013", "NET-UNKN (13)", 1, 2},
    {22, "vq100021", "COMM SHELL (21)", 1, 2},
    {23, "vq100022", "HTTP SHELL (22)", 1, 2},
    {24, "vq100023", "SMB SHELL (23)", 1, 2},
    {33, "vq100024", "REGISTER (24)", 0, 0},
    {34, "vq100025", "FLOAT (25)", 3, 0},
    {40, "vq100032", "UN TROJAN (32)", 1, 3},
    {41, "vq100033", "MEMORY (33)", 3, 0},
    {28, "vq100040", "MEMORY VIR (40)", 3, 0},
};

// True when the first kUpdatedDatabaseCount rows have an updater and the rows after them have
// none. A row that stops after its two modes gets variant kNone by default, so it belongs in the
// second group.
constexpr bool UpdatedRowsComeFirst() {
  for (std::size_t i = 0; i < kDatabaseCount; ++i) {
    if (kDatabases[i].HasUpdater() != (i < kUpdatedDatabaseCount)) return false;
  }
  return true;
}
// The slices below take the first 15 rows without looking at their variant. A row put in the wrong
// group, or a count not adjusted with the table, stops the build here.
static_assert(UpdatedRowsComeFirst());

// A sorted copy, because kDatabases itself must keep the creation order: that begins 21, 35, 36,
// while this one begins 21, 25, 26. The rows here are separate objects from those FindDatabase
// returns, so compare type ids and not row addresses.
constexpr std::array<DatabaseDescriptor, kUpdatedDatabaseCount> kRowsAscending = [] {
  std::array<DatabaseDescriptor, kUpdatedDatabaseCount> rows{};
  std::copy_n(kDatabases, kUpdatedDatabaseCount, rows.begin());
  std::sort(rows.begin(), rows.end(), [](const DatabaseDescriptor& a, const DatabaseDescriptor& b) {
    return a.typeId < b.typeId;
  });
  return rows;
}();

// Taken from the sorted rows rather than sorted separately, so index i names the same database in
// both arrays.
constexpr std::array<std::uint8_t, kUpdatedDatabaseCount> kAscending = [] {
  std::array<std::uint8_t, kUpdatedDatabaseCount> ids{};
  for (std::size_t i = 0; i < kUpdatedDatabaseCount; ++i) ids[i] = kRowsAscending[i].typeId;
  return ids;
}();

}  // namespace

std::span<const DatabaseDescriptor, kDatabaseCount> AllDatabases() { return kDatabases; }

// Relies on the updated rows being the table's prefix, which the static_assert guarantees.
std::span<const DatabaseDescriptor, kUpdatedDatabaseCount> UpdatedDatabases() {
  return AllDatabases().first<kUpdatedDatabaseCount>();
}

std::array<std::uint8_t, kUpdatedDatabaseCount> UpdatedTypesAscending() { return kAscending; }

std::span<const DatabaseDescriptor, kUpdatedDatabaseCount> UpdatedDatabasesAscending() {
  return kRowsAscending;
}

std::vector<std::string> DatabaseDescriptor::CheckedFileNames() const {
  return {MainName(), CompanionName()};
}

// Only the split row, type 21, gets a third name; for the other rows the result equals
// CheckedFileNames.
std::vector<std::string> DatabaseDescriptor::CheckedFileNamesAndExtraTable() const {
  std::vector<std::string> names = CheckedFileNames();
  if (IsSplit()) names.push_back(kExtraTableName);
  return names;
}

// A linear scan of 28 rows, where the first match wins, so a type id must not appear twice in the
// table. The pointer leads into the static table and is not the caller's to free.
const DatabaseDescriptor* FindDatabase(std::uint8_t typeId) {
  for (const DatabaseDescriptor& row : kDatabases) {
    if (row.typeId == typeId) return &row;
  }
  return nullptr;
}

std::string DatabaseName(std::uint8_t typeId) {
  const DatabaseDescriptor* row = FindDatabase(typeId);
  if (row == nullptr) return "";
  // The product's names end in the stem's number, "CRC (28)": the label's stem says it.
  std::string name = row->displayName;
  // The last " (" is searched for, so spaces within the name survive: "FLOAT TROJ (29)" becomes
  // "FLOAT TROJ". A name without such an ending is returned whole, and back() is reached only when
  // the search has shown that the name is not empty.
  const std::size_t open = name.rfind(" (");
  if (open != std::string::npos && name.back() == ')') name.erase(open);
  return name;
}

std::string DatabaseLabel(std::uint8_t typeId) {
  // to_string takes the id as an int, so type 25 gives the digits "25" and not a character.
  const std::string type = "(type " + std::to_string(typeId) + ")";
  const DatabaseDescriptor* row = FindDatabase(typeId);
  if (row == nullptr) return type;
  return std::string(row->stem) + " " + DatabaseName(typeId) + " " + type;
}

int FindDescriptor(std::uint8_t typeId, const DatabaseDescriptor** out) {
  // Tested before the lookup, since the result is stored through out even when the type is
  // unknown.
  if (out == nullptr) return kArgumentNull;
  *out = FindDatabase(typeId);
  return *out == nullptr ? kRecordNotFound : kSuccess;
}

// The updater keeps a reference to its row, not a copy, which is why it is given the row in the
// static table. Null covers both an unknown id and a known type whose variant is kNone, so a
// caller that must tell them apart has to ask FindDatabase.
std::unique_ptr<DatabaseUpdater> MakeUpdater(const UpdateEnv& env, std::uint8_t typeId,
                                             const std::string& databaseDir) {
  const DatabaseDescriptor* row = FindDatabase(typeId);
  if (row == nullptr) return nullptr;
  std::unique_ptr<DatabaseUpdater> updater;
  switch (row->variant) {
    case IncrementalVariant::kNone:
      return nullptr;
    case IncrementalVariant::kSplit:
      updater = std::make_unique<SplitUpdater>(env, *row, databaseDir);
      break;
    case IncrementalVariant::kFixed:
      updater = std::make_unique<FixedUpdater>(env, *row, databaseDir);
      break;
    case IncrementalVariant::kList:
      updater = std::make_unique<ListUpdater>(env, *row, databaseDir);
      break;
  }
  return updater;
}

}  // namespace vq
