// Checking an installation: every database loads, its tables agree in
// size, its ids are dense, every file's stored checksum matches its body
// (the folded part checksums for a split table) and the checksum the local
// stamp file records for it.
#ifndef VQ_TOOLS_VQTOOL_VERIFY_H_
#define VQ_TOOLS_VQTOOL_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vqtool/records.h"

namespace vq::tool {

struct VerifyDatabaseResult {
  std::uint8_t typeId = 0;
  std::size_t mainRecords = 0;
  std::size_t companionRecords = 0;
  std::size_t files = 0;
  bool split = false;
  std::vector<std::string> problems;
};

struct VerifyReport {
  std::string version;               // DataFileVersion of the local stamp file
  std::string time;                  // DataFileTime
  std::string lastError;             // the error-count string
  bool interrupted = false;          // a killed update left its marker
  std::vector<std::string> backups;  // .bak files in the database directory
  std::string packageVersion;        // of the package set, when one was compared
  std::vector<std::string> behind;   // stems that do not carry the set's checksums
  // The set's BaseVersions: the versions it was made from (empty when it
  // names none and so serves every installation), whether the value could
  // be read, and whether the set serves this installation's version.
  std::vector<std::string> baseVersions;
  bool baseVersionsMalformed = false;
  bool servesInstallation = true;
  std::vector<VerifyDatabaseResult> databases;  // ascending type id
  std::vector<std::string> problems;            // of the installation as a whole
  std::vector<std::string> notes;               // worth knowing, but nothing wrong

  bool Ok() const;
  // Every problem, those of a database prefixed with its stem.
  std::vector<std::string> AllProblems() const;
};

VerifyReport VerifyInstallation(const std::string& root, const ProgressFn& progress = {});

// Compares the installation with the package set in PACKAGE_DIR: every
// installed file the set's stamp file lists a checksum for must carry it
// (a database that does not is left behind), the installed version must be
// the set's, every listed package must be there and every package there
// must read as one. An installation older than the set must be one the set
// serves (its BaseVersions); a note says which versions the set was made for.
void CheckAgainstPackageSet(const std::string& root, const std::string& packageDir,
                            VerifyReport* report);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_VERIFY_H_
