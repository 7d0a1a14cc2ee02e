/*
 * Checks a package set against its signed manifest and keeps the checked bytes in memory for the
 * run. Check reads each file from the real platform, compares it with the manifest and pins it in
 * a PinnedFilesPlatform, which then answers reads of that path from the pinned copy. The signature
 * is verified before any manifest value is relied on, and the stamp file is pinned before it is
 * parsed. Pins made before a refusal remain, so platform() is meant for use after Check has
 * returned kNone.
 */
#include "entry/signed_package_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "entry/stamps.h"
#include "entry/package_paths.h"
#include "ini/ini_file.h"
#include "recordstore/file_names.h"
#include "signing/signature_verifier.h"
#include "signing/manifest.h"

namespace vq {
namespace {

// A read-only mapping of a pinned file: a copy of its bytes per open file,
// so that nothing the run does to a view reaches the pinned copy.
class MemoryMappableFile : public MappableFile {
 public:
  explicit MemoryMappableFile(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Size(std::uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }
  // The assignment is intended: the result is also remembered for MapView. An empty file yields
  // false, as Windows refuses to map a file of zero length.
  bool CreateMapping() override { return mapping_ = !bytes_.empty(); }
  // Null until CreateMapping has succeeded. The view points into this object's own bytes, so it
  // must not be used after the object is destroyed.
  std::uint8_t* MapView() override {
    return mapping_ ? reinterpret_cast<std::uint8_t*>(bytes_.data()) : nullptr;
  }
  // Nothing to release: the bytes live until the object is destroyed.
  void UnmapView() override {}

 private:
  std::string bytes_;
  bool mapping_ = false;
};

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The last path component ('\' and '/' both separate).
std::string_view BaseName(std::string_view path) {
  // Either separator may come last: "C:\set/a.vqi" gives "a.vqi". A path that ends in a separator
  // gives an empty name.
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// One matching key is enough. A key whose hex text cannot be decoded is passed over and the next
// is tried; an empty key list verifies nothing.
bool SignedByTrustedKey(std::string_view body, const signing::RawSignature& signature,
                        std::span<const char* const> trustedKeys) {
  for (const char* hex : trustedKeys) {
    std::vector<std::uint8_t> key;
    if (signing::FromHex(hex, &key) && VerifyP256Signature(key, Bytes(body), signature))
      return true;
  }
  return false;
}

// Lets Check fill in the detail and return the reason in one statement.
RefusalReason Refuse(RefusalReason reason, std::string text, std::string* detail) {
  *detail = std::move(text);
  return reason;
}

}  // namespace

// Paths are matched as exact strings, so a file must be opened under the same spelling it was
// pinned with. Pinning a path again replaces its earlier entry.
void PinnedFilesPlatform::Pin(const std::string& path, std::optional<std::string> contents) {
  pinned_[path] = std::move(contents);
}

ReadStatus PinnedFilesPlatform::ReadWholeFile(const std::string& path, std::string* contents) {
  const auto it = pinned_.find(path);
  if (it == pinned_.end()) return PlatformWrapper::ReadWholeFile(path, contents);
  // Reported as missing, not as failed, so the caller takes the same path as for a file absent
  // from the disk.
  if (!it->second) return ReadStatus::kMissing;
  *contents = *it->second;
  return ReadStatus::kOk;
}

bool PinnedFilesPlatform::Exists(const std::string& path) {
  const auto it = pinned_.find(path);
  return it == pinned_.end() ? PlatformWrapper::Exists(path) : it->second.has_value();
}

std::unique_ptr<MappableFile> PinnedFilesPlatform::OpenMappable(const std::string& path,
                                                                FileAccess access) {
  const auto it = pinned_.find(path);
  if (it == pinned_.end()) return PlatformWrapper::OpenMappable(path, access);
  // The run never writes a package; nor may it write a checked copy.
  if (!it->second || access != FileAccess::kRead) return nullptr;
  // Each open gets its own copy, so two open views of one package take twice its size in memory.
  return std::make_unique<MemoryMappableFile>(*it->second);
}

// A file shorter than n is no error: asked for 16 bytes of a 10-byte file, it returns true with
// *got set to 10.
bool PinnedFilesPlatform::ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                                         std::size_t* got) {
  const auto it = pinned_.find(path);
  if (it == pinned_.end()) return PlatformWrapper::ReadFilePrefix(path, buffer, n, got);
  if (!it->second) return false;
  *got = std::min(n, it->second->size());
  std::memcpy(buffer, it->second->data(), *got);
  return true;
}

std::vector<std::string> CompanionCandidates(const std::string& packagePath) {
  std::vector<std::string> paths;
  const std::optional<std::string> incremental = IncrementalCompanionPathOf(packagePath);
  // Without an incremental companion path the list stays empty, and the full rule is not
  // consulted.
  if (!incremental) return paths;
  paths.push_back(*incremental);
  const std::optional<std::string> full = FullCompanionPathOf(packagePath);
  // Both rules can give the same path; it is listed once, so that Check does not read and hash it
  // twice.
  if (full && *full != *incremental) paths.push_back(*full);
  std::erase(paths, packagePath);
  return paths;
}

RefusalReason SignedPackageSet::Check(const std::string& packageStampFile,
                                      const std::vector<std::string>& packagePaths,
                                      std::span<const char* const> trustedKeys,
                                      std::string_view nowUtc, std::size_t versionBufferSize,
                                      std::string* detail) {
  // The check reads through the target, so it sees the disk and not a copy pinned earlier.
  Platform& disk = *pinned_.target();
  std::string directory;
  PackageDirectory(packageStampFile, &directory);
  std::string text;
  switch (disk.ReadWholeFile(directory + "\\" + signing::kManifestFileName, &text)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kMissing:
      return Refuse(RefusalReason::kManifestMissing, signing::kManifestFileName, detail);
    case ReadStatus::kFailed:
      return Refuse(RefusalReason::kManifestInvalid, "cannot be read", detail);
  }
  signing::Manifest manifest;
  std::string_view body;
  std::string error;
  // body is a view that owns no text, so the manifest text must stay in scope until the signature
  // has been verified.
  if (!signing::ParseManifest(text, &manifest, &error, &body))
    return Refuse(RefusalReason::kManifestInvalid, error, detail);
  if (!SignedByTrustedKey(body, manifest.signature, trustedKeys))
    return Refuse(RefusalReason::kSignatureInvalid, "no trusted key verifies it", detail);

  // The stamp file, hashed and then parsed from the same bytes.
  std::string stamp;
  signing::Sha256Digest digest;
  // A stamp file that cannot be read, cannot be hashed or has another digest is refused for the
  // same reason. The tests stop at the first failure, so the digest is compared only once it has
  // been computed.
  if (disk.ReadWholeFile(packageStampFile, &stamp) != ReadStatus::kOk ||
      !ComputeSha256(Bytes(stamp), &digest) || digest != manifest.stampSha256) {
    return Refuse(RefusalReason::kStampNotSigned, packageStampFile, detail);
  }
  pinned_.Pin(packageStampFile, std::move(stamp));
  // Parses through pinned_, which is why the pin comes first; stamp has been moved from and must
  // not be used below.
  IniFile stampIni(packageStampFile, pinned_);
  const std::string version =
      stampIni.Load() ? stampIni.ReadString(kHeaderSection, kVersionKey, "", versionBufferSize)
                      : std::string();
  // A stamp file that does not load counts as having an empty version.
  if (version != manifest.version) {
    return Refuse(RefusalReason::kVersionNotSigned,
                  "stamp file \"" + version + "\", manifest \"" + manifest.version + "\"", detail);
  }
  if (signing::ManifestExpired(manifest, nowUtc))
    return Refuse(RefusalReason::kManifestExpired, "expired " + manifest.expires, detail);

  // Each package must be there and listed; a companion file only when it
  // exists (the run fails as it would unsigned when one it needs is missing).
  auto pinListed = [&](const std::string& path, bool required) -> bool {
    std::string bytes;
    const ReadStatus status = disk.ReadWholeFile(path, &bytes);
    if (status == ReadStatus::kMissing && !required) {
      // Pinned as missing, so a companion that appears on disk after the check is still absent for
      // the run.
      pinned_.Pin(path, std::nullopt);
      return true;
    }
    // The manifest is searched by file name alone; the directory of the path plays no part in the
    // match.
    const signing::ManifestFile* listed = signing::FindManifestFile(manifest, BaseName(path));
    signing::Sha256Digest fileDigest;
    // The null test must stay ahead of the uses of listed. The size is compared before the hash,
    // so a file of the wrong length is refused without hashing it.
    if (status != ReadStatus::kOk || listed == nullptr || listed->size != bytes.size() ||
        !ComputeSha256(Bytes(bytes), &fileDigest) || fileDigest != listed->sha256) {
      *detail = path + (listed == nullptr ? ": not listed in the manifest"
                                          : ": missing, or its size or SHA-256 differs");
      return false;
    }
    pinned_.Pin(path, std::move(bytes));
    return true;
  };
  // Stops at the first file that fails; pinListed has already filled in the detail.
  for (const std::string& path : packagePaths) {
    if (!pinListed(path, true)) return RefusalReason::kPackageNotSigned;
    for (const std::string& companion : CompanionCandidates(path))
      if (!pinListed(companion, false)) return RefusalReason::kPackageNotSigned;
  }
  return RefusalReason::kNone;
}

}  // namespace vq
