// The producer's plan: what each database's package holds, for every base
// at once. The updaters' package rule says which records an incremental
// package needs and when only a full one serves; the package is then tried
// on a copy of every base's files through the database's own updater.
#ifndef VQ_TOOLS_VQTOOL_DIFF_PLAN_H_
#define VQ_TOOLS_VQTOOL_DIFF_PLAN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vqtool/installation.h"

namespace vq::tool {

enum class PlanKind { kNone, kIncremental, kFull };
const char* PlanKindName(PlanKind kind);

// One old installation the set is made from.
struct DiffBase {
  std::string root;
  std::string version;  // its DataFileVersion, the default when it has none
};

// Where planning one database writes its package and tries it.
struct PlanWork {
  std::string packageDir;  // the package goes here; ends with a separator
  std::string trialDir;    // scratch database directory; ends with a separator
  bool compress = true;
  std::function<void(const std::string& what)> stage;  // the step under way; may be empty
};

// What one database needs, the package written for it, and, once the set
// is proven, the package it ships with.
struct DatabasePlan {
  std::uint8_t typeId = 0;
  PlanKind kind = PlanKind::kNone;
  std::string reason;                      // why a full package, in words
  std::vector<std::size_t> recordsBefore;  // per base, in the order of the bases
  std::size_t recordsAfter = 0;
  std::size_t replaced = 0;  // incremental: package records that replace in the largest base
  std::size_t appended = 0;  // incremental: package records that append to the smallest base
  std::uint64_t packageBytes = 0;
  double buildSeconds = 0;
};

// Plans one database for every base (its installed database directory,
// ending with a separator) at once, to the records `to` in newDir. An
// incremental package holds what the updaters' package rule says every base
// needs, and is tried on a scratch copy of each base's files through the
// database's own updater: every copy must then hold exactly `to`, and its
// written files must carry the same stored checksums from every base.
// Otherwise the package is full. kNone when every base already holds `to`.
// ToolError 2007 when `to` is not a valid installed database, or when type
// 21's extra table differs (no package carries it; a full set leaves it).
DatabasePlan PlanDatabase(const DatabaseDescriptor& shape, const std::vector<std::string>& baseDirs,
                          const std::string& newDir, const PlanWork& work);
// The full package of the database in newDir, whatever the bases hold; the
// same ToolError when it is not a valid installed database.
DatabasePlan PlanFullDatabase(const DatabaseDescriptor& shape, const std::string& newDir,
                              const PlanWork& work);

// Writes the full package of `to` into work.packageDir.
std::uint64_t WriteFullPackage(const DatabaseDescriptor& shape, const DatabaseRecords& to,
                               const PlanWork& work);

// Whether a comparison takes in type 21's extra table, which no package
// carries: a full set leaves every installation's own.
enum class Extra { kCompared, kLeftOut };

// The first differences between the records of one database in two
// database directories; empty when they hold the same records.
std::vector<std::string> DifferentRecords(const std::string& got, const std::string& want,
                                          const DatabaseDescriptor& shape, std::size_t limit,
                                          Extra extra = Extra::kCompared);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_DIFF_PLAN_H_
