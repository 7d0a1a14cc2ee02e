#include "updaters/database_updater.h"

#include "platform/make_writable.h"
#include "platform/platform.h"

namespace vq {

bool DatabaseUpdater::BackupFiles(const char* directory, MissingFiles missing) {
  Platform& platform = env_.platform;
  bool result = false;
  backedUp_ = true;
  for (const std::string* name : {&vqrName_, &vqiName_}) {
    const std::string path = std::string(directory) + *name;
    if (missing == MissingFiles::kCreateEmpty) platform.TouchFile(path);
    result = platform.CopyFileNoReplace(path, path + kBackupSuffix);
  }
  return result;
}

void DatabaseUpdater::LoadDatabase(const char* directory, MissingFiles missing) {
  BackupFiles(directory, missing);
}

bool DatabaseUpdater::FinishUpdate(const char* directory, bool commit) {
  Platform& platform = env_.platform;
  bool result = false;
  for (const std::string* name : {&vqrName_, &vqiName_}) {
    const std::string path = std::string(directory) + *name;
    const std::string backup = path + kBackupSuffix;
    // A backup copies the read-only attribute of its file, and a read-only
    // file can be neither deleted nor replaced: a backup left behind would
    // be restored by a later rollback over newer data.
    if (commit) {
      MakeWritable(platform, backup);
      result = platform.DeleteFile(backup);
    } else {
      MakeWritable(platform, path);
      result = platform.MoveFileReplace(backup, path);
    }
  }
  return result;
}

}  // namespace vq
