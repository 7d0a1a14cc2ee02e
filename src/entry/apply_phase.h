// The apply phase: runs when the package set is newer than the installed data.
#ifndef VQ_ENTRY_APPLY_PHASE_H_
#define VQ_ENTRY_APPLY_PHASE_H_

#include <cstdint>
#include <string>

#include "entry/stamps.h"
#include "entry/update_report.h"
#include "ini/ini_file.h"
#include "recordstore/update_env.h"
#include "vqupdate/vqupdate.h"

namespace vq {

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
};

// Returns the result of the call: 0 applied and checked, 1 otherwise.
// REQUIRES: both stamp images are loaded.
// Fills in the report's outcome, the fate of every package (report->packages
// holds one note per package, in order) and the error or mismatches.
int RunApplyPhase(const UpdateEnv& env, const ApplyContext& context, UpdateReport* report);

}  // namespace vq

#endif  // VQ_ENTRY_APPLY_PHASE_H_
