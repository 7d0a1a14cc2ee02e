/*
 * Loads, merges, verifies and saves a database held as a main table and a companion table paired
 * record by record. A full package replaces both tables in memory. An incremental one is merged
 * into them, after loading the installed files if that has not happened yet. Nothing reaches the
 * installed files until a save, and a save does nothing unless the database is marked loaded.
 * Failures travel as exceptions, so each step relies on the ones before it having succeeded. The
 * two companion families differ in constructor and save arguments, which are chosen at compile
 * time.
 */
#include "updaters/table_updater.h"

#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include "common/virus_exception.h"
#include "platform/platform.h"
#include "recordstore/file_names.h"
#include "recordstore/mode_cipher.h"
#include "recordstore/record_file.h"
#include "storage/record_cipher.h"

namespace vq {

// With n = 3, id 3 appends, id 2 replaces and id 4 raises. In the narrow form 0x80000000 turns
// into -2147483648, which is below 3 and therefore yields kReplace; that answer alone does not
// prove the id is within the table.
Placement PositionTest(std::uint32_t k, std::size_t n, std::uint32_t mainRecordSize) {
  if (mainRecordSize == kNarrowMainRecordSize) {
    const std::int32_t sk = static_cast<std::int32_t>(k);
    const std::int32_t sn = static_cast<std::int32_t>(n);
    if (sk > sn) Raise(kArgumentNull);
    return sk == sn ? Placement::kAppend : Placement::kReplace;
  }
  if (k > n) Raise(kArgumentNull);
  return k == n ? Placement::kAppend : Placement::kReplace;
}

std::string IncrementalCompanionPath(const char* packagePath) {
  const std::optional<std::string> path = IncrementalCompanionPathOf(packagePath);
  if (!path) Raise(kArgumentError);
  return *path;
}

std::string FullCompanionPath(const char* packagePath) {
  const std::optional<std::string> path = FullCompanionPathOf(packagePath);
  if (!path) Raise(kArgumentError);
  return *path;
}

void RaiseCountMismatch(Platform& platform, const std::string& mainPath, std::size_t mainCount,
                        const std::string& companionPath, std::size_t companionCount) {
  auto records = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
  };
  // Both a missing and an empty companion arrive here with a count of 0, so the disk is asked
  // which of the two it is. The answer changes only the wording.
  const std::string companion = platform.Exists(companionPath)
                                    ? "the companion file holds " + records(companionCount)
                                    : std::string("the companion file is missing");
  CVirusException error(kRecordNotMatch,
                        companion + "; its main file " + mainPath + " holds " + records(mainCount));
  error.NamePath(companionPath);
  throw error;
}

template <class Companion>
std::unique_ptr<IndexedRecordTable> TableUpdater<Companion>::NewInstalledMain() const {
  return std::make_unique<IndexedRecordTable>(
      Env(), Row().mainRecordSize, TableIdentity{kFullMain, Row().typeId, Row().vqiMode});
}

template <class Companion>
std::unique_ptr<Companion> TableUpdater<Companion>::NewInstalledCompanion() const {
  const TableIdentity identity{kFullCompanion, Row().typeId, Row().vqrMode};
  // The families take different constructor arguments: a record size and header kind, or a record
  // layout. The branch must be constexpr, because the other one would not compile for the family
  // at hand.
  if constexpr (std::is_same_v<Companion, IndexedCompanionTable>) {
    return std::make_unique<Companion>(Env(), Row().companionRecordSize,
                                       Row().installedCompanionHeader, identity);
  } else {
    return std::make_unique<Companion>(Env(), Row().layout, identity);
  }
}

template <class Companion>
std::unique_ptr<typename TableUpdater<Companion>::PackageCompanion>
TableUpdater<Companion>::NewPackageCompanion() const {
  // Of the package's own kind (0x13), as its constructor makes it.
  if constexpr (std::is_same_v<Companion, IndexedCompanionTable>) {
    return std::make_unique<PackageCompanion>(Env(), Row().companionRecordSize,
                                              Row().packageCompanionHeader, Row().typeId);
  } else {
    return std::make_unique<PackageCompanion>(Env(), Row().layout, Row().typeId);
  }
}

