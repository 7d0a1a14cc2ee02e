// The apply phase: runs when the package set is newer than the installed data.
#ifndef VQ_ENTRY_APPLY_PHASE_H_
#define VQ_ENTRY_APPLY_PHASE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entry/stamps.h"
#include "entry/update_report.h"
#include "ini/ini_file.h"
#include "recordstore/update_env.h"
#include "vqupdate/vqupdate.h"

namespace vq {

// What the run read of one package's header, once per call.
struct PackageHeader {
  bool opened = false;    // false: the file cannot be opened
  bool complete = false;  // it holds a record file's identity (kIdentitySize bytes)
  std::uint8_t kind = 0;
  std::uint8_t type = 0;
};

// A failed run counts this many failures against the type it was working on.
inline constexpr int kFailuresPerRollback = 3;

// What a package is to the run, by its header alone.
enum class PackageRole {
  kUnreadable,   // cannot be opened: the run fails there
  kTooShort,     // not a package: skipped
  kUnknownType,  // of a type the run keeps no updater for: skipped
  kFull,         // replaces its database
  kIncremental,  // merges into its database, unless a full package came first
  kOther,        // a companion table or an unknown kind: skipped
};

std::vector<PackageHeader> ReadPackageHeaders(Platform& platform, const PackageEntry* packages,
                                              std::uint32_t count);
PackageRole ClassifyPackage(const PackageHeader& header);

// One package handed to the updater of its type.
struct PackageJob {
  std::uint32_t package;  // its number in the package list
  std::uint8_t type;
  bool full;
};

// What the run does with each package, decided by the headers alone.
struct PackagePlan {
  // One per package. From a package that cannot be opened on, the run stops:
  // that one failed, the rest are not reached.
  std::vector<PackageFate> fates;
  std::vector<PackageJob> jobs;  // in package order
  std::optional<std::uint32_t> unreadable;
};

// A full package replaces its database: the incremental ones after it are
// not applied; those before it are, and then replaced.
PackagePlan ClassifyPackages(const std::vector<PackageHeader>& headers);

// The checksum the package stamp file gives a file, when the set's check
// uses it: not missing, not unreadable, neither 0 nor all bits set.
std::optional<std::uint32_t> ExpectedChecksum(const IniFile& packageStamps,
                                              const std::string& fileName);

// What a written file shows against the package stamp file.
enum class ChecksumCheck {
  kNotListed,  // the set gives it no usable checksum (ExpectedChecksum): not checked
  kMatches,
  kDiffers,  // also when the file cannot be read
};
ChecksumCheck CheckStoredChecksum(Platform& platform, const IniFile& packageStamps,
                                  const std::string& databaseDir, const std::string& fileName);

// Empty when every database whose main or companion file the package stamp
// file gives a checksum is updated by a package of the call; otherwise
// names each database left out and the files the set lists for it.
std::string IncompleteSetDetail(const IniFile& packageStamps,
                                const std::vector<PackageHeader>& headers);

// What the update run hands over to the apply phase.
struct ApplyContext {
  std::string rootPrefix;        // root + "\"
  std::string databaseDir;       // root prefix + "VQ3/"
  std::string localStampFile;    // database dir + "vq120011.con"
  std::string packageStampFile;  // beside the first package
  const PackageEntry* packages = nullptr;
  std::uint32_t packageCount = 0;
  std::string packageVersion;
  std::string packageTime;
  // Both stamp files, read whole before the phase. Every stamp the phase
  // records goes into the local image, which it saves once.
  const IniFile* packageStamps = nullptr;
  DataFileIni* localStamps = nullptr;
  // One per package, in order (ReadPackageHeaders).
  const std::vector<PackageHeader>* headers = nullptr;
};

// Returns the result of the call: 0 applied and checked, 1 otherwise.
// REQUIRES: both stamp images are loaded; the headers are read; an
// interrupted run was recovered.
// Fills in the report's outcome, the fate of every package (report->packages
// holds one note per package, in order) and the error or mismatches.
int RunApplyPhase(const UpdateEnv& env, const ApplyContext& context, UpdateReport* report);

}  // namespace vq

#endif  // VQ_ENTRY_APPLY_PHASE_H_
