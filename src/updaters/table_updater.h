// The generic updater of a database held in one main table and one companion
// table: loading, full replacement, incremental merge, verifying, saving.
// `Companion` is the installed companion family: IndexedCompanionTable
// (fixed variant) or InstalledVariableRecordList (list variant).
#ifndef VQ_UPDATERS_TABLE_UPDATER_H_
#define VQ_UPDATERS_TABLE_UPDATER_H_

#include <cstdint>
#include <memory>
#include <string>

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
// directory + name; 123 when the result is empty.
std::string JoinName(const char* directory, const std::string& name);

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

  TableUpdater(const UpdateEnv& env, const DatabaseDescriptor& row)
      : DatabaseUpdater(env, row.MainName(), row.CompanionName(),
                        row.IsSplit() ? kExtraTableName : "", row.vqiMode, row.vqrMode),
        row_(row) {}
  ~TableUpdater() override {
    vqiSet_.reset();
    vqrSet_.reset();
  }

  void ApplyIncrementalPackage(const char* directory, const char* packagePath) override;
  void ApplyFullPackage(const char* directory, const char* packagePath) override;
  void SaveDatabase(const char* directory) override;
  void WritePackedCopies() override;
  bool IsLoaded() const override { return loaded_; }
  void LoadDatabase(const char* directory, MissingFiles missing) override;
  bool VerifyDatabase() override;
  bool VerifyFileChecksums(const char* unused, const char* stampFile) override;
  void ReleaseRecords() override;

  const DatabaseDescriptor& Row() const { return row_; }
  IndexedRecordTable* MainTable() const { return vqiSet_.get(); }
  Companion* CompanionSet() const { return vqrSet_.get(); }

 protected:
  std::unique_ptr<IndexedRecordTable> NewInstalledMain() const;
  std::unique_ptr<Companion> NewInstalledCompanion() const;
  std::unique_ptr<PackageCompanion> NewPackageCompanion() const;
  // Makes both installed tables (kinds 0x10 and 0x11, in the database's modes); 110 when they
  // cannot be allocated.
  void MakeInstalledSets();
  // The variant's merge of one loaded package into the installed tables.
  virtual void ApplyPackageRecords(RecordTable& main, PackageCompanion& companion);
  // Makes room in the installed tables for the records the package appends,
  // counted beforehand: each table then grows once, to its new size, rather
  // than doubling its storage as the records come. Only an optimisation: when
  // the memory is not there, the tables grow record by record.
  void ReserveForAppends(const RecordTable& main);
  // Whether a full package's main and companion tables may be installed
  // together: the same number of records.
  virtual bool FullPackageCountsAgree(std::size_t main, std::size_t companion) const {
    return main == companion;
  }
  // The base id from the loaded main header: idMark rounded down to a part.
  static std::uint32_t BaseIdOf(const FixedTable& table) {
    const std::uint32_t mark = table.Header().IdMark();
    return mark - mark % kRecordsPerPart;
  }

  const DatabaseDescriptor& row_;
  bool loaded_ = false;
  // The installed files the tables are saved to, known once the database is
  // loaded or replaced.
  void SetInstalledPaths(const char* directory);
  std::string vqiPath_;
  std::string vqrPath_;
  std::unique_ptr<Companion> vqrSet_;
  std::unique_ptr<IndexedRecordTable> vqiSet_;
};

// The merges of the fixed and list variants (fixed_updater.cc, list_updater.cc).
template <>
void TableUpdater<IndexedCompanionTable>::ApplyPackageRecords(RecordTable& main,
                                                              CompanionTable& companion);
template <>
void TableUpdater<InstalledVariableRecordList>::ApplyPackageRecords(RecordTable& main,
                                                                    VariableRecordList& companion);

using FixedUpdater = TableUpdater<IndexedCompanionTable>;
using ListUpdater = TableUpdater<InstalledVariableRecordList>;

extern template class TableUpdater<IndexedCompanionTable>;
extern template class TableUpdater<InstalledVariableRecordList>;

}  // namespace vq

#endif  // VQ_UPDATERS_TABLE_UPDATER_H_
