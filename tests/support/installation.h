// A small installation on disk (root/VQ3/ with databases and the local
// stamp file) and package sets for it, for tests that run whole updates
// through the exported function.
#ifndef VQ_TESTS_SUPPORT_INSTALLATION_H_
#define VQ_TESTS_SUPPORT_INSTALLATION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "entry/update_report.h"
#include "entry/update_run.h"
#include "recordstore/update_env.h"
#include "support/record_files.h"
#include "support/temp_dir.h"

namespace vq::test {

using Snapshot = std::map<std::string, Bytes>;

// Names of the files that differ between two snapshots (present in one
// only, or with other bytes); the stamp file is left out unless asked for.
std::vector<std::string> DifferingFiles(const Snapshot& a, const Snapshot& b,
                                        bool withStampFile = false);

// The stamp file's text in a snapshot with "lasterror" set to one fixed
// value: what a failed run may change left out.
std::string StampWithoutErrorCounts(const Snapshot& snapshot);

class Installation {
 public:
  explicit Installation(const std::string& version = "1.0.0.000000");

  const std::string& Root() const { return root_; }  // no trailing separator
  std::string DatabaseDir() const { return root_ + "/" + kDatabaseSubdir + "/"; }
  std::string LocalStamp() const { return DatabaseDir() + "vq120011.con"; }
  std::string PackageDir() const { return root_ + "/pkg/"; }
  std::string PackageStamp() const { return PackageDir() + "vq120011.con"; }

  // Installed database of `count` records with ids 0.. in the database's
  // modes (type 21 unsplit; SplitType21 splits it).
  void InstallType(std::uint8_t type, std::uint32_t count, std::uint32_t salt = 0);
  void SplitType21();
  void InstallAll(std::uint32_t count);

  // Package files in the package directory; return the main file's path.
  std::string FullPackage(std::uint8_t type, std::uint32_t count, std::uint32_t salt,
                          const std::string& name = "");
  std::string IncrementalPackage(std::uint8_t type, const std::vector<std::uint32_t>& ids,
                                 std::uint32_t salt, const std::string& name = "");
  // The package stamp file: version, time and the given checksums.
  void WritePackageStamp(const std::string& version, const std::string& time,
                         const std::map<std::string, std::string>& checksums = {});

  // Calls the exported UpDate with the packages, as the host does; after
  // SetThreads(n) with n > 0, the same run on exactly n threads.
  int Run(const std::vector<std::string>& packages) const;
  // The same run through the library's internal entry, with its report and
  // a progress hook.
  int Run(const std::vector<std::string>& packages, UpdateReport* report,
          const ProgressHook& progress = nullptr) const;
  void SetThreads(unsigned threads) { threads_ = threads; }

  std::string LocalValue(const std::string& section, const std::string& key) const;
  std::string Stem(std::uint8_t type) const;

  // Every file of the database directory with its bytes (but the run's
  // lock file, which holds nothing).
  Snapshot Files() const;
  // Replaces the database directory with a snapshot.
  void Restore(const Snapshot& snapshot) const;

 private:
  TempDir dir_;
  std::string root_;
  unsigned threads_ = 0;
};

}  // namespace vq::test

#endif  // VQ_TESTS_SUPPORT_INSTALLATION_H_
