// The apply phase: builds the fifteen updaters, hands every package to the
// updater of its type, verifies, saves and releases each database once its
// last package is applied, checks the written files against the package
// stamp file, then commits every database in one step (or rolls every one
// back) and records the stamps.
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
#include "recordstore/pending_replacements.h"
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

void BuildRegistry(const UpdateEnv& env, const std::string& databaseDir,
                   UpdaterRegistry* registry) {
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(env, database.typeId, databaseDir);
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

// Whether a database's packages may run before every package ahead of them
// is known to succeed: not when one of its files is missing (loading creates
// it empty, and a rollback keeps it) nor for the split database, whose
// closed parts are patched in place. A failure ahead would otherwise leave
// a trace the serial run does not.
bool MayRunAhead(std::uint8_t typeId, const std::vector<std::string>* listing) {
  const DatabaseDescriptor* row = FindDatabase(typeId);
  if (row == nullptr || row->IsSplit() || listing == nullptr) {
    return false;
  }
  for (const std::string& name : {row->MainName(), row->CompanionName()}) {
    if (std::find(listing->begin(), listing->end(), name) == listing->end()) return false;
  }
  return true;
}

// One step of the run on the pool: a package handed to the updater of its
// type; a database verified, written and released; or its written files
// flushed and renamed into place.
struct RunStep {
  static constexpr std::size_t kSave = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFlush = static_cast<std::size_t>(-2);
  static constexpr std::size_t kBackUp = static_cast<std::size_t>(-3);
  std::size_t job;  // the package's job, or kSave, kFlush or kBackUp
  std::uint8_t type;
};

// What each database holds in memory while the run works on it, its save's
// copies included, and what the run lets the databases in memory hold at
// once: as much as the largest database but the split one, beside the split
// one. The largest is then alone beside the split one; smaller ones may
// share its room.
struct HeldMemory {
  std::map<std::uint8_t, std::uint64_t> byType;
  std::uint64_t budget = 0;
};

HeldMemory EstimateHeldMemory(const ApplyContext& context, const UpdaterRegistry& registry,
                              const PackagePlan& plan) {
  std::map<std::uint8_t, std::vector<DatabaseUpdater::PlannedPackage>> packages;
  for (const PackageJob& job : plan.jobs) {
    packages[job.type].push_back({PackagePath(context.packages[job.package]), job.full});
  }
  HeldMemory memory;
  std::uint64_t largest = 0;
  std::uint64_t split = 0;
  for (const auto& [typeId, planned] : packages) {
    const DatabaseUpdater& updater = *registry.Find(typeId);
    const DatabaseUpdater::HeldBytes held = updater.HeldBytesEstimate(planned);
    const std::uint64_t bytes = held.records + held.saveCopy;
    memory.byType[typeId] = bytes;
    if (updater.Row().IsSplit()) {
      split = bytes;
    } else {
      largest = std::max(largest, bytes);
    }
  }
  memory.budget = largest + split;
  return memory;
}

// The steps of ApplyAndSave. A backup that fails is made again, or not, by
// the package's own load: backups are unchecked.
void BackUpStep(DatabaseUpdater& updater) {
  try {
    updater.BackUpAhead();
  } catch (...) {
  }
}

// Verifies and writes the database (when `saves`), leaving its files to
// `pending`, then frees its records: from here on the run needs only its
// file names. Gives its failure back rather than throwing it.
std::exception_ptr SaveStep(DatabaseUpdater& updater, bool saves, PendingReplacements* pending,
                            StageProgress& saving) {
  std::exception_ptr error;
  if (saves) {
    try {
      saving.Begin(updater.Row().typeId);
      if (!updater.VerifyDatabase()) Raise(kRecordNotMatch);
      updater.SaveDatabaseUnflushed(pending);
    } catch (...) {
      // A save that failed halfway installs none of its files.
      pending->AbandonAll();
      error = std::current_exception();
    }
  }
  updater.ReleaseRecords();
  return error;
}

std::exception_ptr FlushStep(PendingReplacements* pending) {
  try {
    pending->CommitAll();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Hands one package to its updater; its failure names the package.
void PackageStep(DatabaseUpdater& updater, const PackageJob& job, const ApplyContext& context,
                 StageProgress& loading, StageProgress& merging) {
  const std::string path = PackagePath(context.packages[job.package]);
  try {
    if (job.full) {
      merging.Begin(job.type);
      updater.ApplyFullPackage(path.c_str());
      return;
    }
    // The load the package's merge would make first, made here so that it
    // is told apart.
    if (!updater.Replaced() && !updater.IsLoaded()) {
      loading.Begin(job.type);
      updater.LoadDatabase(MissingFiles::kCreateEmpty);
    }
    merging.Begin(job.type);
    updater.ApplyIncrementalPackage(path.c_str());
  } catch (CVirusException& e) {
    e.NamePath(path);
    throw;
  }
}

// Hands every package to the updater of its type and saves each database
// once its last package in the call's order is applied: the steps of one
// database in their order, those of different databases on the pool's
// threads, as many databases in memory at once as HeldMemory's budget
// allows (one at a time on one thread). Nothing is
// committed. The first package failure in package order wins, whatever was
// saved before it (the rollback puts it back); the notes then read as if the
// run had stopped there. A failed verify or save never stops a later
// package, whose failure would win: without one, the failure of the lowest
// type id wins. Any exception leaves with `current` naming the type being
// worked on.
void ApplyAndSave(const UpdateEnv& env, const ApplyContext& context,
                  const UpdaterRegistry& registry, std::uint8_t* current,
                  std::vector<PackageNote>* notes) {
  Platform& platform = env.platform;
  const unsigned threads = UpdateThreadCount(env.threads);
  const PackagePlan plan = ClassifyPackages(*context.headers);
  const std::uint32_t stop = plan.unreadable.value_or(context.packageCount);
  std::uint8_t lastType = *current;
  for (std::uint32_t i = 0; i < context.packageCount && i <= stop; ++i) {
    const PackageHeader& header = (*context.headers)[i];
    PackageNote& note = (*notes)[i];
    note.fate = plan.fates[i];
    if (i == stop || note.fate == PackageFate::kTooShort) continue;
    note.kind = header.kind;
    note.type = header.type;
    note.recognized = IsRecordFileKind(header.kind) && FindDatabase(header.type) != nullptr;
    lastType = header.type;
  }
  std::vector<std::string> names;
  const bool listed = threads > 1 && platform.ListDirectory(context.databaseDir, &names);
  std::map<std::uint8_t, std::size_t> firstJob;  // by type
  std::map<std::uint8_t, std::size_t> lastJob;
  for (std::size_t k = 0; k < plan.jobs.size(); ++k) {
    firstJob.try_emplace(plan.jobs[k].type, k);
    lastJob[plan.jobs[k].type] = k;
  }
  const HeldMemory memory = EstimateHeldMemory(context, registry, plan);
  std::vector<RunStep> steps;
  std::vector<OrderedTask> tasks;
  // The backups of the databases that may run ahead come first: they wait
  // for the disk, not for memory. A failure ahead puts them back unchanged.
  for (const auto& [typeId, k] : lastJob) {
    if (!MayRunAhead(typeId, listed ? &names : nullptr)) continue;
    steps.push_back({RunStep::kBackUp, typeId});
    tasks.push_back({typeId, false, false});
  }
  std::set<std::uint8_t> loads;  // the databases an incremental package loads
  for (std::size_t k = 0; k < plan.jobs.size(); ++k) {
    const PackageJob& job = plan.jobs[k];
    if (!job.full) loads.insert(job.type);
    steps.push_back({k, job.type});
    OrderedTask task{job.type, !MayRunAhead(job.type, listed ? &names : nullptr)};
    // From its first package until its save, the database is in memory.
    if (firstJob.at(job.type) == k)
      task.holds = std::max<std::uint64_t>(memory.byType.at(job.type), 1);
    tasks.push_back(task);
    // Every step of the database before it has finished: it follows them
    // in the database's lane. It keeps its failure, so that a gated package
    // after it need not wait for it. Its memory is free once it is written:
    // the flush waits for the disk while the next database loads.
    if (lastJob.at(job.type) == k) {
      steps.push_back({RunStep::kSave, job.type});
      tasks.push_back({job.type, false, false, 0, true});
      steps.push_back({RunStep::kFlush, job.type});
      tasks.push_back({job.type, false, false});
    }
  }
  // Those no package touches, as every database is saved.
  for (const auto& [typeId, updater] : registry) {
    if (lastJob.count(typeId) != 0) continue;
    steps.push_back({RunStep::kSave, typeId});
    tasks.push_back({typeId, false, false});
  }
  // What each database's save left to flush; filled by its lane only.
  std::map<std::uint8_t, PendingReplacements> unflushed;
  for (const auto& [typeId, updater] : registry) unflushed.try_emplace(typeId);
  StageProgress loading(env, RunStage::kLoading, loads.size());
  StageProgress merging(env, RunStage::kMerging, plan.jobs.size());
  StageProgress saving(env, RunStage::kSaving, registry.size());
  // One per step; each written by the thread running its step only.
  std::vector<std::exception_ptr> saveErrors(steps.size());
  const FirstFailure failure = RunInOrder(
      threads, tasks,
      [&](std::size_t s) {
        const RunStep& step = steps[s];
        DatabaseUpdater& updater = *registry.Find(step.type);
        PendingReplacements& pending = unflushed.at(step.type);
        switch (step.job) {
          case RunStep::kBackUp:
            BackUpStep(updater);
            return;
          case RunStep::kSave:
            // A package that cannot be opened fails the run: nothing is saved.
            saveErrors[s] = SaveStep(updater, !plan.unreadable, &pending, saving);
            return;
          case RunStep::kFlush:
            saveErrors[s] = FlushStep(&pending);
            return;
          default:
            PackageStep(updater, plan.jobs[step.job], context, loading, merging);
        }
      },
      memory.budget);
  if (failure.error) {
    // As the serial run leaves them: the failed package's header noted,
    // nothing after it.
    const std::uint32_t failed = plan.jobs[steps[failure.index].job].package;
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
  if (plan.unreadable) {
    CVirusException error(kOpenFileError, "the package cannot be opened");
    error.NamePath(PackagePath(context.packages[*plan.unreadable]));
    throw error;
  }
  const RunStep* firstSaveFailure = nullptr;
  std::exception_ptr saveError;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (!saveErrors[s] || (firstSaveFailure && firstSaveFailure->type < steps[s].type)) continue;
    firstSaveFailure = &steps[s];
    saveError = saveErrors[s];
  }
  if (saveError) {
    *current = firstSaveFailure->type;
    std::rethrow_exception(saveError);
  }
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
    if (Touched(*updater)) updater->FinishUpdate(true);
  }
  return true;
}

// Puts every touched database back from its backups. The marker stays while
// a backup could not be put back, so that the next run finishes the job.
void RollBackDatabases(const UpdateEnv& env, const ApplyContext& context,
                       const UpdaterRegistry& registry) {
  for (const auto& [typeId, updater] : registry) {
    if (Touched(*updater)) updater->FinishUpdate(false);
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
    for (const std::string& name : updater->Row().CheckedFileNames()) {
      const ChecksumCheck check =
          CheckStoredChecksum(env.platform, *context.packageStamps, context.databaseDir, name);
      if (check == ChecksumCheck::kNotListed) {
        uncheckedFiles->push_back(name);
        continue;
      }
      if (check == ChecksumCheck::kDiffers) {
        match = false;
        mismatchedFiles->push_back(name);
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
    for (const std::string& name : updater->Row().CheckedFileNames()) {
      ini.SetChecksum(name, context.packageStamps->ReadInt(kChecksumSection, name, 0));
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
  if (!IsPackageMainFile(header.kind)) return PackageRole::kOther;
  return header.kind == kFullMain ? PackageRole::kFull : PackageRole::kIncremental;
}

PackagePlan ClassifyPackages(const std::vector<PackageHeader>& headers) {
  PackagePlan plan;
  plan.fates.assign(headers.size(), PackageFate::kNotReached);
  std::set<std::uint8_t> replaced;
  for (std::uint32_t i = 0; i < headers.size(); ++i) {
    const PackageHeader& header = headers[i];
    PackageFate& fate = plan.fates[i];
    switch (ClassifyPackage(header)) {
      case PackageRole::kUnreadable:
        fate = PackageFate::kFailed;
        plan.unreadable = i;
        return plan;
      case PackageRole::kTooShort:
        fate = PackageFate::kTooShort;
        break;
      case PackageRole::kUnknownType:
        fate = PackageFate::kUnknownType;
        break;
      case PackageRole::kFull:
        plan.jobs.push_back({i, header.type, true});
        replaced.insert(header.type);
        fate = PackageFate::kApplied;
        break;
      case PackageRole::kIncremental:
        if (replaced.count(header.type) != 0) {
          fate = PackageFate::kAfterFull;
          break;
        }
        plan.jobs.push_back({i, header.type, false});
        fate = PackageFate::kApplied;
        break;
      case PackageRole::kOther:
        fate = PackageFate::kNotMainFile;
        break;
    }
  }
  return plan;
}

ChecksumCheck CheckStoredChecksum(Platform& platform, const IniFile& packageStamps,
                                  const std::string& databaseDir, const std::string& fileName) {
  const std::optional<std::uint32_t> expected = ExpectedChecksum(packageStamps, fileName);
  if (!expected) return ChecksumCheck::kNotListed;
  return ReadStoredChecksum(platform, databaseDir + fileName) == *expected
             ? ChecksumCheck::kMatches
             : ChecksumCheck::kDiffers;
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
  BuildRegistry(env, context.databaseDir, &registry);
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
