#include "entry/update_run.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entry/apply_phase.h"
#include "entry/package_paths.h"
#include "entry/recovery.h"
#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "platform/platform.h"
#include "updaters/databases.h"
#include "vq_build_settings.h"
#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
#include "entry/signed_package_set.h"
#endif

namespace vq {

namespace {

constexpr int kDone = kResultDone;
constexpr int kRefused = kResultFailed;

// Length of a NUL-terminated string, looking at no more than limit bytes;
// limit when no NUL was found among them.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

bool Fits(const std::string& path) { return path.size() < kPathCapacity; }

#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
// A set that fails the signature check is one failure of the run, counted
// at position 0 under the run's lock; nothing else is written but what the
// repair of an interrupted run puts back, as in every call that locks.
void CountRefusedSet(Platform& platform, const ApplyContext& context, UpdateReport* report) {
  const std::unique_ptr<FileLock> lock = platform.LockFile(context.databaseDir + kLockFileName);
  if (!lock) return;
  report->interruptedRunPutBack =
      RecoverInterruptedRun(platform, context.databaseDir) == RecoveryOutcome::kPutBack;
  DataFileIni localStamps(context.localStampFile.c_str(), platform);
  if (!localStamps.Load()) return;
  localStamps.AddError(0);
  localStamps.Save();
}
#endif

// "1.0.5" for "1.0.5.000000": the numbers the version decision compares.
std::string ComparedPart(std::string_view version) {
  std::array<std::uint32_t, 3> numbers;
  ParseVersion(version, &numbers);
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

std::string WrongBaseDetail(const BaseVersionList& bases, std::string_view localVersion) {
  const std::string installed = ComparedPart(localVersion);
  std::string listed;
  for (const std::string& version : bases.versions) {
    if (!listed.empty()) listed += ", ";
    listed += bases.malformed ? version : ComparedPart(version);
  }
  if (bases.malformed) {
    return std::string("the set's ") + kBaseVersionsKey + " (" + listed +
           ") cannot be read as at most " + std::to_string(kMaxBaseVersions) +
           " versions, so it serves no installation; this installation is at " + installed;
  }
  return "the set was made for " + listed + ", this installation is at " + installed + ": " +
         NeedsSetMadeFrom(installed);
}

}  // namespace

int RunUpdate(const UpdateEnv& env, const char* root, const UpdateOptions* options,
              const PackageEntry* packages, UpdateReport* report) {
  UpdateReport unused;
  if (report == nullptr) report = &unused;
  *report = UpdateReport();
  auto refuse = [report](RefusalReason reason, std::string detail = {},
                         std::int32_t systemError = 0) {
    report->outcome = RefusedRun{reason, std::move(detail), systemError};
    return kRefused;
  };
  auto done = [report] {
    report->outcome = NothingToDoRun{};
    return kDone;
  };
  if (root == nullptr || options == nullptr) return refuse(RefusalReason::kBadArguments);
  const std::uint32_t count = options->packageCount;
  if (count == 0) return done();
  if (packages == nullptr) return refuse(RefusalReason::kBadArguments);

  // Every path is checked before anything touches the disk: a path that does
  // not fit the product's buffers would be cut and name another file.
  const std::size_t rootLength = BoundedLength(root, kPathCapacity);
  if (rootLength >= kPathCapacity) return refuse(RefusalReason::kPathTooLong);
  ApplyContext context;
  context.rootPrefix = std::string(root, rootLength) + "\\";
  context.databaseDir = context.rootPrefix + kDatabaseSubdir + "/";
  context.localStampFile = context.databaseDir + kStampFileName;
  if (!Fits(context.rootPrefix) || !Fits(context.databaseDir) || !Fits(context.localStampFile)) {
    return refuse(RefusalReason::kPathTooLong);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (BoundedLength(packages[i].path, kPathCapacity) >= kPathCapacity) {
      return refuse(RefusalReason::kPathTooLong);
    }
    PackageNote note;
    note.path.assign(packages[i].path, BoundedLength(packages[i].path, kPathCapacity));
    report->packages.push_back(std::move(note));
  }
  // The package stamp file lies beside the first package, whatever the others.
  std::string packageDir;
  if (!PackageDirectory(packages[0].path, &packageDir)) {
    return refuse(RefusalReason::kNoPackageDirectory);
  }
  context.packageStampFile = packageDir + "\\" + kStampFileName;
  if (!Fits(context.packageStampFile)) return refuse(RefusalReason::kPathTooLong);

#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
  // Before anything is locked, backed up or written. From here on the run
  // reads the checked files from the copies the check made.
  SignedPackageSet signedSet(env.platform);
  std::vector<std::string> packagePaths;
  for (const PackageNote& note : report->packages) packagePaths.push_back(note.path);
  std::string signatureDetail;
  const RefusalReason signatureRefusal =
      signedSet.Check(context.packageStampFile, packagePaths, settings::kPackageTrustKeys, UtcNow(),
                      kPackageStampBufferSize, &signatureDetail);
  if (signatureRefusal != RefusalReason::kNone) {
    CountRefusedSet(env.platform, context, report);
    return refuse(signatureRefusal, std::move(signatureDetail));
  }
  const UpdateEnv runEnv{signedSet.platform(), env.cipher, env.threads, env.progress};
#else
  const UpdateEnv& runEnv = env;
#endif
  Platform& platform = runEnv.platform;
  // One run per installation: a second run would back up, roll back and
  // rename over this one's files. The system drops the lock with the process.
  const std::string lockPath = context.databaseDir + kLockFileName;
  const std::unique_ptr<FileLock> lock = platform.LockFile(lockPath);
  if (!lock) {
    // Told apart for the report only: the exports make no further call.
    if (report == &unused) return kRefused;
    const SystemError error = platform.LastError();
    if (!platform.Exists(context.databaseDir)) return refuse(RefusalReason::kNoInstallation);
    NoteSystemRefusal(report, error, lockPath, RefusalReason::kLockUnavailable);
    return kRefused;
  }
  // A run that was killed left its backups (and maybe temporary files): the
  // databases are put back as they were before it whatever this call then
  // makes of the set, so that no answer comes from a torn installation.
  std::string recoveryFailure;
  const RecoveryOutcome recovery =
      RecoverInterruptedRun(platform, context.databaseDir, &recoveryFailure);
  if (recovery == RecoveryOutcome::kFailed) {
    // Counted as a failed run at position 0; the marker stays for the next call.
    DataFileIni localStamps(context.localStampFile.c_str(), platform);
    if (localStamps.Load()) {
      for (int i = 0; i < kFailuresPerRollback; ++i) localStamps.AddError(0);
      localStamps.Save();
    }
    return refuse(RefusalReason::kRecoveryFailed, std::move(recoveryFailure));
  }
  report->interruptedRunPutBack = recovery == RecoveryOutcome::kPutBack;

  // A volume whose free space cannot be asked for is given the benefit of the doubt.
  std::uint64_t freeBytes = 0;
  if (platform.GetDiskFreeBytes(root, &freeBytes) && freeBytes < kMinimumFreeBytes) {
    return refuse(RefusalReason::kLowDiskSpace);
  }

  // Each stamp file is read once. One that exists but cannot be read stops
  // the run before anything is written: a value it failed to give must
  // never be taken for a default and recorded.
  DataFileIni localStamps(context.localStampFile.c_str(), platform);
  IniFile packageStamps(context.packageStampFile, platform);
  const bool localRead = localStamps.Load();
  if (!localRead || !packageStamps.Load()) {
    const SystemError error = platform.LastError();
    return refuse(RefusalReason::kUnreadableStamps,
                  (localRead ? context.packageStampFile : context.localStampFile) + ": " +
                      Describe(error.kind),
                  error.code);
  }
  const std::string localVersion = localStamps.Version(kLocalVersionBufferSize);
  context.packageVersion =
      packageStamps.ReadString(kHeaderSection, kVersionKey, "", kPackageStampBufferSize);
  report->localVersion = localVersion;
  report->packageVersion = context.packageVersion;
  if (context.packageVersion.empty()) {
    return refuse(RefusalReason::kNoPackageVersion,
                  context.packageStampFile +
                      (platform.Exists(context.packageStampFile)
                           ? std::string(": [") + kHeaderSection + "] has no " + kVersionKey
                           : std::string(": no such file")));
  }
  context.packageTime =
      packageStamps.ReadString(kHeaderSection, kTimeKey, "", kPackageStampBufferSize);

  if (IsNewerVersion(localVersion, context.packageVersion)) {
    // An older package set is a failed update of every database; taking its
    // version makes the next call with the same packages a no-op.
    for (std::uint8_t typeId : UpdatedTypesAscending()) localStamps.AddError(typeId);
    // The records stay where they are: their version is pinned before
    // DataFileVersion moves back, for an installation that never recorded it.
    localStamps.SetInstalledVersion(localStamps.DataVersion(kLocalVersionBufferSize));
    localStamps.SetVersion(context.packageVersion);
    localStamps.Save();
    return refuse(RefusalReason::kOlderSet);
  }
  if (!IsNewerVersion(context.packageVersion, localVersion)) return done();
  // A set made from other installed versions cannot take this one to the
  // producer's files: refused as a whole, one failure of the run counted.
  // The records' own version: an older set offered before moved
  // DataFileVersion back without touching them.
  const std::string dataVersion = localStamps.DataVersion(kLocalVersionBufferSize);
  const BaseVersionList bases = ParseBaseVersions(
      packageStamps.ReadString(kHeaderSection, kBaseVersionsKey, "", kBaseVersionsBufferSize));
  if (!ServesInstallation(bases, dataVersion)) {
    localStamps.AddError(0);
    localStamps.Save();
    return refuse(RefusalReason::kWrongBase, WrongBaseDetail(bases, dataVersion));
  }
  // A set is applied whole or not at all: a database whose files it lists
  // but that no package updates would stay behind the version recorded.
  const std::vector<PackageHeader> headers = ReadPackageHeaders(platform, packages, count);
  std::string leftOut = IncompleteSetDetail(packageStamps, headers);
  if (!leftOut.empty()) {
    localStamps.AddError(0);
    localStamps.Save();
    return refuse(RefusalReason::kIncompleteSet, std::move(leftOut));
  }

  context.packages = packages;
  context.packageCount = count;
  context.packageStamps = &packageStamps;
  context.localStamps = &localStamps;
  context.headers = &headers;
  return RunApplyPhase(runEnv, context, report);
}

}  // namespace vq
