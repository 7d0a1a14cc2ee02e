/*
 * Signs the package set in a directory and checks such a signature again. Signing takes the
 * version from the stamp file, hashes the stamp and the files PackageSetFileNames finds, signs the
 * serialized body and writes the manifest last. The check goes through the signature first, then
 * the stamp, version and expiry, then the directory against the list and the list against the
 * directory. Both sides use the same name and version helpers, so they read a set in the same way.
 */
#include "vqtool/package_signing.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "recordstore/file_names.h"
#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "signing/manifest.h"
#include "vqtool/package.h"

namespace vq::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kArgumentError = 123;

std::string Slash(const std::string& dir) { return fs::path(dir).string() + "/"; }

std::string StampVersion(const std::string& stamp) {
  return IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp);
}

// check comes in by value with whatever is filled so far, so a refusal still carries the version,
// expiry and file list once the manifest has parsed.
SignatureCheck Refuse(SignatureCheck check, std::string reason) {
  check.ok = false;
  check.reason = std::move(reason);
  return check;
}

}  // namespace

std::string ManifestPathOf(const std::string& dir) {
  return Slash(dir) + signing::kManifestFileName;
}

std::vector<std::string> PackageSetFileNames(const std::string& dir) {
  // The set sorts the names and drops duplicates, so the list does not depend on the order in
  // which the directory is read.
  std::set<std::string> names;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty list here instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != kMainTableExtension) continue;
    const std::string main = entry.path().filename().string();
    names.insert(main);
    // Full and incremental packages name their companion the same way for a
    // .vqi main file; the update opens it whether or not it is there.
    const std::string companion =
        fs::path(PackageCompanionPath(entry.path().string(), PackageType::kFull))
            .filename()
            .string();
    if (fs::exists(Slash(dir) + companion, ec)) names.insert(companion);
  }
  return {names.begin(), names.end()};
}

SignedManifest SignPackageSet(const std::string& dir, const P256PrivateKey& key,
                              const std::string& expires) {
  const std::string stamp = Slash(dir) + kStampFileName;
  if (!fs::exists(stamp)) throw ToolError(115, "no package stamp file " + stamp);
  signing::Manifest manifest;
  manifest.version = StampVersion(stamp);
  if (manifest.version.empty())
    throw ToolError(116, "the package stamp file " + stamp + " gives no DataFileVersion");
  manifest.expires = expires;
  manifest.stampSha256 = Sha256(ReadWholeFile(stamp));
  for (const std::string& name : PackageSetFileNames(dir)) {
    const Bytes bytes = ReadWholeFile(Slash(dir) + name);
    manifest.files.push_back({name, bytes.size(), Sha256(bytes)});
  }
  std::string problem;
  // Nothing has been written yet, so a set refused here leaves a manifest already in the directory
  // as it was.
  if (!signing::ValidateManifest(manifest, &problem))
    throw ToolError(123, "the set in " + dir + " cannot be signed: " + problem);
  // The body is serialized before the signature is filled in, since the signature covers the body
  // and cannot cover itself.
  const std::string body = signing::SerializeManifestBody(manifest);
  const Bytes signature = key.Sign(Bytes(body.begin(), body.end()));
  std::copy(signature.begin(), signature.end(), manifest.signature.begin());
  const std::string text = signing::SerializeManifest(manifest);
  SignedManifest written{ManifestPathOf(dir), manifest.version, manifest.expires, {}};
  WriteWholeFile(written.path, Bytes(text.begin(), text.end()));
  for (const signing::ManifestFile& f : manifest.files) written.files.push_back(f.name);
  return written;
}

std::string ManifestExpiry(const std::string& dir) {
  const std::string path = ManifestPathOf(dir);
  const Bytes raw = ReadWholeFile(path);
  signing::Manifest manifest;
  std::string problem;
  if (!signing::ParseManifest(
          std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), &manifest,
          &problem)) {
    throw ToolError(kArgumentError, path + " does not parse: " + problem);
  }
  return manifest.expires;
}

