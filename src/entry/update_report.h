// What one update run did and why, for callers inside this project (vqtool,
// tests) that need more than the exports' 0 or 1. The exports run the same
// code and drop the report.
#ifndef VQ_ENTRY_UPDATE_REPORT_H_
#define VQ_ENTRY_UPDATE_REPORT_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace vq {

enum class UpdateOutcome {
  kApplied,           // every database saved and checked; stamps recorded (result 0)
  kNothingToDo,       // no packages, or the set is not newer than the data (result 0)
  kRefused,           // stopped before any database was backed up or written (result 1)
  kRolledBack,        // a database failed: every backup put back (result 1)
  kChecksumMismatch,  // a written file does not carry the set's checksum: every database
                      // put back, the version does not move (result 1)
  kStampsNotSaved,    // committed, but the stamp file could not be replaced (result 1)
};

// What the exports hand to the host.
inline constexpr int kResultDone = 0;
inline constexpr int kResultFailed = 1;

enum class RefusalReason {
  kNone,
  kBadArguments,        // a null argument or a null package list
  kPathTooLong,         // a path does not fit the product's buffers
  kNoPackageDirectory,  // the first package path has no directory
  kNoInstallation,      // the root has no database directory
  kLocked,              // another run holds the installation's lock
  kNotWritable,         // permission denied or a read-only file system (detail: the path)
  kNoSpace,             // the disk was full when the run first wrote (detail: the path)
  kLockUnavailable,     // the lock file cannot be opened for another cause
  kWriteFailed,         // the run's first file cannot be written for another cause
  kLowDiskSpace,        // less free space than an update needs
  kUnreadableStamps,    // a stamp file exists but cannot be read
  kNoPackageVersion,    // the package stamp file gives no version
  kOlderSet,            // the set is older than the installed data
  kWrongBase,           // the set's BaseVersions do not list the installed version
  kIncompleteSet,       // the set lists checksums of a database no package of the call updates
                        // (detail: each database and its files)
  kRecoveryFailed,      // a killed run's backups could not be put back (a marker says so)
  // Only a build with trusted package keys checks these:
  kManifestMissing,   // no signed manifest beside the package stamp file
  kManifestInvalid,   // the manifest cannot be read or is not in its format
  kSignatureInvalid,  // no trusted key verifies the manifest's signature
  kStampNotSigned,    // the package stamp file is not the one the manifest signs
  kVersionNotSigned,  // the package stamp file's version is not the manifest's
  kManifestExpired,   // the manifest's expiry time has passed
  kPackageNotSigned,  // a package or a companion file is not listed, or differs from its entry
};

enum class PackageFate {
  kApplied,      // merged (incremental) or installed (full)
  kTooShort,     // shorter than a record-file header: not a package
  kUnknownType,  // a database type the run keeps no updater for
  kNotMainFile,  // a companion table or an unknown kind
  kAfterFull,    // an incremental package after a full one of its type
  kFailed,       // the run failed in it (the rolled-back part's errorCode and errorPath)
  kNotReached,   // the run stopped before it
};

struct PackageNote {
  std::string path;
  PackageFate fate = PackageFate::kNotReached;
  std::uint8_t kind = 0;  // header bytes 0 and 1, when read
  std::uint8_t type = 0;
  // Carries a kind 0x10-0x13 and a type the product knows: skipping it is
  // the documented rule. A package without is most likely damaged or foreign.
  bool recognized = false;
};

// One part per outcome, holding what only that outcome has.

struct RefusedRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kRefused;
  RefusalReason reason = RefusalReason::kNone;
  // What the refusal concerns: a file name and the system's word, the
  // versions a signature check compared.
  std::string detail;
  // The system's error code (errno, GetLastError) behind the refusal; 0
  // when none was involved.
  std::int32_t systemError = 0;
};

struct NothingToDoRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kNothingToDo;
};

struct AppliedRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kApplied;
  // Files the run wrote for which the package stamp file gives no usable
  // checksum (missing, unreadable or 0): not checked.
  std::vector<std::string> uncheckedFiles;
};

struct StampsNotSavedRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kStampsNotSaved;
  std::vector<std::string> uncheckedFiles;  // as in AppliedRun
};

struct RolledBackRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kRolledBack;
  // The error that rolled the run back: its code (0 when it was not a
  // CVirusException) and the type id it was charged to.
  std::int32_t errorCode = 0;
  std::uint8_t chargedType = 0;
  // The file the error concerns and its reason in words, when the raiser
  // or a caller on the way up gave them.
  std::string errorPath;
  std::string errorReason;
  // The package files the run read whose body does not carry their own
  // header's checksum (kDamagedBody).
  std::vector<std::string> damagedFiles;
  // When the run failed after the written files were checked (it could
  // not commit): as in AppliedRun.
  std::vector<std::string> uncheckedFiles;
};

struct ChecksumMismatchRun {
  static constexpr UpdateOutcome kOutcome = UpdateOutcome::kChecksumMismatch;
  // Files whose stored checksum differs from the package stamp file's.
  std::vector<std::string> mismatchedFiles;
  std::vector<std::string> uncheckedFiles;  // as in AppliedRun
  std::vector<std::string> damagedFiles;    // as in RolledBackRun
};

// A report that no run filled in is a refusal without a reason.
using OutcomePart = std::variant<RefusedRun, NothingToDoRun, AppliedRun, StampsNotSavedRun,
                                 RolledBackRun, ChecksumMismatchRun>;

struct UpdateReport {
  // One note per package of the call, in order; empty when the call was
  // refused before its package list was read.
  std::vector<PackageNote> packages;
  // The call began by putting back the databases of a run that was
  // interrupted (its marker and backups were found).
  bool interruptedRunPutBack = false;
  // The stamp files' versions, once both were read.
  std::string localVersion;
  std::string packageVersion;
  OutcomePart outcome;

  UpdateOutcome OutcomeKind() const;
  // What the exports return for this outcome: kResultDone or kResultFailed.
  int Result() const;
  // The part of `outcome`, made that part (empty) when it was another.
  template <typename Part>
  Part& Become() {
    if (!std::holds_alternative<Part>(outcome)) outcome.emplace<Part>();
    return std::get<Part>(outcome);
  }
};

// The report's part for its outcome when that is `Part`, else an empty
// one: what a reader of one outcome's fields sees of any other.
template <typename Part>
Part PartOf(const UpdateReport& report) {
  const Part* part = std::get_if<Part>(&report.outcome);
  return part != nullptr ? *part : Part{};
}

// What the report says of each of its damagedFiles.
inline constexpr char kDamagedBody[] = "damaged: its body does not match its header's checksum";

// Makes the report the refusal that a failed call on `path` stands for,
// from the system's word on it: not writable, no space, a lock held, else
// `otherwise`; the path, the system's word and its code go beside it.
void NoteSystemRefusal(UpdateReport* report, const SystemError& error, const std::string& path,
                       RefusalReason otherwise);

// What the exports make of an exception that escaped the run: a failure,
// with whatever the run had noted of it.
void NoteEscapedFailure(UpdateReport* report);

// A short English sentence for each value, for reports.
const char* Describe(UpdateOutcome outcome);
std::string Describe(RefusalReason reason);
const char* Describe(PackageFate fate);

}  // namespace vq

#endif  // VQ_ENTRY_UPDATE_REPORT_H_
