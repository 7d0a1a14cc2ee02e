// The base of every database updater: the database's file names, the order
// of the ten virtual operations, and the two operations that are the same for
// every database: backing the two files up before they change, and finishing
// an update by deleting (commit) or restoring (rollback) those backups.
#ifndef VQ_UPDATERS_DATABASE_UPDATER_H_
#define VQ_UPDATERS_DATABASE_UPDATER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "recordstore/update_env.h"

namespace vq {

// A backup is its file's path with this suffix.
inline constexpr char kBackupSuffix[] = ".bak";
// The stamp-file section that names the checksum each database file carries.
inline constexpr char kChecksumSection[] = "vq00000010";

// What backing up does with a database file that is not there.
enum class MissingFiles { kLeave, kCreateEmpty };

class DatabaseUpdater {
 public:
  // The database's file names (`extraName` empty when it has no third file)
  // and modes; reaches the files and the record cipher through env.
  DatabaseUpdater(const UpdateEnv& env, std::string vqiName, std::string vqrName,
                  std::string extraName, std::uint8_t vqiMode, std::uint8_t vqrMode)
      : env_(env),
        vqiName_(std::move(vqiName)),
        vqrName_(std::move(vqrName)),
        extraName_(std::move(extraName)),
        vqiMode_(vqiMode),
        vqrMode_(vqrMode) {}
  DatabaseUpdater(const DatabaseUpdater&) = delete;
  DatabaseUpdater& operator=(const DatabaseUpdater&) = delete;

  // Slot order matters to nobody outside, but it is kept as the product has it.
  // Commit deletes the backups; rollback moves them back over the files.
  virtual bool FinishUpdate(const char* directory, bool commit);
  virtual void ApplyIncrementalPackage(const char* directory, const char* packagePath) = 0;
  virtual void ApplyFullPackage(const char* directory, const char* packagePath) = 0;
  virtual void SaveDatabase(const char* directory) = 0;
  virtual void WritePackedCopies() = 0;
  virtual bool IsLoaded() const = 0;
  // The base's form is BackupFiles; every updater overrides it and calls it first.
  virtual void LoadDatabase(const char* directory, MissingFiles missing);
  virtual bool VerifyDatabase() = 0;
  virtual bool VerifyFileChecksums(const char* unused, const char* stampFile) = 0;
  virtual ~DatabaseUpdater() = default;
  // Not one of the ten: frees the records held in memory once the database
  // is saved. Paths, flags and header images stay, which is all the run
  // needs of a saved database.
  virtual void ReleaseRecords() {}

  // The two files a touched database's stamps and checksums are kept for.
  const std::string& VqiName() const { return vqiName_; }
  const std::string& VqrName() const { return vqrName_; }
  // A full package replaced the database: later incremental ones are skipped.
  bool Replaced() const { return replaced_; }
  // Backups were made: a rollback must put them back, also when the load or
  // the full package that made them failed halfway.
  bool BackedUp() const { return backedUp_; }

 protected:
  // The first step of every load. An existing backup is never refreshed.
  // Returns the result of the second copy.
  bool BackupFiles(const char* directory, MissingFiles missing);

  const std::string& ExtraName() const { return extraName_; }
  std::uint8_t VqiMode() const { return vqiMode_; }
  std::uint8_t VqrMode() const { return vqrMode_; }
  const UpdateEnv& Env() const { return env_; }
  void MarkReplaced() { replaced_ = true; }

 private:
  UpdateEnv env_;
  const std::string vqiName_;
  const std::string vqrName_;
  const std::string extraName_;
  const std::uint8_t vqiMode_;
  const std::uint8_t vqrMode_;
  bool replaced_ = false;
  bool backedUp_ = false;
};

}  // namespace vq

#endif  // VQ_UPDATERS_DATABASE_UPDATER_H_
