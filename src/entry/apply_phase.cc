// The apply phase: builds the fifteen updaters, hands every package to the
// updater of its type, verifies and saves every database, checks the written
// files against the package stamp file, then commits every database in one
// step (or rolls every one back) and records the stamps.
#include "entry/apply_phase.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "entry/recovery.h"
#include "entry/stamps.h"
#include "entry/work_pool.h"
#include "entry/write_check.h"
#include "platform/platform.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "updaters/table_updater.h"
#include "updaters/updater_registry.h"

namespace vq {

namespace {

constexpr std::uint32_t kMissingChecksum = 0xFFFFFFFFu;

std::string PackagePath(const PackageEntry& entry) {
  return std::string(entry.path, strnlen(entry.path, sizeof entry.path));
}

bool Touched(const DatabaseUpdater& updater) {
  return updater.IsLoaded() || updater.Replaced() || updater.BackedUp();
}

void BuildRegistry(const UpdateEnv& env, UpdaterRegistry* registry) {
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(env, database.typeId);
    if (!updater) Raise(kBadTypeOrMode);
    registry->Insert(database.typeId, std::move(updater));
  }
}

// The steps of one stage, told to the env's progress hook as they start,
// from whichever thread runs them.
class StageProgress {
 public:
  StageProgress(const UpdateEnv& env, RunStage stage, std::size_t steps)
      : hook_(env.progress), stage_(stage), steps_(steps) {}
  void Begin(std::uint8_t typeId) {
    if (hook_) hook_(RunProgress{stage_, typeId, ++begun_, steps_});
  }

