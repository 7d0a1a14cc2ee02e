#include "entry/update_report.h"

#include <string>

namespace vq {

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

const char* Describe(RefusalReason reason) {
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
      return "no installation there: the root has no VQ3 directory";
    case RefusalReason::kLocked:
      return "another update run holds the installation's lock";
    case RefusalReason::kNotWritable:
      return "the installation is not writable";
    case RefusalReason::kNoSpace:
      return "no space left on the device";
    case RefusalReason::kLockUnavailable:
      return "the installation's lock file VQ3/vqupdate.lock cannot be opened";
    case RefusalReason::kWriteFailed:
      return "the run's marker file cannot be written";
    case RefusalReason::kLowDiskSpace:
      return "not enough free disk space (an update needs 176 MiB)";
    case RefusalReason::kUnreadableStamps:
      return "a stamp file (vq120011.con) exists but cannot be read";
    case RefusalReason::kNoPackageVersion:
      return "the package stamp file gives no DataFileVersion (missing or empty)";
    case RefusalReason::kOlderSet:
      return "the package set is older than the installed data; a failure is counted against "
             "every database and its version is recorded";
    case RefusalReason::kWrongBase:
      return "the package set was made for other installed versions (BaseVersions)";
    case RefusalReason::kIncompleteSet:
      return "the package set is not whole";
    case RefusalReason::kRecoveryFailed:
      return "the backups of an interrupted run could not be put back";
    case RefusalReason::kManifestMissing:
      return "the package set is not signed: no manifest vq120011.sig beside the package stamp "
             "file";
    case RefusalReason::kManifestInvalid:
      return "the package set's manifest vq120011.sig cannot be read or is damaged";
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
  switch (error.kind) {
    case SystemErrorKind::kDenied:
      report->refusal = RefusalReason::kNotWritable;
      break;
    case SystemErrorKind::kNoSpace:
      report->refusal = RefusalReason::kNoSpace;
      break;
    case SystemErrorKind::kHeld:
      report->refusal = RefusalReason::kLocked;
      break;
    default:
      report->refusal = otherwise;
  }
  report->outcome = UpdateOutcome::kRefused;
  report->refusalDetail = path;
  if (error.kind != SystemErrorKind::kNone) {
    report->refusalDetail += std::string(": ") + Describe(error.kind);
  }
  report->systemError = error.code;
}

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
