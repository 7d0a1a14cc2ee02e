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
constexpr int kFailuresPerRollback = 3;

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
    const std::string path = PackagePath(context.packages[i]);
    std::uint8_t header[4];
    std::size_t got = 0;
    if (!platform.ReadFilePrefix(path, header, sizeof header, &got)) {
      unreadable = i;
      (*notes)[i].fate = PackageFate::kFailed;
      break;
    }
    PackageNote& note = (*notes)[i];
    if (got < sizeof header) {
      note.fate = PackageFate::kTooShort;
      continue;
    }
    note.kind = header[0];
    note.type = header[1];
    note.recognized = IsRecordFileKind(header[0]) && FindDatabase(header[1]) != nullptr;
    lastType = header[1];
    DatabaseUpdater* updater = registry.Find(header[1]);
    if (updater == nullptr) {
      note.fate = PackageFate::kUnknownType;
      continue;
    }
    bool& typeReplaced = replaced.try_emplace(header[1], updater->Replaced()).first->second;
    if (header[0] == kFullMain || (header[0] == kIncrementalMain && !typeReplaced)) {
      jobs.push_back({i, updater, header[0] == kFullMain});
      if (header[0] == kIncrementalMain && !updater->IsLoaded()) loads[header[1]] = true;
      tasks.push_back({header[1], !MayRunAhead(header[1], listed ? &names : nullptr, *updater)});
      typeReplaced = typeReplaced || header[0] == kFullMain;
      note.fate = PackageFate::kApplied;
    } else {
      note.fate =
          header[0] == kIncrementalMain ? PackageFate::kAfterFull : PackageFate::kNotMainFile;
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
// time.
void CommitDatabases(const UpdateEnv& env, const ApplyContext& context,
                     const UpdaterRegistry& registry) {
  env.platform.DeleteFile(context.databaseDir + kPendingMarkerName);
  for (const auto& [typeId, updater] : registry) {
    if (Touched(*updater)) updater->FinishUpdate(context.databaseDir.c_str(), true);
  }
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
// file that cannot be read does not carry the expected checksum.
bool ChecksumsMatch(const UpdateEnv& env, const ApplyContext& context,
                    const UpdaterRegistry& registry, std::string* errorCounts,
                    std::vector<std::string>* mismatched) {
  bool match = true;
  StageProgress checking(env, RunStage::kChecking,
                         std::count_if(registry.begin(), registry.end(),
                                       [](const auto& entry) { return Touched(*entry.second); }));
  for (const auto& [typeId, updater] : registry) {
    if (!Touched(*updater)) continue;
    checking.Begin(typeId);
    const std::size_t position = ErrorCountPosition(typeId);
    for (const std::string* name : {&updater->VqiName(), &updater->VqrName()}) {
      const std::uint32_t expected =
          context.packageStamps->ReadInt(kChecksumSection, *name, kMissingChecksum);
      if (expected == 0 || expected == kMissingChecksum) continue;
      if (ReadStoredChecksum(env.platform, context.databaseDir + *name) != expected) {
        match = false;
        mismatched->push_back(*name);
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

int RunApplyPhase(const UpdateEnv& env, const ApplyContext& context, UpdateReport* report) {
  report->packages.resize(context.packageCount);
  report->outcome = UpdateOutcome::kRolledBack;
  UpdaterRegistry registry;
  BuildRegistry(env, &registry);
  // A run that was killed left its backups (and maybe temporary files):
  // put the databases back as they were before it, then start afresh.
  std::uint8_t current = 0;
  if (!RecoverInterruptedRun(env.platform, context.databaseDir)) {
    // Only an interrupted run's marker makes the recovery fail.
    report->outcome = UpdateOutcome::kRefused;
    report->refusal = RefusalReason::kRecoveryFailed;
    return CountFailure(context, current);
  }
  // An installation the run cannot write is refused before the first backup.
  UnwritableFile unwritable;
  if (!MayWriteInstallation(env.platform, context, &unwritable)) {
    NoteSystemRefusal(report, unwritable.error, unwritable.path, RefusalReason::kNotWritable);
    report->refusal = RefusalReason::kNotWritable;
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
      report->errorCode = e.code();
      report->errorPath = e.path();
      report->errorReason = e.reason();
      throw;
    } catch (const std::bad_alloc&) {
      report->errorCode = kAllocMemoryError;
      throw;
    }
  } catch (...) {
    report->chargedType = current;
    report->damagedFiles = DamagedPackageFiles(env.platform, report->packages);
    RollBackDatabases(env, context, registry);
    return CountFailure(context, current);
  }

  // Checked before the commit: a database whose files differ from what the
  // producer built is never installed.
  std::string errorCounts(kErrorCountStringLength, '0');
  if (!ChecksumsMatch(env, context, registry, &errorCounts, &report->mismatchedFiles)) {
    report->outcome = UpdateOutcome::kChecksumMismatch;
    report->damagedFiles = DamagedPackageFiles(env.platform, report->packages);
    RollBackDatabases(env, context, registry);
    context.localStamps->SetErrorCounts(errorCounts);
    context.localStamps->Save();
    return 1;
  }
  CommitDatabases(env, context, registry);
  // The one replace of the stamp file is the commit point of the versions:
  // when it fails, the file keeps the old version and the next run repeats
  // the (harmless) merge.
  RecordStamps(context, registry, errorCounts);
  if (!context.localStamps->Save()) {
    report->outcome = UpdateOutcome::kStampsNotSaved;
    return 1;
  }
  report->outcome = UpdateOutcome::kApplied;
  return 0;
}

}  // namespace vq