 private:
  const ProgressHook& hook_;
  const RunStage stage_;
  const std::size_t steps_;
  std::atomic<std::size_t> begun_{0};
};

// One package handed to the updater of its type.
struct PackageJob {
  std::uint32_t package;  // its number in the package list
  DatabaseUpdater* updater;
  bool full;
};

// Whether a database's packages may run before every package ahead of them
// is known to succeed: not when one of its files is missing (loading creates
// it empty, and a rollback keeps it) nor for the split database, whose
// closed parts are patched in place. A failure ahead would otherwise leave
// a trace the serial run does not.
bool MayRunAhead(std::uint8_t typeId, const std::vector<std::string>* listing,
                 const DatabaseUpdater& updater) {
  const DatabaseDescriptor* row = FindDatabase(typeId);
  if (row == nullptr || row->IsSplit() || listing == nullptr) {
    return false;
  }
  for (const std::string* name : {&updater.VqiName(), &updater.VqrName()}) {
    if (std::find(listing->begin(), listing->end(), *name) == listing->end()) return false;
  }
  return true;
}

// Hands every package to the updater of its type: the packages of one type
// in their order, those of different types on the pool's threads. The first
// failure in package order wins; the notes then read as if the run had
// stopped there.
void ApplyPackages(const UpdateEnv& env, const ApplyContext& context,
                   const UpdaterRegistry& registry, unsigned threads, std::uint8_t* current,
                   std::vector<PackageNote>* notes) {
  const char* directory = context.databaseDir.c_str();
  Platform& platform = env.platform;
  std::vector<std::string> names;
  const bool listed = threads > 1 && platform.ListDirectory(context.databaseDir, &names);
  std::vector<PackageJob> jobs;
  std::vector<OrderedTask> tasks;
  std::map<std::uint8_t, bool> replaced;
  std::map<std::uint8_t, bool> loads;               // the databases an incremental package loads
  std::uint32_t unreadable = context.packageCount;  // the package whose header failed
  std::uint8_t lastType = *current;
  for (std::uint32_t i = 0; i < context.packageCount; ++i) {
    const PackageHeader& header = (*context.headers)[i];
    PackageNote& note = (*notes)[i];
    const PackageRole role = ClassifyPackage(header);
    if (role == PackageRole::kUnreadable) {
      unreadable = i;
      note.fate = PackageFate::kFailed;
      break;
    }
    if (role == PackageRole::kTooShort) {
      note.fate = PackageFate::kTooShort;
      continue;
    }
    note.kind = header.kind;
    note.type = header.type;
    note.recognized = IsRecordFileKind(header.kind) && FindDatabase(header.type) != nullptr;
    lastType = header.type;
    if (role == PackageRole::kUnknownType) {
      note.fate = PackageFate::kUnknownType;
      continue;
    }
    DatabaseUpdater* updater = registry.Find(header.type);
    bool& typeReplaced = replaced.try_emplace(header.type, updater->Replaced()).first->second;
    const bool full = role == PackageRole::kFull;
    if (full || (role == PackageRole::kIncremental && !typeReplaced)) {
      jobs.push_back({i, updater, full});
      if (!full && !updater->IsLoaded()) loads[header.type] = true;
      tasks.push_back(
          {header.type, !MayRunAhead(header.type, listed ? &names : nullptr, *updater)});
      typeReplaced = typeReplaced || full;
      note.fate = PackageFate::kApplied;
    } else {
      note.fate =
          role == PackageRole::kIncremental ? PackageFate::kAfterFull : PackageFate::kNotMainFile;
    }
  }
  StageProgress loading(env, RunStage::kLoading, loads.size());
  StageProgress merging(env, RunStage::kMerging, jobs.size());
  const FirstFailure failure = RunInOrder(threads, tasks, [&](std::size_t k) {
    const PackageJob& job = jobs[k];
    const std::string path = PackagePath(context.packages[job.package]);
    try {
      const std::uint8_t typeId = (*notes)[job.package].type;
      if (job.full) {
        merging.Begin(typeId);
        job.updater->ApplyFullPackage(directory, path.c_str());
      } else {
        // The load the package's merge would make first, made here so that
        // it is told apart.
        if (!job.updater->Replaced() && !job.updater->IsLoaded()) {
          loading.Begin(typeId);
          job.updater->LoadDatabase(directory, MissingFiles::kCreateEmpty);
        }
        merging.Begin(typeId);
        job.updater->ApplyIncrementalPackage(directory, path.c_str());
      }
    } catch (CVirusException& e) {
      e.NamePath(path);
      throw;
    }
  });
  if (failure.error) {
    // As the serial run leaves them: the failed package's header noted,
    // nothing after it.
    const std::uint32_t failed = jobs[failure.index].package;
    for (std::uint32_t i = failed; i < context.packageCount; ++i) {
      PackageNote& note = (*notes)[i];
      note.fate = i == failed ? PackageFate::kFailed : PackageFate::kNotReached;
      if (i == failed) continue;
      note.kind = 0;
      note.type = 0;
      note.recognized = false;
    }
    *current = (*notes)[failed].type;
    std::rethrow_exception(failure.error);
  }
  // A package that cannot be opened stops the run where it stands.
  *current = lastType;
  if (unreadable != context.packageCount) {
    CVirusException error(kOpenFileError, "the package cannot be opened");
    error.NamePath(PackagePath(context.packages[unreadable]));
    throw error;
  }
}

// Verifies, saves and releases every database on the pool's threads; the
// failure of the lowest type id wins, as in a run in type order.
void SaveDatabases(const UpdateEnv& env, const ApplyContext& context,
                   const UpdaterRegistry& registry, unsigned threads, std::uint8_t* current) {
  const char* directory = context.databaseDir.c_str();
  std::vector<DatabaseUpdater*> updaters;
  std::vector<std::uint8_t> types;
  std::vector<OrderedTask> tasks;
  for (const auto& [typeId, updater] : registry) {
    tasks.push_back({updaters.size(), false});
    updaters.push_back(updater.get());
    types.push_back(typeId);
  }
  StageProgress saving(env, RunStage::kSaving, updaters.size());
  const FirstFailure failure = RunInOrder(threads, tasks, [&](std::size_t k) {
    DatabaseUpdater& updater = *updaters[k];
    saving.Begin(types[k]);
    if (!updater.VerifyDatabase()) Raise(kRecordNotMatch);
    updater.SaveDatabase(directory);
    // From here on the run needs only the database's file names.
    updater.ReleaseRecords();
  });
  if (failure.error) {
    *current = types[failure.index];
    std::rethrow_exception(failure.error);
  }
}

// Applies every package, then verifies and saves every database; commits
// nothing. Any exception leaves with `current` naming the type being worked on.
void ApplyAndSave(const UpdateEnv& env, const ApplyContext& context,
                  const UpdaterRegistry& registry, std::uint8_t* current,
                  std::vector<PackageNote>* notes) {
  const unsigned threads = UpdateThreadCount(env.threads);
  ApplyPackages(env, context, registry, threads, current, notes);
  SaveDatabases(env, context, registry, threads, current);
}

// The one commit point: every database is saved and checked. Without the
// marker, a backup left by a failed delete or a kill is stale and goes next
// time. False when the marker cannot be removed: every call starts by
// putting back the backups the marker stands for, so the run is not
// committed and nothing is.
bool CommitDatabases(const UpdateEnv& env, const ApplyContext& context,
                     const UpdaterRegistry& registry) {
  if (!env.platform.DeleteFile(context.databaseDir + kPendingMarkerName)) return false;
  for (const auto& [typeId, updater] : registry) {
    if (Touched(*updater)) updater->FinishUpdate(context.databaseDir.c_str(), true);
  }
  return true;
}

// Puts every touched database back from its backups. The marker stays while
// a backup could not be put back, so that the next run finishes the job.
void RollBackDatabases(const UpdateEnv& env, const ApplyContext& context,
                       const UpdaterRegistry& registry) {
  for (const auto& [typeId, updater] : registry) {
    if (Touched(*updater)) updater->FinishUpdate(context.databaseDir.c_str(), false);
  }
  ClearRunPending(env.platform, context.databaseDir);
}

// Compares the checksum stored in every written file with the one the
// package stamp file expects; marks mismatching databases with digit 9. A
// file that cannot be read does not carry the expected checksum. A file
// the set gives no usable checksum is not checked, and named as such.
bool ChecksumsMatch(const UpdateEnv& env, const ApplyContext& context,
                    const UpdaterRegistry& registry, std::string* errorCounts,
                    std::vector<std::string>* uncheckedFiles,
                    std::vector<std::string>* mismatchedFiles) {
  bool match = true;
  StageProgress checking(env, RunStage::kChecking,
                         std::count_if(registry.begin(), registry.end(),
                                       [](const auto& entry) { return Touched(*entry.second); }));
  for (const auto& [typeId, updater] : registry) {
    if (!Touched(*updater)) continue;
    checking.Begin(typeId);
    const std::size_t position = ErrorCountPosition(typeId);
    for (const std::string* name : {&updater->VqiName(), &updater->VqrName()}) {
      const std::optional<std::uint32_t> expected = ExpectedChecksum(*context.packageStamps, *name);
      if (!expected) {
        uncheckedFiles->push_back(*name);
        continue;
      }
      if (ReadStoredChecksum(env.platform, context.databaseDir + *name) != *expected) {
        match = false;
        mismatchedFiles->push_back(*name);
        (*errorCounts)[position] = '9';
      }
    }
  }
  return match;
}

// Records a successful update in the local stamp image: the new version,
// time, cleared error counts and previous version, then the checksum of
// every file written, as the package stamp file lists it.
void RecordStamps(const ApplyContext& context, const UpdaterRegistry& registry,
                  const std::string& errorCounts) {
  DataFileIni& ini = *context.localStamps;
  ini.CommitStamps(context.packageVersion, context.packageTime, errorCounts);
  // DataFileVersion may later be moved back by an older set; this stays
  // what the records hold.
  ini.SetInstalledVersion(context.packageVersion);
  for (const auto& [typeId, updater] : registry) {
    if (!Touched(*updater)) continue;
    for (const std::string* name : {&updater->VqiName(), &updater->VqrName()}) {
      ini.SetChecksum(*name, context.packageStamps->ReadInt(kChecksumSection, *name, 0));
    }
  }
}

// The package files (main and companion) of the packages the run read whose
// body does not carry their header's checksum. A diagnosis for failed runs
// only: such a package is read as the format allows.
std::vector<std::string> DamagedPackageFiles(Platform& platform,
                                             const std::vector<PackageNote>& notes) {
  std::vector<std::string> damaged;
  for (const PackageNote& note : notes) {
    if (note.fate != PackageFate::kApplied && note.fate != PackageFate::kFailed) continue;
    std::vector<std::string> files = {note.path};
    try {
      const char* path = note.path.c_str();
      files.push_back(note.kind == kFullMain ? FullCompanionPath(path)
                                             : IncrementalCompanionPath(path));
    } catch (const CVirusException&) {
      // A path that names no companion file (the run refused it as well).
    }
    for (const std::string& file : files) {
      if (CheckBodyChecksum(platform, file) == BodyCheck::kDiffers) damaged.push_back(file);
    }
  }
  return damaged;
}

// A failed run counts three failures against the type it was working on.
int CountFailure(const ApplyContext& context, std::uint8_t typeId) {
  for (int i = 0; i < kFailuresPerRollback; ++i) context.localStamps->AddError(typeId);
  context.localStamps->Save();
  return 1;
}

}  // namespace

