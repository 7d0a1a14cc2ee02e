// A whole installation as records: every database's main and companion
// records (type 21 gathered from its part files, with its extra table),
// read from and written to root/VQ3/, and compared record by record.
#ifndef VQ_TOOLS_VQTOOL_INSTALLATION_H_
#define VQ_TOOLS_VQTOOL_INSTALLATION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vqtool/records.h"

namespace vq::tool {

// The records of one database, in table order.
struct DatabaseRecords {
  std::uint8_t typeId = 0;
  bool present = false;        // the main file exists
  std::int32_t loadError = 0;  // catalogue code when it could not be read
  std::string loadErrorText;
  std::uint32_t idMark = 0;        // of the main file (a split summary: the total)
  bool split = false;              // type 21 stored in part files
  std::uint32_t openPartBase = 0;  // type 21: first id the updater holds in memory
  RecordList main;
  RecordList companion;
  RecordList extra;  // type 21: vq100003.vqr
};

struct InstallationRecords {
  std::string version;                                // DataFileVersion of the local stamp file
  std::string time;                                   // DataFileTime
  std::map<std::uint8_t, DatabaseRecords> databases;  // the fifteen types

  std::size_t TotalRecords() const;
};

// root/VQ3/ (the form the updaters take); root has no trailing separator.
std::string DatabaseDirOf(const std::string& root);
std::string LocalStampOf(const std::string& root);
// The version an installation's records are at, as the update judges a
// set's BaseVersions by it: InstalledVersion of the local stamp file when
// present (an older set moves DataFileVersion back, never the records),
// otherwise DataFileVersion, otherwise the version of a missing stamp file.
std::string DataVersionOf(const std::string& root);
// A root without trailing separators, as the exports want it.
std::string TrimRoot(const std::string& root);

// Reads one database; a file that cannot be read is reported in loadError.
DatabaseRecords ReadDatabase(const std::string& databaseDir, const DatabaseDescriptor& shape);
InstallationRecords ReadInstallation(const std::string& root, const ProgressFn& progress = {});

// Writes a database in its installed form and modes; type 21 is written
// through its updater, which splits it into part files.
void WriteDatabase(const std::string& databaseDir, const DatabaseDescriptor& shape,
                   const DatabaseRecords& db);
// Writes every database of `records` and a fresh local stamp file.
void WriteInstallation(const std::string& root, const InstallationRecords& records,
                       const ProgressFn& progress = {});
// A new local stamp file: version, time, cleared error counts and the
// stored checksum of every database file.
void WriteLocalStamp(const std::string& root, const std::string& version, const std::string& time);

// Names of the files of a database that exist (tables, parts, extra table).
std::vector<std::string> DatabaseFileNames(const std::string& databaseDir,
                                           const DatabaseDescriptor& shape);

// What a file looked like at one moment: enough to tell whether an update
// rewrote it (time) or changed it (contents).
struct FileState {
  std::uint64_t size = 0;
  std::int64_t writeTime = 0;
  std::uint64_t hash = 0;  // of the contents
};
std::map<std::string, FileState> SnapshotDatabaseFiles(const std::string& databaseDir,
                                                       const DatabaseDescriptor& shape);

// Differences between two databases of one type, at most `limit` lines;
// empty when they hold the same records.
std::vector<std::string> CompareDatabases(const DatabaseDescriptor& shape, const DatabaseRecords& a,
                                          const DatabaseRecords& b, std::size_t limit = 5);
// The same over every type, each line prefixed with the database stem.
std::vector<std::string> CompareInstallations(const InstallationRecords& a,
                                              const InstallationRecords& b, std::size_t limit = 20);

// Copies root/VQ3/ of one installation to another root (created).
void CopyInstallation(const std::string& fromRoot, const std::string& toRoot);

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object dies.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "vqtool");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // no trailing separator

 private:
  std::string path_;
};

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_INSTALLATION_H_
