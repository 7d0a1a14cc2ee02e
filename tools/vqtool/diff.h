// The producer side of an update: the package set that takes one or more
// old installations to a new one, in three steps. Plan (diff_plan.h): per
// database an incremental package when the updaters' package rule gives one
// for every old installation and the database's own updater, run on a copy
// of each one's files, gives exactly the new records; a full package
// otherwise. Prove (diff_prove.h): the set applied to a scratch copy of
// every old installation through the update's entry point. Publish
// (diff_publish.h): the packages moved into place beside the package stamp
// file with the checksums the updated files carry and the versions the set
// serves.
#ifndef VQ_TOOLS_VQTOOL_DIFF_H_
#define VQ_TOOLS_VQTOOL_DIFF_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vqtool/diff_plan.h"
#include "vqtool/host_call.h"  // a set is applied as the host applies it
#include "vqtool/installation.h"

namespace vq::tool {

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

// The demo and diff read a database's plan as the outcome of the set.
using DiffDatabaseOutcome = DatabasePlan;

struct DiffResult {
  std::vector<DiffBase> bases;  // one per version, in the order given
  // Roots that were left out: their version equals an earlier base's in its
  // first three numbers.
  std::vector<std::string> sameVersionRoots;
  std::vector<DatabasePlan> databases;  // ascending type id
  std::vector<std::string> packages;    // main file paths in the output directory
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

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_DIFF_H_
