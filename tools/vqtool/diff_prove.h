// The producer's proof: the staged set applied, through the entry point the
// host calls, to a scratch copy of every base. A database the update fails
// on or merges wrongly gets its full package and the set is proven again.
#ifndef VQ_TOOLS_VQTOOL_DIFF_PROVE_H_
#define VQ_TOOLS_VQTOOL_DIFF_PROVE_H_

#include <functional>
#include <string>
#include <vector>

#include "vqtool/diff_plan.h"
#include "vqtool/diff_publish.h"

namespace vq::tool {

struct ProofWork {
  std::vector<DiffBase> bases;  // the installations the set is proven on
  std::string newRoot;          // the records every base must be taken to
  std::string scratchRoot;      // the copy of a base goes here
  PlanWork plan;                // where the staged set lies; demoted packages are written there
  Extra extra = Extra::kCompared;
  std::function<void(const std::string& dir)> sign;  // may be empty
  ProgressFn progress;                               // may be empty
};

// Proves the staged set of `plans` (ascending type id), each pass with the
// stamp file `stamp` staged beside it, its BaseVersions the bases' versions
// while a package is incremental. Demotes to full what the proof needs.
// Returns the stamp file of the proven set, with the stored checksum of
// every file the set writes. ToolError 2007 when a full package fails.
SetStamp ProveSet(const ProofWork& work, std::vector<DatabasePlan>* plans, SetStamp stamp);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_DIFF_PROVE_H_
