#include "updaters/database_updater.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/make_writable.h"
#include "platform/platform.h"
#include "recordstore/file_names.h"
#include "recordstore/record_file.h"
#include "storage/mapped_file.h"
#include "updaters/databases.h"

namespace vq {

namespace {

// Whether two files hold the same bytes; false when either cannot be read.
bool SameContents(Platform& platform, const std::string& a, const std::string& b) {
  MappedFile first(platform);
  MappedFile second(platform);
  first.Open(a, FileAccess::kRead);
  second.Open(b, FileAccess::kRead);
  std::uint32_t size = 0;
  std::uint32_t otherSize = 0;
  if (!first.IsOpen() || !second.IsOpen() || !first.QuerySize(&size) ||
      !second.QuerySize(&otherSize) || size != otherSize) {
    return false;
  }
  if (size == 0) return true;
  const std::uint8_t* x = first.MapView();
  const std::uint8_t* y = second.MapView();
  return x != nullptr && y != nullptr && std::memcmp(x, y, size) == 0;
}

}  // namespace

DatabaseUpdater::DatabaseUpdater(const UpdateEnv& env, const DatabaseDescriptor& row,
                                 std::string databaseDir)
    : env_(env),
      row_(row),
      databaseDir_(std::move(databaseDir)),
      mainPath_(databaseDir_ + row.MainName()),
      companionPath_(databaseDir_ + row.CompanionName()) {}

bool DatabaseUpdater::BackupFiles(MissingFiles missing) {
  Platform& platform = env_.platform;
  bool result = true;
  backedUp_ = true;
  for (const std::string* path : {&companionPath_, &mainPath_}) {
    if (missing == MissingFiles::kCreateEmpty) platform.TouchFile(*path);
    result = platform.CopyFileNoReplace(*path, BackupPathOf(*path)) && result;
  }
  return result;
}

bool DatabaseUpdater::FinishUpdate(bool commit) {
  Platform& platform = env_.platform;
  bool result = true;
  for (const std::string* file : {&companionPath_, &mainPath_}) {
    const std::string& path = *file;
    const std::string backup = BackupPathOf(path);
    // A backup copies the read-only attribute of its file, and a read-only
    // file can be neither deleted nor replaced: a backup left behind would
    // be restored by a later rollback over newer data.
    bool done = false;
    if (commit) {
      MakeWritable(platform, backup);
      done = platform.DeleteFile(backup);
    } else {
      MakeWritable(platform, path);
      done = platform.MoveFileReplace(backup, path);
      // A file that cannot be replaced was not replaced by the run either:
      // a backup equal to it is put back already, and must not outlive the
      // run (the next one would refuse to start beside it).
      if (!done && SameContents(platform, backup, path)) {
        MakeWritable(platform, backup);
        done = platform.DeleteFile(backup);
      }
    }
    result = done && result;
  }
  return result;
}

DatabaseUpdater::HeldBytes DatabaseUpdater::HeldBytesEstimate(
    const std::vector<PlannedPackage>& packages) const {
  TableBytes tables;
  HeldBytes held;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const PlannedPackage& package = packages[i];
    if (package.full) {
      tables = FullPackageBytesEstimate(package.path);
    } else {
      if (i == 0) tables = InstalledBytesEstimate();
      // A package's records are merged in; the package itself is freed.
      const std::optional<std::string> companion = IncrementalCompanionPathOf(package.path);
      tables.main += LoadedBodyLength(env_.platform, package.path);
      tables.companion += companion ? LoadedBodyLength(env_.platform, *companion) : 0;
    }
    held.records = std::max(held.records, tables.main + tables.companion);
  }
  // A save may encipher or pack a table from a copy, one table at a time.
  held.saveCopy = std::max(tables.main, tables.companion);
  return held;
}

DatabaseUpdater::TableBytes DatabaseUpdater::InstalledBytesEstimate() const {
  return {LoadedBodyLength(env_.platform, mainPath_),
          LoadedBodyLength(env_.platform, companionPath_)};
}

DatabaseUpdater::TableBytes DatabaseUpdater::FullPackageBytesEstimate(
    const std::string& path) const {
  const std::optional<std::string> companion = FullCompanionPathOf(path);
  return {LoadedBodyLength(env_.platform, path),
          companion ? LoadedBodyLength(env_.platform, *companion) : 0};
}

}  // namespace vq
