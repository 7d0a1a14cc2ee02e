/*
 * Prepares the installation and package set the failure tests start from, and records how a run
 * without failures goes. The set runs twice: the first run yields the checksums, the second starts
 * again from the restored files with those checksums in the package stamp, and its platform calls
 * and final files are kept. MixedDatabases holds a later snapshot against the two recorded states.
 */
#include "support/update_scenario.h"

#include <gtest/gtest.h>

#include "recordstore/file_names.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "support/test_env.h"

namespace vq::test {

namespace {
constexpr char kNewVersion[] = "2.0.0.000001";
}  // namespace

UpdateScenario::UpdateScenario(unsigned threads) {
  inst.SetThreads(threads);
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    if (database.typeId != 21) inst.InstallType(database.typeId, 12);
  }
  // Two parts: part 00 is closed, part 01 open.
  inst.InstallType(21, 100050);
  inst.SplitType21();
  // With 100050 records, ids 7 and 99999 of type 21 lie in the closed part and 100000 in the open
  // one, while 100050 and 100051 extend the table. The small databases hold 12 records, so id 12
  // is an append there.
  packages = {
      inst.IncrementalPackage(21, {7, 99999, 100000, 100050, 100051}, 3, "a21"),
      inst.FullPackage(35, 9, 4, "b35"),
      inst.IncrementalPackage(37, {1, 12, 13}, 5, "c37"),
      inst.IncrementalPackage(47, {0, 12}, 6, "d47"),
      inst.IncrementalPackage(44, {11, 12}, 7, "e44"),
      inst.IncrementalPackage(25, {3}, 8, "f25"),
  };
  start = inst.Files();

  // A clean run gives the checksums the package stamp file must carry (of
  // the databases the set updates, and type 21's extra table, which a set
  // may list), then the expected final state.
  inst.WritePackageStamp(kNewVersion, "20261215");
  EXPECT_EQ(inst.Run(packages), 0);
  std::map<std::string, std::string> checksums;
  for (std::uint8_t type : {21, 35, 37, 47, 44, 25}) {
    const DatabaseDescriptor& row = *FindDatabase(type);
    for (const std::string& name : row.CheckedFileNamesAndExtraTable()) {
      checksums[name] =
          std::to_string(ReadStoredChecksum(FixtureEnv().platform, inst.DatabaseDir() + name));
    }
  }
  inst.WritePackageStamp(kNewVersion, "20261215", checksums);
  inst.Restore(start);
  // The counter is in place for the second run alone, so `calls` lists one run, the one that has
  // checksums to check.
  FaultInjectionPlatform counter;
  {
    ScopedPlatform scope(&counter);
    EXPECT_EQ(inst.Run(packages), 0);
  }
  calls = counter.Calls();
  expected = inst.Files();
}

std::vector<int> UpdateScenario::MixedDatabases(const Snapshot& now) const {
  std::vector<int> mixed;
  for (const DatabaseDescriptor& database : UpdatedDatabases()) {
    const std::uint8_t type = database.typeId;
    const std::string stem = inst.Stem(type);
    auto same = [&](const Snapshot& s) {
      for (const char* ext : {kMainTableExtension, kCompanionTableExtension}) {
        // A table file missing from either snapshot counts as a difference, so a database that
        // lost a file is reported as mixed.
        auto a = now.find(stem + ext);
        auto b = s.find(stem + ext);
        if (a == now.end() || b == s.end() || a->second != b->second) return false;
      }
      return true;
    };
    if (!same(start) && !same(expected)) mixed.push_back(type);
  }
  return mixed;
}

}  // namespace vq::test
