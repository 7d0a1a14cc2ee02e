#include "entry/recovery.h"

#include <vector>

#include "platform/atomic_file.h"
#include "platform/make_writable.h"
#include "platform/platform.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"

namespace vq {

namespace {

constexpr char kBackupSuffix[] = ".bak";

bool IsBackupName(const std::string& name) {
  const std::string suffix = kBackupSuffix;
  return name.size() > suffix.size() + 2 && name.compare(0, 2, "vq") == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> Backups(const std::string& dir) {
  std::vector<std::string> names;
  std::vector<std::string> backups;
  if (!CurrentPlatform()->ListDirectory(dir, &names)) return backups;
  for (const std::string& name : names) {
    if (IsBackupName(name)) backups.push_back(name);
  }
  return backups;
}

}  // namespace

bool RecoverInterruptedRun(const std::string& databaseDir) {
  Platform* platform = CurrentPlatform();
  RemoveStaleTemporaries(databaseDir);
  const bool interrupted = platform->Exists(databaseDir + kPendingMarkerName);
  bool ok = true;
  for (const std::string& backup : Backups(databaseDir)) {
    const std::string path = databaseDir + backup;
    // Backups carry the read-only attribute of their files (see FinishUpdate).
    if (interrupted) {
      const std::string file = path.substr(0, path.size() - (sizeof kBackupSuffix - 1));
      MakeWritable(file);
      ok = platform->MoveFileReplace(path, file) && ok;
    } else {
      MakeWritable(path);
      platform->DeleteFile(path);
    }
  }
  if (interrupted) {
    // Closed parts of the split database are patched in place and have no
    // backup: their checksum words may be stale.
    for (const DatabaseDescriptor& database : UpdatedDatabases()) {
      if (database.variant != IncrementalVariant::kSplit) continue;
      const std::string stem = databaseDir + database.stem;
      ok = RepairPartChecksums(stem + ".vqi", stem + ".vqr") && ok;
    }
  }
  if (interrupted && ok) platform->DeleteFile(databaseDir + kPendingMarkerName);
  return ok;
}

bool MarkRunPending(const std::string& databaseDir) {
  AtomicFileWriter writer;
  return writer.Open(databaseDir + kPendingMarkerName) && writer.Commit();
}

void ClearRunPending(const std::string& databaseDir) {
  if (Backups(databaseDir).empty()) CurrentPlatform()->DeleteFile(databaseDir + kPendingMarkerName);
}

}  // namespace vq
