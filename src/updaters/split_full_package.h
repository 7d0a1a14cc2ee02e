// A full package of the split database written straight into part files, a
// part at a time: the package's two files are read in step, each part is
// deciphered, enciphered and written as soon as its records are in, and
// only the last part stays in memory. The files come out as a save of the
// whole package held in memory writes them.
#ifndef VQ_UPDATERS_SPLIT_FULL_PACKAGE_H_
#define VQ_UPDATERS_SPLIT_FULL_PACKAGE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "recordstore/fixed_table.h"
#include "recordstore/update_env.h"

namespace vq {

struct SplitPackageFiles {
  std::string packageMain;
  std::string packageCompanion;
  // The installed summary files; the parts are named after them.
  std::string mainSummary;
  std::string companionSummary;
};

// What the split updater holds once the package is written.
struct StreamedSplitPackage {
  // The id of the first record of the open part, the tables' base id: the
  // records from it on are in the tables, those below it in closed parts.
  std::uint32_t openPartBase = 0;
  // Whether the package's first record has id 0 or it has no records: what
  // the updater verifies of a full package.
  bool startsAtZero = true;
};

// Called with each part file before the writer replaces or removes it, so
// that the updater can set it aside. Returns whether the file may go: it
// was set aside or created in this run.
using SetAsidePartFn = std::function<bool(const std::string& path)>;

// REQUIRES: `main` and `companion` are the installed tables as made for the
// database (its kinds, type and modes), holding no records.
// Writes the package's records as the parts from its base id on, sets aside
// the parts after them that the database no longer needs (at most as many
// as a save removes), and writes the two summaries with the combined
// checksums of the parts. Leaves the open part's records, deciphered, in the
// two tables. A fault in the package raises the code Load raises and names
// the file; the parts written before it stay for the rollback to undo.
StreamedSplitPackage WriteSplitFullPackage(const UpdateEnv& env, const SplitPackageFiles& files,
                                           IndexedRecordTable* main,
                                           IndexedCompanionTable* companion,
                                           const SetAsidePartFn& setAside);

}  // namespace vq

#endif  // VQ_UPDATERS_SPLIT_FULL_PACKAGE_H_