std::vector<PackageHeader> ReadPackageHeaders(Platform& platform, const PackageEntry* packages,
                                              std::uint32_t count) {
  std::vector<PackageHeader> headers(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t bytes[kIdentitySize];
    std::size_t got = 0;
    PackageHeader& header = headers[i];
    header.opened = platform.ReadFilePrefix(PackagePath(packages[i]), bytes, sizeof bytes, &got);
    TableIdentity identity{};
    header.complete = header.opened && ParseIdentity(bytes, got, &identity);
    header.kind = identity.kind;
    header.type = identity.type;
  }
  return headers;
}

PackageRole ClassifyPackage(const PackageHeader& header) {
  if (!header.opened) return PackageRole::kUnreadable;
  if (!header.complete) return PackageRole::kTooShort;
  const DatabaseDescriptor* row = FindDatabase(header.type);
  if (row == nullptr || !row->HasUpdater()) return PackageRole::kUnknownType;
  if (header.kind == kFullMain) return PackageRole::kFull;
  if (header.kind == kIncrementalMain) return PackageRole::kIncremental;
  return PackageRole::kOther;
}

std::optional<std::uint32_t> ExpectedChecksum(const IniFile& packageStamps,
                                              const std::string& fileName) {
  const std::uint32_t value = packageStamps.ReadInt(kChecksumSection, fileName, kMissingChecksum);
  if (value == 0 || value == kMissingChecksum) return std::nullopt;
  return value;
}

