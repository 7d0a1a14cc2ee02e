// The producer side of an update: the package set that takes one
// installation to another. Per database an incremental package when the
// updater's merge of it gives exactly the new records, a full package
// otherwise; then a proof by applying the set to a scratch copy of the old
// installation through the exported entry point, and the package stamp file
// with the checksums the updated files carry.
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

// What one database needs.
struct DatabasePlan {
  std::uint8_t typeId = 0;
  PlanKind kind = PlanKind::kNone;
  std::string reason;        // why a full package, in words
  std::size_t replaced = 0;  // incremental: package records that replace
  std::size_t appended = 0;  // incremental: package records that append
  PackageRecords records;    // the package's records (main, companion)
  std::uint32_t idMark = 0;  // full package: idMark of its main file
};

// Plans one database: incremental when the merge reproduces `to` from
// `from`, full otherwise, none when they hold the same records. ToolError
// 2007 when `to` is not a valid installed database, or when type 21's extra
// table differs (no package carries it).
DatabasePlan PlanDatabase(const DatabaseShape& shape, const DatabaseRecords& from,
                          const DatabaseRecords& to);

// The records an incremental package leaves in the installed tables, as the
// updater of the type merges them; nullopt when the updater would refuse the
// package (the reason in *why).
struct MergedTables {
  RecordList main;
  RecordList companion;
};
std::optional<MergedTables> SimulateIncremental(const DatabaseShape& shape,
                                                const DatabaseRecords& from,
                                                const PackageRecords& package, std::string* why);

// Problems that keep a database from being installed by an update (ids not
// dense from 0, different counts); empty when it is fine.
std::vector<std::string> InstallableProblems(const DatabaseShape& shape, const DatabaseRecords& db);

struct DiffOptions {
  std::string version;  // must be newer than the old installation's
  std::string time;
  bool compress = true;  // package bodies compressed where it pays
  bool force = false;    // replace package files already in the output directory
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
  std::size_t recordsBefore = 0;
  std::size_t recordsAfter = 0;
  std::size_t replaced = 0;
  std::size_t appended = 0;
  std::uint64_t packageBytes = 0;
  double buildSeconds = 0;
};

struct DiffResult {
  std::vector<DiffDatabaseOutcome> databases;  // ascending type id
  std::vector<std::string> packages;           // main file paths in the output directory
  std::string stampFile;
  std::map<std::string, std::uint32_t> checksums;  // file name -> stored checksum after update
  double proofSeconds = 0;
};

// Builds the package set from old to new into outDir. Raises ToolError when
// the new installation is not installable, the version is not newer, or the
// proof fails (then no stamp file is written and outDir keeps no package).
DiffResult BuildPackageSet(const std::string& oldRoot, const std::string& newRoot,
                           const std::string& outDir, const DiffOptions& options);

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