template <class Companion>
void TableUpdater<Companion>::MakeInstalledSets() {
  try {
    vqiSet_ = NewInstalledMain();
    vqrSet_ = NewInstalledCompanion();
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

template <class Companion>
void TableUpdater<Companion>::LoadDatabase(MissingFiles missing) {
  BackupFiles(missing);
  MakeInstalledSets();
  LoadInstalledTables();
  // Marked last: a load that throws on the way never gets this far.
  MarkLoaded();
}

template <class Companion>
void TableUpdater<Companion>::LoadInstalledTables() {
  vqiSet_->Load(MainPath());
  // The base id is read from the header that Load has just filled in, so this cannot move above
  // the load.
  vqiSet_->SetBaseId(BaseIdOf(*vqiSet_));
  vqrSet_->Load(CompanionPath());
  if (vqiSet_->Count() != vqrSet_->Count()) {
    RaiseCountMismatch(Env().platform, MainPath(), vqiSet_->Count(), CompanionPath(),
                       vqrSet_->Count());
  }
}

template <class Companion>
void TableUpdater<Companion>::ApplyFullPackage(const char* packagePath) {
  if (packagePath == nullptr) Raise(kArgumentNull);
  BackupFiles(MissingFiles::kCreateEmpty);
  // The old tables go before the new ones are made. MakeInstalledSets by itself would keep each
  // old table alive until its successor was built.
  ResetTables();
  MakeInstalledSets();
  // The package's tables are saved as the installed ones.
  vqiSet_->Load(packagePath);
  vqiSet_->SetBaseId(BaseIdOf(*vqiSet_));
  const std::string companionPath = FullCompanionPath(packagePath);
  vqrSet_->Load(companionPath);
  // Saving and every later load pair the two tables record by record: an
  // installation made of tables that disagree could never be loaded again.
  if (!FullPackageCountsAgree(vqiSet_->Count(), vqrSet_->Count())) {
    RaiseCountMismatch(Env().platform, packagePath, vqiSet_->Count(), companionPath,
                       vqrSet_->Count());
  }
  // Both marks wait for the count check. The first lets a save write these tables to the installed
  // paths; the second makes later incremental packages return unread.
  MarkLoaded();
  MarkReplaced();
}

template <class Companion>
void TableUpdater<Companion>::ApplyIncrementalPackage(const char* packagePath) {
  if (packagePath == nullptr) Raise(kArgumentNull);
  if (Replaced()) return;
  // Only the first package loads the installed files; later ones merge into the same tables, so
  // their changes add up in memory.
  if (!IsLoaded()) LoadDatabase(MissingFiles::kCreateEmpty);
  RecordTable main(Env(), Row().mainRecordSize, RecordTable::PackageIdentity(Row().typeId));
  std::unique_ptr<PackageCompanion> companion;
  try {
    companion = NewPackageCompanion();
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  const std::string companionPath = IncrementalCompanionPath(packagePath);
  // Both package files are read in full before the merge begins, so an unreadable one leaves the
  // installed tables without any of its records.
  main.Load(packagePath);
  companion->Load(companionPath);
  ApplyPackageRecords(main, *companion, packagePath, companionPath);
}

template <class Companion>
void TableUpdater<Companion>::CheckPackageCounts(const RecordTable& main,
                                                 const PackageCompanion& companion,
                                                 const std::string& packagePath,
                                                 const std::string& companionPath) const {
  if (main.Count() != companion.Count()) {
    RaiseCountMismatch(Env().platform, packagePath, main.Count(), companionPath, companion.Count());
  }
}

template <class Companion>
void TableUpdater<Companion>::ReserveForAppends(const RecordTable& main) {
  const std::size_t before = vqiSet_->Count();
  std::size_t after = before;
  // A record appends when its id is the next free one at its turn.
  for (std::size_t i = 0; i < main.Count(); ++i) {
    // With 3 installed records and package ids 1, 3, 4, the count goes from 3 to 5. Order matters:
    // ids 4, 3 give only 4, because 4 was not yet next at its turn.
    if (FixedTable::IdOf(main.RecordAt(i)) == after) ++after;
  }
  if (after == before) return;
  try {
    vqiSet_->ReserveRecords(after);
    if constexpr (std::is_same_v<Companion, IndexedCompanionTable>) {
      // The growth is added to the companion's own count, which need not equal the main table's.
      vqrSet_->ReserveRecords(vqrSet_->Count() + (after - before));
    }
  } catch (const std::bad_alloc&) {
  }
}

template <class Companion>
void TableUpdater<Companion>::SaveDatabase() {
  SaveDatabaseUnflushed(nullptr);
}

template <class Companion>
void TableUpdater<Companion>::SaveDatabaseUnflushed(PendingReplacements* pending) {
  if (!IsLoaded()) return;
  // A failure passes on: the apply phase rolls every touched database back.
  vqiSet_->Save(MainPath(), false, 0, FixedTable::kToEnd, std::nullopt, pending);
  // The main table is saved before its companion. If the second save throws, the two may no longer
  // match, which is why the rollback has to cover both.
  if constexpr (std::is_same_v<Companion, IndexedCompanionTable>) {
    vqrSet_->Save(CompanionPath(), false, 0, FixedTable::kToEnd, std::nullopt, pending);
  } else {
    vqrSet_->Save(CompanionPath(), pending);
  }
}

template <class Companion>
bool TableUpdater<Companion>::VerifyDatabase() {
  if (!IsLoaded()) return true;
  const std::size_t count = vqiSet_->Count();
  // This also guards the read of record 0 below.
  if (count == 0) return true;
  // A first id of 0 accepts the whole table; the loop runs only when the first record looks wrong.
  if (FixedTable::IdOf(vqiSet_->RecordAt(0)) == 0) return true;
  const std::uint32_t size = Row().mainRecordSize;
  std::uint8_t scratch[kMaxMainRecordSize];
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* record = vqiSet_->RecordAt(i);
    if (FixedTable::IdOf(record) == static_cast<std::uint32_t>(i)) continue;
    // Undo a record written in mode 1 and read in mode 2.
    // The bulk form keeps no scratch of the cipher's: databases are
    // verified on several threads with one cipher.
    std::memcpy(scratch, record, size);
    const RecordCipher& recordCipher = Env().cipher;
    // Enciphering again restores the bytes as they were stored, and the second call then deciphers
    // them in the other mode.
    ApplyCipher(recordCipher, Direction::kEncipher, CipherMode::kRecordDes, scratch, size, size);
    ApplyCipher(recordCipher, Direction::kDecipher, CipherMode::kRecordKey, scratch, size, size);
    // The trial happens in scratch, so a record that still has the wrong id stays as loaded.
    // Records repaired before it keep their new contents, in memory only.
    if (FixedTable::IdOf(scratch) != static_cast<std::uint32_t>(i)) return false;
    std::memcpy(record, scratch, size);
  }
  return true;
}

template <class Companion>
void TableUpdater<Companion>::ReleaseRecords() {
  // Either pointer may be null, before a first load or after ResetTables. Only the records are
  // dropped; the table objects stay, so pointers from MainTable and CompanionSet remain valid.
  if (vqiSet_) vqiSet_->ClearRecords();
  if (!vqrSet_) return;
  if constexpr (std::is_same_v<Companion, IndexedCompanionTable>) {
    vqrSet_->ClearRecords();
  } else {
    vqrSet_->Clear();
  }
}

// The member definitions are visible only here, so another companion family needs its own
// instantiation beside these two.
template class TableUpdater<IndexedCompanionTable>;
template class TableUpdater<InstalledVariableRecordList>;

}  // namespace vq
