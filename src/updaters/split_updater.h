// The database of type 21: its tables are split into part files of 100000
// records beside two summary files. Only the last (open) part is held in
// memory; records of closed parts are patched in place.
#ifndef VQ_UPDATERS_SPLIT_UPDATER_H_
#define VQ_UPDATERS_SPLIT_UPDATER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recordstore/file_names.h"
#include "updaters/split_full_package.h"
#include "updaters/table_updater.h"

namespace vq {

// Parts are numbered from 0 without gaps, and ids stay below 0x80000000: a
// walk over every part of a table stops at the first missing one, and at
// this many parts at the latest.
inline constexpr std::uint32_t kMaxPartCount = 0x80000000u / kRecordsPerPart + 1;
// A save sets aside at most this many stale part pairs, up to the first gap.
inline constexpr int kMaxStalePartsPerSave = 50;

// The checksum word a summary carries: the checksum words of the parts that
// hold ids [0, total), folded with the checksum seed. False when a part cannot
// be read or is shorter than its header.
bool CombinedPartChecksum(Platform& platform, const std::string& summary, std::uint32_t total,
                          HeaderKind header, std::uint32_t* value);

// A closed part is patched in place, a record and then the part's checksum
// word: a run killed in between (or a power cut that kept only some of the
// pages) leaves the word stale. Called when a run was interrupted, before the
// next one starts: recomputes the checksum word of every part file of the
// split database's two tables in `databaseDir` from its body and rewrites the
// words that differ. False when a part could not be read or rewritten.
bool RepairPartChecksums(Platform& platform, const std::string& databaseDir,
                         const DatabaseDescriptor& row);

class SplitUpdater : public FixedUpdater {
 public:
  SplitUpdater(const UpdateEnv& env, const DatabaseDescriptor& row, std::string databaseDir);
  ~SplitUpdater() override;

  // Also commits or rolls back the part files the save replaced or removed.
  bool FinishUpdate(bool commit) override;
  void ApplyFullPackage(const char* packagePath) override;
  void SaveDatabase() override;
  // The summaries carry checksums read back from the parts: written at once.
  void SaveDatabaseUnflushed(PendingReplacements*) override { SaveDatabase(); }
  bool VerifyDatabase() override;

  std::uint32_t LoadedPartBase() const { return loadedPartBase_; }
  IndexedCompanionTable* ExtraSet() const { return extraSet_.get(); }

 private:
  // The open part (or the whole table when it is not split yet) and the
  // extra table.
  void LoadInstalledTables() override;
  TableBytes InstalledBytesEstimate() const override;
  // A full package streams through memory one part at a time.
  TableBytes FullPackageBytesEstimate(const std::string& path) const override;
  // Records of closed parts are patched into their part files; those of the
  // open part merge as in the fixed variant, each with the first companion
  // record of its id.
  void ApplyPackageRecords(RecordTable& main, CompanionTable& companion,
                           const std::string& packagePath,
                           const std::string& companionPath) override;
  // The parts are saved companion-first up to the main table's count; a
  // longer companion keeps its extra records in the last part.
  bool FullPackageCountsAgree(std::size_t main, std::size_t companion) const override {
    return companion >= main;
  }
  // SaveParts writes the tables as part files of the installed paths, the
  // first part holding id `first`; DeleteStaleParts sets aside the part pairs
  // from the one holding `first` on, which the save no longer needs.
  void SaveParts(std::uint32_t first);
  void DeleteStaleParts(std::uint32_t first);
  // Moves a part file that the save is about to replace or remove aside as
  // its backup, or notes that the save creates it; the commit deletes the
  // backups, a rollback puts them back and removes the created parts.
  void SetAsidePart(const std::string& path);
  // Checks, before anything is written, that every record of a closed part
  // has its companion and a part slot inside the part files.
  void CheckClosedPartRecords(const RecordTable& main, const CompanionTable& companion,
                              const std::string& packagePath, const std::string& companionPath);
  // The two part files being patched, kept mapped while consecutive records
  // fall into the same part.
  struct PatchFiles;
  void PatchClosedPart(const std::uint8_t* record, const std::uint8_t* companionRecord,
                       PatchFiles* files);

  const std::string extraPath_;
  std::unique_ptr<IndexedCompanionTable> extraSet_;
  std::vector<std::string> partsSetAside_;
  std::vector<std::string> partsCreated_;
  std::uint32_t loadedPartBase_ = 0;
  // Set while the parts and summaries on the disk are those a full package
  // streamed there: the save has nothing of them left to write.
  std::optional<StreamedSplitPackage> streamed_;
};

}  // namespace vq

#endif  // VQ_UPDATERS_SPLIT_UPDATER_H_
