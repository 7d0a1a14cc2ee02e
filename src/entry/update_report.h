// What one update run did and why, for callers inside this project (vqtool,
// tests) that need more than the exports' 0 or 1. The exports run the same
// code and drop the report.
#ifndef VQ_ENTRY_UPDATE_REPORT_H_
#define VQ_ENTRY_UPDATE_REPORT_H_

#include <cstdint>
#include <string>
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

enum class RefusalReason {
  kNone,
  kBadArguments,        // a null argument or a null package list
  kPathTooLong,         // a path does not fit the product's buffers
  kNoPackageDirectory,  // the first package path has no directory
  kNoInstallation,      // the root has no VQ3 directory
  kLocked,              // another run holds the installation's lock
  kNotWritable,         // permission denied or a read-only file system (refusalDetail: the path)
  kNoSpace,             // the disk was full when the run first wrote (refusalDetail: the path)
  kLockUnavailable,     // the lock file cannot be opened for another cause
  kWriteFailed,         // the run's first file cannot be written for another cause
  kLowDiskSpace,        // less free space than an update needs
  kUnreadableStamps,    // a stamp file exists but cannot be read
  kNoPackageVersion,    // the package stamp file gives no version
  kOlderSet,            // the set is older than the installed data
  kWrongBase,           // the set's BaseVersions do not list the installed version
  kIncompleteSet,       // the set lists checksums of a database no package of the call updates
                        // (refusalDetail: each database and its files)
  kRecoveryFailed,      // a killed run's backups could not be put back (a marker says so)
  // Only a build with trusted package keys checks these:
  kManifestMissing,   // no signed manifest (vq120011.sig) beside the package stamp file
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
  kFailed,       // the run failed in it (the report's errorCode and errorPath)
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

struct UpdateReport {
  int result = 1;
  UpdateOutcome outcome = UpdateOutcome::kRefused;
  RefusalReason refusal = RefusalReason::kNone;
  // The error that rolled the run back (kRolledBack): its code (0 when it
  // was not a CVirusException) and the type id it was charged to.
  std::int32_t errorCode = 0;
  std::uint8_t chargedType = 0;
  // The file the error concerns and its reason in words, when the raiser
  // or a caller on the way up gave them.
  std::string errorPath;
  std::string errorReason;
  std::vector<PackageNote> packages;
  // Files whose stored checksum differs from the package stamp file's.
  std::vector<std::string> mismatchedFiles;
  // Files the run wrote for which the package stamp file gives no usable
  // checksum (missing, unreadable or 0): not checked.
  std::vector<std::string> uncheckedFiles;
  // The call began by putting back the databases of a run that was
  // interrupted (its marker and backups were found).
  bool interruptedRunPutBack = false;
  // After a failure or a mismatch: the package files the run read whose body
  // does not carry their own header's checksum (kDamagedBody).
  std::vector<std::string> damagedFiles;
  std::string localVersion;
  std::string packageVersion;
  // What a refusal concerns: a file name and the system's word, the
  // versions a signature check compared.
  std::string refusalDetail;
  // The system's error code (errno, GetLastError) behind a refusal; 0 when
  // none was involved.
  std::int32_t systemError = 0;
};

// What the report says of each of its damagedFiles.
inline constexpr char kDamagedBody[] = "damaged: its body does not match its header's checksum";

// Fills in the refusal that a failed call on `path` stands for, from the
// system's word on it: not writable, no space, a lock held, else
// `otherwise`; the path, the system's word and its code go beside it.
void NoteSystemRefusal(UpdateReport* report, const SystemError& error, const std::string& path,
                       RefusalReason otherwise);

// A short English sentence for each value, for reports.
const char* Describe(UpdateOutcome outcome);
const char* Describe(RefusalReason reason);
const char* Describe(PackageFate fate);

}  // namespace vq

#endif  // VQ_ENTRY_UPDATE_REPORT_H_
