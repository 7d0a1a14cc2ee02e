// The base of every database updater: the database's file names, the order
// of the ten virtual operations, and the two operations that are the same for
// every database: backing the two files up before they change, and finishing
// an update by deleting (commit) or restoring (rollback) those backups.
#ifndef VQ_UPDATERS_DATABASE_UPDATER_H_
#define VQ_UPDATERS_DATABASE_UPDATER_H_

#include <cstdint>
#include <string>

#include "storage/update_env.h"

namespace vq {

class DatabaseUpdater {
 public:
  // Reaches the files and the record cipher through env.
  explicit DatabaseUpdater(const UpdateEnv& env) : env_(env) {}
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
  virtual void LoadDatabase(const char* directory, std::uint32_t flags);
  virtual bool VerifyDatabase() = 0;
  virtual bool VerifyFileChecksums(const char* unused, const char* stampFile) = 0;
  virtual ~DatabaseUpdater() = default;
  // Not one of the ten: frees the records held in memory once the database
  // is saved. Names, flags and header images stay, which is all the run
  // needs of a saved database.
  virtual void ReleaseRecords() {}

  void InitNames(const std::string& vqi, const std::string& vqr, const std::string& extra);
  // Bit 0 of flags: create missing files empty first. An existing backup is
  // never refreshed. Returns the result of the second copy.
  bool BackupFiles(const char* directory, std::uint32_t flags);

  const std::string& VqiName() const { return vqiName; }
  const std::string& VqrName() const { return vqrName; }
  const std::string& ExtraName() const { return extraName; }
  bool Replaced() const { return replaced; }

  std::uint8_t vqiMode = 0;
  std::uint8_t vqrMode = 0;

 protected:
  const UpdateEnv& Env() const { return env_; }

  std::string vqiName;
  std::string vqrName;
  std::string extraName;
  bool replaced = false;

 private:
  UpdateEnv env_;
};

}  // namespace vq

#endif  // VQ_UPDATERS_DATABASE_UPDATER_H_
