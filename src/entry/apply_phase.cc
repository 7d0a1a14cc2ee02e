// The apply phase: builds the fifteen updaters, hands every package to the
// updater of its type, verifies, saves and commits every database, checks
// the written files against the package stamp file and records the stamps.
#include "entry/apply_phase.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "entry/recovery.h"
#include "entry/stamps.h"
#include "platform/platform.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "updaters/updater_registry.h"

namespace vq {

namespace {

constexpr std::uint32_t kMissingChecksum = 0xFFFFFFFFu;
constexpr int kFailuresPerRollback = 3;

std::string PackagePath(const PackageEntry& entry) {
  return std::string(entry.path, strnlen(entry.path, sizeof entry.path));
}

bool Touched(const DatabaseUpdater& updater) { return updater.IsLoaded() || updater.Replaced(); }

void BuildRegistry(const UpdateEnv& env, UpdaterRegistry* registry) {
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(env, database.typeId);
    if (!updater) Raise(kBadTypeOrMode);
    registry->Insert(database.typeId, std::move(updater));
  }
}

// Applies every package, then verifies, saves and commits every database.
// Any exception leaves with `current` naming the type being worked on.
void ApplyPackages(const UpdateEnv& env, const ApplyContext& context,
                   const UpdaterRegistry& registry, std::uint8_t* current,
                   std::vector<PackageNote>* notes) {
  const char* directory = context.databaseDir.c_str();
  Platform& platform = env.platform;
  for (std::uint32_t i = 0; i < context.packageCount; ++i) {
    const std::string path = PackagePath(context.packages[i]);
    std::uint8_t header[4];
    std::size_t got = 0;
    if (!platform.ReadFilePrefix(path, header, sizeof header, &got)) Raise(kOpenFileError);
    PackageNote& note = (*notes)[i];
    if (got < sizeof header) {
      note.fate = PackageFate::kTooShort;
      continue;
    }
    note.kind = header[0];
    note.type = header[1];
    note.recognized = IsRecordFileKind(header[0]) && FindDatabase(header[1]) != nullptr;
    *current = header[1];
    DatabaseUpdater* updater = registry.Find(header[1]);
    if (updater == nullptr) {
      note.fate = PackageFate::kUnknownType;
      continue;
    }
    if (header[0] == kFullMain) {
      updater->ApplyFullPackage(directory, path.c_str());
      note.fate = PackageFate::kApplied;
    } else if (header[0] == kIncrementalMain && !updater->Replaced()) {
      updater->ApplyIncrementalPackage(directory, path.c_str());
      note.fate = PackageFate::kApplied;
    } else {
      note.fate =
          header[0] == kIncrementalMain ? PackageFate::kAfterFull : PackageFate::kNotMainFile;
    }
  }
  for (const auto& [typeId, updater] : registry) {
    *current = typeId;
    if (!updater->VerifyDatabase()) Raise(kRecordNotMatch);
    updater->SaveDatabase(directory);
    // From here on the run needs only the database's file names.
    updater->ReleaseRecords();
  }
  // Every database is saved: the run is committed. Without the marker, a
  // backup left by a failed delete or a kill is stale and goes next time.
  platform.DeleteFile(context.databaseDir + kPendingMarkerName);
  for (const auto& [typeId, updater] : registry) {
    if (Touched(*updater)) updater->FinishUpdate(directory, true);
  }
}

// Compares the checksum stored in every written file with the one the
// package stamp file expects; marks mismatching databases with digit 9.
bool ChecksumsMatch(const UpdateEnv& env, const ApplyContext& context,
                    const UpdaterRegistry& registry, std::string* errorCounts,
                    std::vector<std::string>* mismatched) {
  bool match = true;
  for (const auto& [typeId, updater] : registry) {
    if (!Touched(*updater)) continue;
    const std::size_t position = ErrorCountPosition(typeId);
    (*errorCounts)[position] = '0';
    for (const std::string* name : {&updater->VqiName(), &updater->VqrName()}) {
      const std::uint32_t expected =
          context.packageStamps->ReadInt(kChecksumSection, *name, kMissingChecksum);
      if (expected == 0 || expected == kMissingChecksum) continue;
      const std::string file = context.rootPrefix + "VQ3" + "\\" + *name;
      if (ReadStoredChecksum(env.platform, file) != expected) {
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
  if (!RecoverInterruptedRun(env.platform, context.databaseDir) ||
      !MarkRunPending(env.platform, context.databaseDir)) {
    report->outcome = UpdateOutcome::kRefused;
    report->refusal = RefusalReason::kRecoveryFailed;
    return CountFailure(context, current);
  }
  try {
    try {
      ApplyPackages(env, context, registry, &current, &report->packages);
    } catch (const CVirusException& e) {
      report->errorCode = e.code();
      throw;
    } catch (const std::bad_alloc&) {
      report->errorCode = kAllocMemoryError;
      throw;
    }
  } catch (...) {
    report->chargedType = current;
    for (const auto& [typeId, updater] : registry) {
      if (Touched(*updater)) updater->FinishUpdate(context.databaseDir.c_str(), false);
    }
    ClearRunPending(env.platform, context.databaseDir);
    return CountFailure(context, current);
  }

  std::string errorCounts(kErrorCountStringLength, '0');
  if (!ChecksumsMatch(env, context, registry, &errorCounts, &report->mismatchedFiles)) {
    report->outcome = UpdateOutcome::kChecksumMismatch;
    context.localStamps->SetErrorCounts(errorCounts);
    context.localStamps->Save();
    return 1;
  }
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
