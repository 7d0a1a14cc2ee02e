// The generic updater of a database held in one main table and one companion
// table: loading, full replacement, incremental merge, verifying, saving.
// `Companion` is the installed companion family: IndexedCompanionTable
// (fixed variant) or InstalledVariableRecordList (list variant).
#ifndef VQ_UPDATERS_TABLE_UPDATER_H_
#define VQ_UPDATERS_TABLE_UPDATER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "recordstore/fixed_table.h"
#include "recordstore/variable_list.h"
#include "updaters/database_updater.h"
#include "updaters/databases.h"

namespace vq {

template <class Companion>
struct PackageCompanionOf;
template <>
struct PackageCompanionOf<IndexedCompanionTable> {
  using type = CompanionTable;
};
template <>
struct PackageCompanionOf<InstalledVariableRecordList> {
  using type = VariableRecordList;
};

// Where a package record lands in a main table of n records.
enum class Placement { kAppend, kReplace };
// k > n raises 124. 32-byte main records compare unsigned, 28-byte ones as
// signed 32-bit numbers, so a huge id passes as negative and fails later.
Placement PositionTest(std::uint32_t k, std::size_t n, std::uint32_t mainRecordSize);

// x.vqi -> x.vqr (incremental packages: always the last character).
std::string IncrementalCompanionPath(const char* packagePath);
// The last character when it is 'i', else the fifth from the end
// (x.vqi.zip -> x.vqr.zip). 123 when there is no such character.
std::string FullCompanionPath(const char* packagePath);

// 2007 for two tables of one database or package that hold different
// numbers of records, naming the companion file (a missing one reads as
// empty) and both counts.
[[noreturn]] void RaiseCountMismatch(Platform& platform, const std::string& mainPath,
                                     std::size_t mainCount, const std::string& companionPath,
                                     std::size_t companionCount);

template <class Companion>
class TableUpdater : public DatabaseUpdater {
 public:
  using PackageCompanion = typename PackageCompanionOf<Companion>::type;

  TableUpdater(const UpdateEnv& env, const DatabaseDescriptor& row, std::string databaseDir)
      : DatabaseUpdater(env, row, std::move(databaseDir)) {}
  ~TableUpdater() override { ResetTables(); }

  void LoadDatabase(MissingFiles missing) override;
  void ApplyFullPackage(const char* packagePath) override;
  void ApplyIncrementalPackage(const char* packagePath) override;
  bool VerifyDatabase() override;
  void SaveDatabase() override;
  void SaveDatabaseUnflushed(PendingReplacements* pending) override;
  void ReleaseRecords() override;

  IndexedRecordTable* MainTable() const { return vqiSet_.get(); }
  Companion* CompanionSet() const { return vqrSet_.get(); }

 protected:
  // Makes both installed tables (kinds 0x10 and 0x11, in the database's modes); 110 when they
  // cannot be allocated.
  void MakeInstalledSets();
  // Destroys the installed tables, the main one first.
  void ResetTables() {
    vqiSet_.reset();
    vqrSet_.reset();
  }
  // The variant's load of the installed tables, made by MakeInstalledSets:
  // both files whole, of the same number of records.
  virtual void LoadInstalledTables();
  // The variant's merge of one loaded package into the installed tables.
  // REQUIRES: the installed tables are loaded.
  virtual void ApplyPackageRecords(RecordTable& main, PackageCompanion& companion,
                                   const std::string& packagePath,
                                   const std::string& companionPath);
  // 2007 when the package's two tables hold different numbers of records.
  void CheckPackageCounts(const RecordTable& main, const PackageCompanion& companion,
                          const std::string& packagePath, const std::string& companionPath) const;
  // Makes room in the installed tables for the records the package appends,
  // counted beforehand: each table then grows once, to its new size, rather
  // than doubling its storage as the records come. Only an optimisation: when
  // the memory is not there, the tables grow record by record.
  void ReserveForAppends(const RecordTable& main);
  // The fixed variant's merge of one record and its companion into tables
  // whose first record has id firstId: appended when its id is the next
  // one, else put in place of the record of its id (124 past the next).
  void MergeRecord(const std::uint8_t* record, const std::uint8_t* companionRecord,
                   std::uint32_t firstId);
  // An empty companion table of a package, in the database's mode.
  std::unique_ptr<PackageCompanion> NewPackageCompanion() const;
  // Whether a full package's main and companion tables may be installed
  // together: the same number of records.
  virtual bool FullPackageCountsAgree(std::size_t main, std::size_t companion) const {
    return main == companion;
  }
  // The base id from the loaded main header: idMark rounded down to a part.
  static std::uint32_t BaseIdOf(const FixedTable& table) {
    return BaseIdOfMark(table.Header().IdMark());
  }

 private:
  std::unique_ptr<IndexedRecordTable> NewInstalledMain() const;
  std::unique_ptr<Companion> NewInstalledCompanion() const;

  std::unique_ptr<Companion> vqrSet_;
  std::unique_ptr<IndexedRecordTable> vqiSet_;
};

// The merges of the fixed and list variants (fixed_updater.cc, list_updater.cc).
template <>
void TableUpdater<IndexedCompanionTable>::ApplyPackageRecords(RecordTable& main,
                                                              CompanionTable& companion,
                                                              const std::string& packagePath,
                                                              const std::string& companionPath);
template <>
void TableUpdater<IndexedCompanionTable>::MergeRecord(const std::uint8_t* record,
                                                      const std::uint8_t* companionRecord,
                                                      std::uint32_t firstId);
template <>
void TableUpdater<InstalledVariableRecordList>::ApplyPackageRecords(
    RecordTable& main, VariableRecordList& companion, const std::string& packagePath,
    const std::string& companionPath);

using FixedUpdater = TableUpdater<IndexedCompanionTable>;
using ListUpdater = TableUpdater<InstalledVariableRecordList>;

extern template class TableUpdater<IndexedCompanionTable>;
extern template class TableUpdater<InstalledVariableRecordList>;

}  // namespace vq

#endif  // VQ_UPDATERS_TABLE_UPDATER_H_