std::string IncompleteSetDetail(const IniFile& packageStamps,
                                const std::vector<PackageHeader>& headers) {
  std::set<std::uint8_t> updated;
  for (const PackageHeader& header : headers) {
    const PackageRole role = ClassifyPackage(header);
    if (role == PackageRole::kFull || role == PackageRole::kIncremental) {
      updated.insert(header.type);
    }
  }
  std::string detail;
  for (const DatabaseDescriptor& database : UpdatedDatabasesAscending()) {
    if (updated.count(database.typeId) != 0) continue;
    std::vector<std::string> listed;
    for (const std::string& name : {database.MainName(), database.CompanionName()}) {
      if (ExpectedChecksum(packageStamps, name)) listed.push_back(name);
    }
    if (listed.empty()) continue;
    if (!detail.empty()) detail += "; ";
    detail += "the set lists " + listed[0];
    if (listed.size() > 1) detail += " and " + listed[1];
    detail += ", but no package of the call updates " + DatabaseLabel(database.typeId);
  }
  return detail;
}

int RunApplyPhase(const UpdateEnv& env, const ApplyContext& context, UpdateReport* report) {
  report->packages.resize(context.packageCount);
  // Until the run ends otherwise, a failure: whatever escapes the phase
  // leaves the report rolled back. Valid until another part replaces it.
  RolledBackRun& failure = report->Become<RolledBackRun>();
  UpdaterRegistry registry;
  BuildRegistry(env, &registry);
  std::uint8_t current = 0;
  // An installation the run cannot write is refused before the first backup.
  UnwritableFile unwritable;
  if (!MayWriteInstallation(env.platform, context, &unwritable)) {
    NoteSystemRefusal(report, unwritable.error, unwritable.path, RefusalReason::kNotWritable);
    std::get<RefusedRun>(report->outcome).reason = RefusalReason::kNotWritable;
    return CountFailure(context, current);
  }
  if (!MarkRunPending(env.platform, context.databaseDir)) {
    // The run's first write: most often a directory the caller may not write.
    NoteSystemRefusal(report, env.platform.LastError(), context.databaseDir + kPendingMarkerName,
                      RefusalReason::kWriteFailed);
    return CountFailure(context, current);
  }
  try {
    try {
      ApplyAndSave(env, context, registry, &current, &report->packages);
    } catch (const CVirusException& e) {
      failure.errorCode = e.code();
      failure.errorPath = e.path();
      failure.errorReason = e.reason();
      throw;
    } catch (const std::bad_alloc&) {
      failure.errorCode = kAllocMemoryError;
      throw;
    }
  } catch (...) {
    failure.chargedType = current;
    failure.damagedFiles = DamagedPackageFiles(env.platform, report->packages);
    RollBackDatabases(env, context, registry);
    return CountFailure(context, current);
  }

  // Checked before the commit: a database whose files differ from what the
  // producer built is never installed.
  std::string errorCounts(kErrorCountStringLength, '0');
  std::vector<std::string> uncheckedFiles;
  std::vector<std::string> mismatchedFiles;
  if (!ChecksumsMatch(env, context, registry, &errorCounts, &uncheckedFiles, &mismatchedFiles)) {
    report->outcome = ChecksumMismatchRun{std::move(mismatchedFiles), std::move(uncheckedFiles),
                                          DamagedPackageFiles(env.platform, report->packages)};
    RollBackDatabases(env, context, registry);
    context.localStamps->SetErrorCounts(errorCounts);
    context.localStamps->Save();
    return 1;
  }
  if (!CommitDatabases(env, context, registry)) {
    failure.errorCode = kWriteFileError;
    failure.errorPath = context.databaseDir + kPendingMarkerName;
    failure.errorReason = "the run's marker cannot be removed, so nothing is committed";
    failure.uncheckedFiles = std::move(uncheckedFiles);
    RollBackDatabases(env, context, registry);
    return CountFailure(context, current);
  }
  // The one replace of the stamp file is the commit point of the versions:
  // when it fails, the file keeps the old version and the next run repeats
  // the (harmless) merge.
  RecordStamps(context, registry, errorCounts);
  if (!context.localStamps->Save()) {
    report->outcome = StampsNotSavedRun{std::move(uncheckedFiles)};
    return 1;
  }
  report->outcome = AppliedRun{std::move(uncheckedFiles)};
  return 0;
}

}  // namespace vq
