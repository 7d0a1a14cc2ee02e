// Checking an installation: every database loads, its tables agree in
// size, its ids are dense, every file's stored checksum matches its body
// (the folded part checksums for a split table) and the checksum the local
// stamp file records for it.
#ifndef VQ_TOOLS_VQTOOL_VERIFY_H_
#define VQ_TOOLS_VQTOOL_VERIFY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vqtool/installation.h"
#include "vqtool/records.h"

namespace vq::tool {

// What keeps the records of one database from being an installation: they
// do not load, the tables differ in size, or the ids are not dense from the
// table's first id. Empty when they are fine.
std::vector<std::string> RecordProblems(const DatabaseRecords& db);

struct VerifyDatabaseResult {
  std::uint8_t typeId = 0;
  std::size_t mainRecords = 0;
  std::size_t companionRecords = 0;
  std::size_t files = 0;
  bool split = false;
  std::vector<std::string> problems;
};

// What a package set means to an installation, as the update would take it.
enum class SetVerdict {
  kNotAsked,      // no package set was compared
  kServes,        // the update would take the installation to the set's version
  kApplied,       // every file carries the set's checksums
  kDoesNotServe,  // the update would refuse the set, or find nothing to do
  kBroken,        // the installation or the set is damaged
};
// The verdict as scripts read it: "serves", "applied", "does-not-serve", "broken".
const char* SetVerdictName(SetVerdict verdict);

struct VerifyReport {
  std::string version;  // DataFileVersion of the local stamp file
  // InstalledVersion of the local stamp file, the version the records are
  // at; empty when it has none. It differs from DataFileVersion after an
  // older set was offered, which moves DataFileVersion back only.
  std::string installedVersion;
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
  SetVerdict verdict = SetVerdict::kNotAsked;
  std::string verdictText;  // the verdict in one line

  bool Ok() const;
  // The version the records are at: installedVersion, else DataFileVersion,
  // else that of a missing stamp file.
  std::string DataVersion() const;
  // Every problem, those of a database prefixed with its stem.
  std::vector<std::string> AllProblems() const;
};

VerifyReport VerifyInstallation(const std::string& root, const ProgressFn& progress = {});

// Compares the installation with the package set in PACKAGE_DIR and gives
// the verdict. Before the update (the set is newer): the set must serve the
// installation's records by its BaseVersions. After it (the versions are
// equal): every installed file the set's stamp file lists a checksum for must
// carry it (a database that does not is left behind). Either way every
// listed package must be there and every package there must read as one. A
// broken installation or set takes precedence over every other verdict.
// REQUIRES: report comes from VerifyInstallation of the same root.
void CheckAgainstPackageSet(const std::string& root, const std::string& packageDir,
                            VerifyReport* report);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_VERIFY_H_
