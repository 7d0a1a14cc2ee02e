// The check a build with trusted keys makes of a package set before the run
// touches anything: the manifest vq120011.sig beside the package stamp file,
// its signature, and the stamp file, every package passed in and the
// companion files the run may open for them, against it.
//
// Check-then-use: every file checked is read whole once, hashed, and from
// then on served to the run from that copy by the platform() of this
// object, so what was checked is what the run reads, whatever happens to
// the files on disk afterwards. A companion file that did not exist at the
// check stays missing for the run. Costs memory as large as the set.
#ifndef VQ_ENTRY_SIGNED_PACKAGE_SET_H_
#define VQ_ENTRY_SIGNED_PACKAGE_SET_H_

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry/update_report.h"
#include "platform/platform.h"
#include "platform/platform_wrapper.h"

namespace vq {

// A platform that serves the pinned files from memory: their reads never
// reach the disk, and a pinned missing file stays missing. Every other call
// goes to the target.
class PinnedFilesPlatform : public PlatformWrapper {
 public:
  explicit PinnedFilesPlatform(Platform* target) : PlatformWrapper(target) {}

  // `contents` null: the file is missing for the run.
  void Pin(const std::string& path, std::optional<std::string> contents);

  ReadStatus ReadWholeFile(const std::string& path, std::string* contents) override;
  bool Exists(const std::string& path) override;
  std::unique_ptr<MappableFile> OpenMappable(const std::string& path, FileAccess access) override;
  bool ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                      std::size_t* got) override;

 private:
  std::map<std::string, std::optional<std::string>> pinned_;
};

class SignedPackageSet {
 public:
  // REQUIRES: `platform` outlives this object.
  explicit SignedPackageSet(Platform& platform) : pinned_(&platform) {}

  // Checks, in order: the manifest exists and parses; its signature verifies
  // under one of `trustedKeys` (SubjectPublicKeyInfo DER, hex); the stamp
  // file's SHA-256 is the manifest's; the stamp file's DataFileVersion (as
  // the run reads it, `versionBufferSize` with the NUL) equals the
  // manifest's; `nowUtc` (YYYYMMDDhhmmss) is not past its expiry; every
  // package and every companion file the run may open for it (see
  // CompanionCandidates) that exists is listed with its size and SHA-256.
  // kNone when all hold; then platform() serves exactly the checked bytes.
  // Otherwise the reason, and in `*detail` what failed.
  RefusalReason Check(const std::string& packageStampFile,
                      const std::vector<std::string>& packagePaths,
                      std::span<const char* const> trustedKeys, std::string_view nowUtc,
                      std::size_t versionBufferSize, std::string* detail);

  Platform& platform() { return pinned_; }

 private:
  PinnedFilesPlatform pinned_;
};

// Paths of the companion files an updater may open for the package: the
// incremental and the full rule (see IncrementalCompanionPath and
// FullCompanionPath), without the package itself.
std::vector<std::string> CompanionCandidates(const std::string& packagePath);

}  // namespace vq

#endif  // VQ_ENTRY_SIGNED_PACKAGE_SET_H_
