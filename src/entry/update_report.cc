#include "entry/update_report.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/byte_units.h"
#include "entry/stamps.h"
#include "entry/update_run.h"
#include "signing/manifest.h"

namespace vq {

UpdateOutcome UpdateReport::OutcomeKind() const {
  return std::visit([](const auto& part) { return part.kOutcome; }, outcome);
}

int UpdateReport::Result() const {
  const UpdateOutcome kind = OutcomeKind();
  return kind == UpdateOutcome::kApplied || kind == UpdateOutcome::kNothingToDo ? kResultDone
                                                                                : kResultFailed;
}

// The switch names every enumerator and has no default, so a compiler that checks enum switches
// can point here when a value is added. The empty string after it serves values outside the
// enumeration.
const char* Describe(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kApplied:
      return "applied";
    case UpdateOutcome::kNothingToDo:
      return "nothing to do: the package set is not newer than the installed data";
    case UpdateOutcome::kRefused:
      return "refused before any database was touched";
    case UpdateOutcome::kRolledBack:
      return "failed and rolled back: every installed database is as it was (a database file "
             "that was missing may now exist, empty)";
    case UpdateOutcome::kChecksumMismatch:
      return "refused: written files do not carry the package set's checksums; every database "
             "was put back and the version does not move";
    case UpdateOutcome::kStampsNotSaved:
      return "applied, but the stamp file could not be replaced: the version does not move";
  }
  return "";
}

std::string Describe(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::kNone:
      return "";
    case RefusalReason::kBadArguments:
      return "a required argument is missing";
    case RefusalReason::kPathTooLong:
      return "a path is too long for the product's buffers";
    case RefusalReason::kNoPackageDirectory:
      return "the first package path names no directory";
    case RefusalReason::kNoInstallation:
      return std::string("no installation there: the root has no ") + kDatabaseSubdir +
             " directory";
    case RefusalReason::kLocked:
      return "another update run holds the installation's lock";
    case RefusalReason::kNotWritable:
      return "the installation is not writable";
    case RefusalReason::kNoSpace:
      return "no space left on the device";
    case RefusalReason::kLockUnavailable:
      return std::string("the installation's lock file ") + kDatabaseSubdir + "/" + kLockFileName +
             " cannot be opened";
    case RefusalReason::kWriteFailed:
      return "the run's marker file cannot be written";
    case RefusalReason::kLowDiskSpace:
      return "not enough free disk space (an update needs " +
             std::to_string(kMinimumFreeBytes / kBytesPerMebibyte) + " MiB)";
    case RefusalReason::kUnreadableStamps:
      return std::string("a stamp file (") + kStampFileName + ") exists but cannot be read";
    case RefusalReason::kNoPackageVersion:
      return std::string("the package stamp file gives no ") + kVersionKey + " (missing or empty)";
    case RefusalReason::kOlderSet:
      return "the package set is older than the installed data; a failure is counted against "
             "every database and its version is recorded";
    case RefusalReason::kWrongBase:
      return std::string("the package set was made for other installed versions (") +
             kBaseVersionsKey + ")";
    case RefusalReason::kIncompleteSet:
      return "the package set is not whole";
    case RefusalReason::kRecoveryFailed:
      return "the backups of an interrupted run could not be put back";
    case RefusalReason::kManifestMissing:
      return std::string("the package set is not signed: no manifest ") +
             signing::kManifestFileName + " beside the package stamp file";
    case RefusalReason::kManifestInvalid:
      return std::string("the package set's manifest ") + signing::kManifestFileName +
             " cannot be read or is damaged";
    case RefusalReason::kSignatureInvalid:
      return "the package set's manifest is not signed by a trusted key";
    case RefusalReason::kStampNotSigned:
      return "the package stamp file differs from the one the manifest signs";
    case RefusalReason::kVersionNotSigned:
      return "the package stamp file's version is not the one the manifest signs";
    case RefusalReason::kManifestExpired:
      return "the package set's manifest has expired";
    case RefusalReason::kPackageNotSigned:
      return "a package or its companion file is not listed in the manifest, or differs from "
             "what it lists";
  }
  return "";
}

void NoteSystemRefusal(UpdateReport* report, const SystemError& error, const std::string& path,
                       RefusalReason otherwise) {
  RefusedRun refused;
  switch (error.kind) {
    case SystemErrorKind::kDenied:
      refused.reason = RefusalReason::kNotWritable;
      break;
    case SystemErrorKind::kNoSpace:
      refused.reason = RefusalReason::kNoSpace;
      break;
    case SystemErrorKind::kHeld:
      refused.reason = RefusalReason::kLocked;
      break;
    default:
      refused.reason = otherwise;
  }
  refused.detail = path;
  if (error.kind != SystemErrorKind::kNone) {
    refused.detail += std::string(": ") + Describe(error.kind);
  }
  refused.systemError = error.code;
  report->outcome = std::move(refused);
}

void NoteEscapedFailure(UpdateReport* report) { report->Become<RolledBackRun>(); }

// A PackageNote starts out as kNotReached, so a package whose note is not updated is described as
// one the run stopped before.
const char* Describe(PackageFate fate) {
  switch (fate) {
    case PackageFate::kApplied:
      return "applied";
    case PackageFate::kTooShort:
      return "skipped: shorter than a record-file header, not a package";
    case PackageFate::kUnknownType:
      return "skipped: no database of this type is updated";
    case PackageFate::kNotMainFile:
      return "skipped: not the main table of a package";
    case PackageFate::kAfterFull:
      return "skipped: an incremental package after a full one of its database";
    case PackageFate::kFailed:
      return "failed";
    case PackageFate::kNotReached:
      return "not reached: the run stopped before it";
  }
  return "";
}

}  // namespace vq
