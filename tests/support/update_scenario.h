// A realistic update for the failure tests: every database type, full and
// incremental packages, type 21 split with a closed part that gets patched,
// and a package stamp file carrying the checksums of a clean run.
#ifndef VQ_TESTS_SUPPORT_UPDATE_SCENARIO_H_
#define VQ_TESTS_SUPPORT_UPDATE_SCENARIO_H_

#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/installation.h"

namespace vq::test {

struct UpdateScenario {
  // Runs on `threads` threads (0: as UpDate does).
  explicit UpdateScenario(unsigned threads = 0);

  // Every database is wholly as before or wholly as after a clean run; for
  // type 21, its two summary files (its closed parts are patched in place,
  // and keep what a failed run wrote to them). Returns the types that are
  // neither.
  std::vector<int> MixedDatabases(const Snapshot& now) const;

  Installation inst;
  std::vector<std::string> packages;
  Snapshot start;                         // before the update
  Snapshot expected;                      // after a clean run
  std::vector<PlatformCallRecord> calls;  // of a clean run
};

}  // namespace vq::test

#endif  // VQ_TESTS_SUPPORT_UPDATE_SCENARIO_H_
