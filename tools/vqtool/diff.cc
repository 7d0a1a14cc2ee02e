#include "vqtool/diff.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "updaters/databases.h"
#include "vqtool/diff_prove.h"
#include "vqtool/diff_publish.h"

namespace vq::tool {

namespace fs = std::filesystem;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<DiffBase> DistinctBases(const std::vector<std::string>& oldRoots,
                                    const std::string& version,
                                    std::vector<std::string>* sameVersionRoots) {
  auto notNewer = [&](const std::string& whose, const std::string& than) {
    return ToolError(123, "version " + version + " is not newer than " + whose + " " + than +
                              " in its first three numbers; the update would not apply it");
  };
  if (oldRoots.empty() && !IsNewerVersion(version, kDefaultVersion))
    throw notNewer("an empty installation's", kDefaultVersion);
  std::vector<DiffBase> bases;
  std::size_t listLength = 0;
  for (const std::string& root : oldRoots) {
    const std::string stamped =
        IniFileReadString(kHeaderSection, kVersionKey, "", 100, LocalStampOf(root));
    // The update compares the set with DataFileVersion, and its BaseVersions
    // with the version the records are at.
    DiffBase base{root, DataVersionOf(root)};
    for (const std::string& v :
         {stamped.empty() ? std::string(kDefaultVersion) : stamped, base.version}) {
      if (!IsNewerVersion(version, v)) throw notNewer(root + "'s", v);
    }
    const bool known = std::any_of(bases.begin(), bases.end(), [&](const DiffBase& b) {
      return !IsNewerVersion(b.version, base.version) && !IsNewerVersion(base.version, b.version);
    });
    if (known) {
      if (sameVersionRoots) sameVersionRoots->push_back(root);
      continue;
    }
    listLength += (bases.empty() ? 0 : 1) + base.version.size();
    bases.push_back(std::move(base));
  }
  if (bases.size() > kMaxBaseVersions || listLength >= kBaseVersionsBufferSize) {
    throw ToolError(123, std::to_string(bases.size()) +
                             " versions are more than a package stamp file can list (at most " +
                             std::to_string(kMaxBaseVersions) + ", " +
                             std::to_string(kBaseVersionsBufferSize - 1) + " characters)");
  }
  return bases;
}

DiffResult BuildPackageSet(const std::vector<std::string>& oldRoots, const std::string& newRoot,
                           const std::string& outDir, const DiffOptions& options) {
  QuickWrites quick;
  const ProgressFn& progress = options.progress;
  if (options.version.empty()) throw ToolError(123, "a package set needs a version");
  if (oldRoots.empty() && !options.full)
    throw ToolError(123, "a package set needs an old installation, or full packages");

  DiffResult result;
  result.bases = DistinctBases(oldRoots, options.version, &result.sameVersionRoots);
  std::vector<std::string> baseDirs;
  for (const DiffBase& b : result.bases) baseDirs.push_back(DatabaseDirOf(b.root));
  const std::string newDir = DatabaseDirOf(newRoot);

  // Packages go to a staging directory first and reach outDir only when
  // they are proven. The installations are read one database at a time, and
  // of the bases only one at once: memory follows one base beside the new
  // installation, whatever the number of bases.
  ScratchDir scratch("vqtool-diff");
  ProofWork proof;
  PlanWork& work = proof.plan;
  work.packageDir = scratch.path() + "/pkg/";
  work.trialDir = scratch.path() + "/trial/";
  work.compress = options.compress;
  fs::create_directories(work.packageDir);

  const auto& shapes = UpdatedDatabasesAscending();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const DatabaseDescriptor& s = shapes[i];
    if (progress) progress("plan " + std::string(s.stem), i, shapes.size());
    work.stage = [&](const std::string& what) {
      if (progress) progress("plan " + std::string(s.stem) + ": " + what, i, shapes.size());
    };
    const auto start = std::chrono::steady_clock::now();
    DatabasePlan plan =
        options.full ? PlanFullDatabase(s, newDir, work) : PlanDatabase(s, baseDirs, newDir, work);
    plan.buildSeconds = SecondsSince(start);
    result.databases.push_back(std::move(plan));
  }
  work.stage = nullptr;

  // The set is proven on every base; a full set made from none, on an
  // installation that holds nothing yet.
  proof.bases = result.bases;
  if (proof.bases.empty()) {
    const std::string emptyRoot = scratch.path() + "/empty";
    fs::create_directories(DatabaseDirOf(emptyRoot));
    proof.bases.push_back(DiffBase{emptyRoot, kDefaultVersion});
    result.provenOnEmpty = true;
  }
  proof.newRoot = newRoot;
  proof.scratchRoot = scratch.path() + "/old";
  proof.extra = options.full ? Extra::kLeftOut : Extra::kCompared;
  if (options.full) result.notCarried.push_back(kExtraTableName);
  proof.sign = options.sign;
  proof.progress = progress;
  const auto proofStart = std::chrono::steady_clock::now();
  const SetStamp stamp =
      ProveSet(proof, &result.databases, SetStamp{options.version, options.time, {}, {}});
  result.proofSeconds = SecondsSince(proofStart);
  result.baseVersions = stamp.baseVersions;
  result.checksums = stamp.checksums;

  const PublishWork publish{work.packageDir, outDir, options.force, options.sign};
  result.packages = PublishSet(publish, result.databases, stamp, &result.stampFile);
  return result;
}

}  // namespace vq::tool
