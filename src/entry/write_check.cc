#include "entry/write_check.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "recordstore/record_header.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"

namespace vq {

namespace {

// The database types the packages are for, in ascending order. A package
// that cannot be read is the apply phase's to report.
std::set<std::uint8_t> UpdatedTypes(Platform& platform, const ApplyContext& context) {
  std::set<std::uint8_t> types;
  for (std::uint32_t i = 0; i < context.packageCount; ++i) {
    const PackageEntry& entry = context.packages[i];
    const std::string path(entry.path, strnlen(entry.path, sizeof entry.path));
    std::uint8_t header[kIdentitySize];
    std::size_t got = 0;
    TableIdentity identity{};
    if (!platform.ReadFilePrefix(path, header, sizeof header, &got) ||
        !ParseIdentity(header, got, &identity)) {
      continue;
    }
    if (IsPackageMainFile(identity.kind) && FindDatabase(identity.type) != nullptr) {
      types.insert(identity.type);
    }
  }
  return types;
}

// The part a split table's summary holds open (its last, held in memory and
// saved by rename); the parts below it are patched in place. 0 when the
// main file is no summary.
std::uint32_t OpenPart(Platform& platform, const std::string& summary) {
  std::uint8_t header[kLongHeaderSize];
  std::size_t got = 0;
  if (!platform.ReadFilePrefix(summary, header, sizeof header, &got) || got < sizeof header) {
    return 0;
  }
  const SplitFields fields = ReadSplitFields(header);
  if (!IsSplitSummary(fields.splitState)) return 0;
  return fields.idMark / kRecordsPerPart;
}

using FileUse = std::pair<std::string, Rewrite>;

// The files of one database that a run may write, and how.
void AddDatabaseFiles(Platform& platform, const std::string& dir, const DatabaseDescriptor& row,
                      std::vector<FileUse>* files) {
  const std::string main = dir + row.MainName();
  const std::string companion = dir + row.CompanionName();
  files->emplace_back(main, Rewrite::kRename);
  files->emplace_back(companion, Rewrite::kRename);
  if (!row.IsSplit()) return;
  files->emplace_back(dir + kExtraTableName, Rewrite::kRename);
  const std::uint32_t open = OpenPart(platform, main);
  for (std::uint32_t part = 0; part < kMaxPartCount; ++part) {
    const std::string mainPart = PartFileName(main, part);
    const std::string companionPart = PartFileName(companion, part);
    if (!platform.Exists(mainPart) && !platform.Exists(companionPart)) break;
    const Rewrite how = part < open ? Rewrite::kInPlace : Rewrite::kRename;
    files->emplace_back(mainPart, how);
    files->emplace_back(companionPart, how);
  }
}

}  // namespace

bool MayWriteInstallation(Platform& platform, const ApplyContext& context,
                          UnwritableFile* unwritable) {
  std::vector<FileUse> files;
  for (const std::uint8_t typeId : UpdatedTypes(platform, context)) {
    AddDatabaseFiles(platform, context.databaseDir, *FindDatabase(typeId), &files);
  }
  files.emplace_back(context.localStampFile, Rewrite::kRename);
  for (const auto& [path, how] : files) {
    if (!platform.MayRewrite(path, how)) {
      unwritable->path = path;
      unwritable->error = platform.LastError();
      return false;
    }
  }
  return true;
}

}  // namespace vq
