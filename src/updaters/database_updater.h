// The base of every database updater: the database's row and installed
// paths, the operations the run calls, and the two that are the same for
// every database: backing the two files up before they change, and
// finishing an update by deleting (commit) or restoring (rollback) those
// backups.
#ifndef VQ_UPDATERS_DATABASE_UPDATER_H_
#define VQ_UPDATERS_DATABASE_UPDATER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "recordstore/file_names.h"
#include "recordstore/update_env.h"

namespace vq {

struct DatabaseDescriptor;
class PendingReplacements;

// The stamp-file section that names the checksum each database file carries.
inline constexpr char kChecksumSection[] = "vq00000010";

// What backing up does with a database file that is not there.
enum class MissingFiles { kLeave, kCreateEmpty };

class DatabaseUpdater {
  // The run: Apply*Package per package, VerifyDatabase, SaveDatabase, ReleaseRecords, FinishUpdate.
 public:
  // REQUIRES: row outlives the updater; databaseDir ends with a separator.
  DatabaseUpdater(const UpdateEnv& env, const DatabaseDescriptor& row, std::string databaseDir);
  DatabaseUpdater(const DatabaseUpdater&) = delete;
  DatabaseUpdater& operator=(const DatabaseUpdater&) = delete;
  virtual ~DatabaseUpdater() = default;

  // Backs the two files up, then loads the installed tables. The first
  // incremental package loads the database when the run has not already.
  virtual void LoadDatabase(MissingFiles missing) = 0;
  // Backs up the two files ahead of the database's first package, which
  // then finds its backups made: the copies need no memory, so the run makes
  // them while other databases are worked on. Missing files stay missing.
  void BackUpAhead() { BackupFiles(MissingFiles::kLeave); }
  virtual void ApplyFullPackage(const char* packagePath) = 0;
  virtual void ApplyIncrementalPackage(const char* packagePath) = 0;
  virtual bool VerifyDatabase() = 0;
  virtual void SaveDatabase() = 0;
  // SaveDatabase, except that the files it writes whole may be left to
  // `pending` to flush and rename into place, so that the records can be
  // released first. A database that reads back what it wrote saves at once.
  virtual void SaveDatabaseUnflushed(PendingReplacements* pending) {
    (void)pending;
    SaveDatabase();
  }
  // Frees the records held in memory once the database is saved. Paths,
  // flags and header images stay, which is all the run needs of a saved
  // database.
  virtual void ReleaseRecords() {}
  // Once, when the database was touched: commit deletes the backups,
  // rollback moves them back over the files. False when a step on either
  // file failed.
  virtual bool FinishUpdate(bool commit);

  // One package the run hands to the database, in the call's order.
  struct PlannedPackage {
    std::string path;
    bool full = false;
  };
  // An estimate, from the files' headers, of the most record bytes the
  // database holds in memory while the run loads it (unless a full package
  // comes first), applies `packages` and saves it: what the apply phase
  // weighs before it loads another database beside it.
  struct HeldBytes {
    std::uint64_t records = 0;   // the records of both tables, at the most
    std::uint64_t saveCopy = 0;  // what the save copies of them besides
  };
  HeldBytes HeldBytesEstimate(const std::vector<PlannedPackage>& packages) const;

  const DatabaseDescriptor& Row() const { return row_; }
  const std::string& DatabaseDir() const { return databaseDir_; }
  // The installed main and companion files.
  const std::string& MainPath() const { return mainPath_; }
  const std::string& CompanionPath() const { return companionPath_; }
  // The installed tables are in memory (loaded, or adopted from a full package).
  bool IsLoaded() const { return loaded_; }
  // A full package replaced the database: later incremental ones are skipped.
  bool Replaced() const { return replaced_; }
  // Backups were made: a rollback must put them back, also when the load or
  // the full package that made them failed halfway.
  bool BackedUp() const { return backedUp_; }

 protected:
  struct TableBytes {
    std::uint64_t main = 0;
    std::uint64_t companion = 0;
  };
  // The record bytes LoadDatabase puts in memory: both installed files.
  virtual TableBytes InstalledBytesEstimate() const;
  // The record bytes a full package puts in memory: both of its files.
  virtual TableBytes FullPackageBytesEstimate(const std::string& path) const;

  // The first step of every load and full package. An existing backup is
  // never refreshed. False when either copy failed.
  bool BackupFiles(MissingFiles missing);

  const UpdateEnv& Env() const { return env_; }
  void MarkLoaded() { loaded_ = true; }
  void MarkReplaced() { replaced_ = true; }

 private:
  UpdateEnv env_;
  const DatabaseDescriptor& row_;
  const std::string databaseDir_;
  const std::string mainPath_;
  const std::string companionPath_;
  bool loaded_ = false;
  bool replaced_ = false;
  bool backedUp_ = false;
};

}  // namespace vq

#endif  // VQ_UPDATERS_DATABASE_UPDATER_H_