SignatureCheck CheckPackageSetSignature(const std::string& dir, const std::vector<Bytes>& trusted,
                                        const std::string& now) {
  SignatureCheck check;
  const std::string path = ManifestPathOf(dir);
  std::error_code ec;
  if (!fs::exists(path, ec))
    return Refuse(check, "no manifest " + path + ": the set is not signed");
  const Bytes raw = ReadWholeFile(path);
  const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  signing::Manifest manifest;
  std::string problem;
  std::string_view body;
  if (!signing::ParseManifest(text, &manifest, &problem, &body))
    return Refuse(check, "the manifest does not parse: " + problem);
  // Copied before the signature is checked, so that a refusal can show them. A caller must look at
  // ok before relying on them.
  check.version = manifest.version;
  check.expires = manifest.expires;
  for (const signing::ManifestFile& f : manifest.files) check.files.push_back(f.name);

  const Bytes bodyBytes(body.begin(), body.end());
  const Bytes signature(manifest.signature.begin(), manifest.signature.end());
  // Stops at the first key that verifies and stores its place counted from 1: a match at i = 2
  // gives 3. With an empty list trustedKey stays 0 and the set is refused.
  for (std::size_t i = 0; i < trusted.size() && check.trustedKey == 0; ++i) {
    if (VerifyP256(trusted[i], bodyBytes, signature)) check.trustedKey = static_cast<int>(i) + 1;
  }
  if (check.trustedKey == 0)
    return Refuse(check, "the manifest's signature verifies under no trusted key");

  const std::string stamp = Slash(dir) + kStampFileName;
  if (!fs::exists(stamp, ec)) return Refuse(check, "no package stamp file " + stamp);
  if (Sha256(ReadWholeFile(stamp)) != manifest.stampSha256) {
    return Refuse(check, std::string("the package stamp file ") + kStampFileName +
                             " is not the one the manifest signs (its SHA-256 differs)");
  }
  const std::string stampVersion = StampVersion(stamp);
  // The signed hash already fixes the stamp file's text; this catches a manifest whose own version
  // field disagrees with the stamp it signs.
  if (stampVersion != manifest.version) {
    return Refuse(check, "the manifest is for version " + manifest.version +
                             ", the package stamp file gives " + stampVersion);
  }
  if (signing::ManifestExpired(manifest, now)) {
    return Refuse(check, "the manifest expired at " + manifest.expires + " (UTC; now " + now + ")");
  }
  // What an update given the directory would open must be listed...
  for (const std::string& name : PackageSetFileNames(dir)) {
    if (signing::FindManifestFile(manifest, name) == nullptr)
      return Refuse(check, name + " is not listed in the manifest");
  }
  // PackageSetFileNames leaves out a companion that is not on disk, so this pass derives the name
  // from the main file alone. A missing companion is refused either way: here if it is unlisted,
  // in the loop below if it is listed.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != kMainTableExtension) continue;
    const std::string companion =
        fs::path(PackageCompanionPath(entry.path().string(), PackageType::kFull))
            .filename()
            .string();
    if (signing::FindManifestFile(manifest, companion) == nullptr) {
      return Refuse(check, companion + ", the companion of " + entry.path().filename().string() +
                               ", is not listed in the manifest");
    }
  }
  // ...and every listed file be there as signed.
  for (const signing::ManifestFile& f : manifest.files) {
    const std::string file = Slash(dir) + f.name;
    if (!fs::exists(file, ec))
      return Refuse(check, f.name + " is listed in the manifest but missing");
    const Bytes bytes = ReadWholeFile(file);
    // The size is compared first because it is cheap and gives a plainer reason than a hash that
    // differs.
    if (bytes.size() != f.size) {
      return Refuse(check, f.name + ": " + std::to_string(bytes.size()) +
                               " bytes, the manifest lists " + std::to_string(f.size));
    }
    if (Sha256(bytes) != f.sha256)
      return Refuse(check, f.name + ": its SHA-256 differs from the manifest's");
  }
  // The only place that sets ok, reached after each test above has passed.
  check.ok = true;
  return check;
}

}  // namespace vq::tool
