#include "entry/recovery.h"

#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/make_writable.h"
#include "platform/platform.h"
#include "recordstore/file_names.h"
#include "updaters/database_updater.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"

namespace vq {

namespace {

bool IsBackupName(const std::string& name) {
  const std::string_view suffix = kBackupSuffix;
  return name.size() > suffix.size() + 2 && name.compare(0, 2, "vq") == 0 &&
         BackedUpPathOf(name).has_value();
}

std::vector<std::string> Backups(Platform& platform, const std::string& dir) {
  std::vector<std::string> names;
  std::vector<std::string> backups;
  if (!platform.ListDirectory(dir, &names)) return backups;
  for (const std::string& name : names) {
    if (IsBackupName(name)) backups.push_back(name);
  }
  return backups;
}

}  // namespace

RecoveryOutcome RecoverInterruptedRun(Platform& platform, const std::string& databaseDir,
                                      std::string* failure) {
  RemoveStaleTemporaries(platform, databaseDir);
  const bool interrupted = platform.Exists(databaseDir + kPendingMarkerName);
  bool ok = true;
  for (const std::string& backup : Backups(platform, databaseDir)) {
    const std::string path = databaseDir + backup;
    // Backups carry the read-only attribute of their files (see FinishUpdate).
    if (interrupted) {
      const std::string file = *BackedUpPathOf(path);
      MakeWritable(platform, file);
      if (!platform.MoveFileReplace(path, file)) {
        if (ok && failure != nullptr) {
          *failure =
              path + " cannot be put back as " + file + ": " + Describe(platform.LastError());
        }
        ok = false;
      }
    } else {
      MakeWritable(platform, path);
      platform.DeleteFile(path);
    }
  }
  if (interrupted) {
    // Closed parts of the split database are patched in place and have no
    // backup: their checksum words may be stale.
    for (const DatabaseDescriptor& database : UpdatedDatabases()) {
      if (!database.IsSplit()) continue;
      if (!RepairPartChecksums(platform, databaseDir, database)) {
        if (ok && failure != nullptr) {
          *failure = "the checksum words of the closed parts of " + database.MainName() +
                     " cannot be repaired";
        }
        ok = false;
      }
    }
  }
  if (!interrupted) return RecoveryOutcome::kNoneInterrupted;
  // The marker goes only when nothing is left to put back: without it, the
  // next run would delete a backup it still needs as stale.
  if (!ok) return RecoveryOutcome::kFailed;
  platform.DeleteFile(databaseDir + kPendingMarkerName);
  return RecoveryOutcome::kPutBack;
}

bool MarkRunPending(Platform& platform, const std::string& databaseDir) {
  AtomicFileWriter writer(platform);
  return writer.Open(databaseDir + kPendingMarkerName) && writer.Commit();
}

void ClearRunPending(Platform& platform, const std::string& databaseDir) {
  if (Backups(platform, databaseDir).empty()) platform.DeleteFile(databaseDir + kPendingMarkerName);
}

}  // namespace vq
