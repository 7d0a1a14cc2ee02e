// The producer side of an update: the package set that takes one or more
// old installations to a new one. Per database an incremental package when
// the database's own updater, run on a copy of every old installation's
// files, gives exactly the new records, a full package otherwise; then a
// proof by applying the set to a scratch copy of every old installation
// through the exported entry point, and the package stamp file with the
// checksums the updated files carry and the versions the set serves.
#ifndef VQ_TOOLS_VQTOOL_DIFF_H_
#define VQ_TOOLS_VQTOOL_DIFF_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "entry/update_report.h"
#include "vqtool/installation.h"
#include "vqtool/package.h"

namespace vq::tool {

enum class PlanKind { kNone, kIncremental, kFull };
const char* PlanKindName(PlanKind kind);

// Problems that keep a database from being installed by an update (ids not
// dense from 0, different counts); empty when it is fine.
std::vector<std::string> InstallableProblems(const DatabaseDescriptor& shape,
                                             const DatabaseRecords& db);

// Where planning one database writes its package and tries it.
struct PlanWork {
  std::string packageDir;  // the package goes here; ends with a separator
  std::string trialDir;    // scratch database directory; ends with a separator
  bool compress = true;
  std::function<void(const std::string& what)> stage;  // the step under way; may be empty
};

// What one database needs, and the package written for it.
struct DatabasePlan {
  std::uint8_t typeId = 0;
  PlanKind kind = PlanKind::kNone;
  std::string reason;                      // why a full package, in words
  std::vector<std::size_t> recordsBefore;  // per base
  std::size_t recordsAfter = 0;
  std::size_t replaced = 0;  // incremental: package records that replace in the largest base
  std::size_t appended = 0;  // incremental: package records that append to the smallest base
  std::uint64_t packageBytes = 0;
};

// Plans one database for every base (its installed database directory,
// ending with a separator) at once, to the records `to` in newDir. An incremental package holds the
// new records at every position where any base differs, and is tried on a scratch copy of each
// base's files through the database's own updater: every copy must then hold exactly `to`, and its
// written files must carry the same stored checksums from every base. Otherwise the package is
// full. kNone when every base already holds `to`. ToolError 2007 when `to` is not a valid installed
// database, or when type 21's extra table differs (no package carries it; a full set leaves it).
DatabasePlan PlanDatabase(const DatabaseDescriptor& shape, const std::vector<std::string>& baseDirs,
                          const std::string& newDir, const PlanWork& work);

// Writes the full package of `to` into work.packageDir.
std::uint64_t WriteFullPackage(const DatabaseDescriptor& shape, const DatabaseRecords& to,
                               const PlanWork& work);

struct DiffOptions {
  std::string version;  // must be newer than every old installation's
  std::string time;
  bool compress = true;  // package bodies compressed where it pays
  bool force = false;    // replace package files already in the output directory
  // Every database a full package and no BaseVersions: the set serves any
  // installation. Without old installations it is proven on an empty one.
  bool full = false;
  ProgressFn progress;
  // Writes the signed manifest of the set in a directory; empty for an
  // unsigned set. Called on the staged set before the proof, so that a
  // library that takes only signed sets proves it too, and on outDir last.
  std::function<void(const std::string& dir)> sign;
};

struct DiffDatabaseOutcome {
  std::uint8_t typeId = 0;
  PlanKind kind = PlanKind::kNone;
  std::string reason;
  std::vector<std::size_t> recordsBefore;  // per base, in the order of DiffResult::bases
  std::size_t recordsAfter = 0;
  std::size_t replaced = 0;
  std::size_t appended = 0;
  std::uint64_t packageBytes = 0;
  double buildSeconds = 0;
};

// One old installation the set is made from.
struct DiffBase {
  std::string root;
  std::string version;  // its DataFileVersion, the default when it has none
};

struct DiffResult {
  std::vector<DiffBase> bases;  // one per version, in the order given
  // Roots that were left out: their version equals an earlier base's in its
  // first three numbers.
  std::vector<std::string> sameVersionRoots;
  std::vector<DiffDatabaseOutcome> databases;  // ascending type id
  std::vector<std::string> packages;           // main file paths in the output directory
  std::string stampFile;
  // The stamp file's BaseVersions: every base's version, blank-separated;
  // empty when every package is full (the set serves any installation).
  std::string baseVersions;
  std::map<std::string, std::uint32_t> checksums;  // file name -> stored checksum after update
  // Files of the new installation that no package carries, so that every
  // installation keeps its own (a full set: type 21's extra table).
  std::vector<std::string> notCarried;
  bool provenOnEmpty = false;  // a full set without old installations
  double proofSeconds = 0;
};

// The bases of a set: one per version (first three numbers), in the order
// given, each at the version its records are at (DataVersionOf). ToolError
// 123 when a version is not older than `version`, or when there are more
// versions than a stamp file can list. Without roots the set is for an empty
// installation, which is at the version of a missing stamp file.
std::vector<DiffBase> DistinctBases(const std::vector<std::string>& oldRoots,
                                    const std::string& version,
                                    std::vector<std::string>* sameVersionRoots = nullptr);

// Builds the package set from every old installation to the new one into
// outDir. Raises ToolError when the new installation is not installable, a
// version is not newer, or the proof fails (then no stamp file is written
// and outDir keeps no package). REQUIRES: oldRoots is not empty unless
// options.full.
DiffResult BuildPackageSet(const std::vector<std::string>& oldRoots, const std::string& newRoot,
                           const std::string& outDir, const DiffOptions& options);
inline DiffResult BuildPackageSet(const std::string& oldRoot, const std::string& newRoot,
                                  const std::string& outDir, const DiffOptions& options) {
  return BuildPackageSet(std::vector<std::string>{oldRoot}, newRoot, outDir, options);
}

// Calls the exported UpDate with the packages, as the host does.
int CallUpDate(const std::string& root, const std::vector<std::string>& packages);
// The same run as CallUpDate, through the library's internal entry point,
// which also reports what the run did and why and tells `progress` of its
// steps (from the run's threads).
int CallRunUpdate(const std::string& root, const std::vector<std::string>& packages,
                  UpdateReport* report, const ProgressHook& progress = nullptr);
// The same through vq110062_0000 and its path slots.
int CallUpDateSlots(const std::string& root, const std::vector<std::string>& packages);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_DIFF_H_
