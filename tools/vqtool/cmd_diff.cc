// vqtool diff: the package set that takes one or more installations to
// another, proven on a scratch copy of each before its stamp file is written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "entry/stamps.h"
#include "vq_build_settings.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/diff.h"
#include "vqtool/p256_key.h"
#include "vqtool/package_signing.h"

namespace vq::tool {

namespace {

struct DiffArgs {
  std::vector<std::string> roots;  // as given: OLD_ROOT... NEW_ROOT OUT_DIR
  std::vector<std::string> oldRoots;
  std::string newRoot, outDir;
  std::string version;
  std::string time;
  std::string signKey;
  std::string expires;
  bool force = false;
  bool full = false;
  bool noCompress = false;
  bool json = false;
};

// The refusals a user can fix by changing the command line, made before the
// installations are read.
void CheckDiffArguments(const DiffArgs& args) {
  namespace fs = std::filesystem;
  std::vector<std::string> roots = args.oldRoots;
  roots.push_back(args.newRoot);
  for (const std::string& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(DatabaseDirOf(root), ec))
      throw UsageError("no installation in " + root + ": it has no VQ3/ directory");
  }
  try {
    DistinctBases(args.oldRoots, args.version);
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  if (!args.force) {
    const std::string out = fs::path(args.outDir).string() + "/";
    std::error_code ec;
    if (fs::exists(out + kStampFileName, ec))
      throw UsageError(out + kStampFileName +
                       " exists; give --force to replace an earlier package set");
    for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
      for (const std::string& name : {s.MainName(), s.CompanionName()}) {
        if (fs::exists(out + name, ec))
          throw UsageError(out + name + " exists; give --force to replace an earlier package set");
      }
    }
  }
}

int RunDiff(DiffArgs args) {
  if (args.roots.size() < (args.full ? 2u : 3u)) {
    throw UsageError(args.full ? "give [OLD_ROOT...] NEW_ROOT OUT_DIR"
                               : "give OLD_ROOT [OLD_ROOT...] NEW_ROOT OUT_DIR, or --full");
  }
  args.outDir = args.roots.back();
  args.newRoot = args.roots[args.roots.size() - 2];
  args.oldRoots.assign(args.roots.begin(), args.roots.end() - 2);
  CheckDiffArguments(args);
  if (!args.expires.empty() && args.signKey.empty())
    throw UsageError("--expires needs --sign-key: only a signed set expires");
  CheckExpiresArgument(args.expires);
#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
  // The proof runs the set through this build's library, which refuses it unsigned.
  if (args.signKey.empty())
    throw UsageError("this vqtool is built with PackageTrustKeys: give --sign-key");
#endif
  DiffOptions options;
  std::shared_ptr<P256PrivateKey> key;
  if (!args.signKey.empty()) {
    // Read first: a key that does not load refuses the run before any work,
    // as a usage error, as sign does.
    try {
      key = std::make_shared<P256PrivateKey>(P256PrivateKey::Load(args.signKey));
    } catch (const ToolError& e) {
      throw UsageError(std::string("the key does not load: ") + e.what());
    }
    options.sign = [key, expires = args.expires](const std::string& dir) {
      SignPackageSet(dir, *key, expires);
    };
  }
  options.version = args.version;
  options.time = args.time.empty() ? UtcNow() : args.time;
  options.compress = !args.noCompress;
  options.force = args.force;
  options.full = args.full;
  DiffResult result;
  {
    TerminalProgress progress;
    options.progress = progress.Fn();
    result = BuildPackageSet(args.oldRoots, args.newRoot, args.outDir, options);
  }
  std::vector<std::string> baseVersions;
  for (const DiffBase& b : result.bases) baseVersions.push_back(b.version);
  if (args.json) {
    nlohmann::json dbs = nlohmann::json::array();
    for (const DatabasePlan& d : result.databases) {
      const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
      dbs.push_back({{"type", d.typeId},
                     {"stem", s.stem},
                     {"label", DatabaseLabel(s.typeId)},
                     {"package", PlanKindName(d.kind)},
                     {"reason", d.reason},
                     {"recordsBefore", d.recordsBefore},
                     {"recordsAfter", d.recordsAfter},
                     {"replaced", d.replaced},
                     {"appended", d.appended},
                     {"packageBytes", d.packageBytes}});
    }
    nlohmann::json out = {
        {"version", options.version},
        {"time", options.time},
        {"packages", result.packages},
        {"stampFile", result.stampFile},
        {"bases", baseVersions},
        {"sameVersionRoots", result.sameVersionRoots},
        {"baseVersions", result.baseVersions.empty() ? nlohmann::json(nullptr)
                                                     : nlohmann::json(result.baseVersions)},
        {"checksums", result.checksums},
        {"notCarried", result.notCarried},
        {"provenOnEmptyInstallation", result.provenOnEmpty},
        {"databases", dbs},
        {"proven", true}};
    if (key) out["manifest"] = ManifestPathOf(args.outDir);
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("%-34s %-12s %9s %9s %9s %9s %10s\n", "database", "package", "before", "after",
              "replaced", "appended", "bytes");
  for (const DatabasePlan& d : result.databases) {
    const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
    // Before: the records of the first base; the smallest and largest of several.
    std::string before = "-";
    if (!d.recordsBefore.empty()) {
      const auto [least, most] =
          std::minmax_element(d.recordsBefore.begin(), d.recordsBefore.end());
      before = std::to_string(*least);
      if (*most != *least) before += "-" + std::to_string(*most);
    }
    std::printf("%-34s %-12s %9s %9zu %9zu %9zu %10s%s%s\n", DatabaseLabel(s.typeId).c_str(),
                PlanKindName(d.kind), before.c_str(), d.recordsAfter, d.replaced, d.appended,
                d.kind == PlanKind::kNone ? "-" : HumanBytes(d.packageBytes).c_str(),
                d.reason.empty() ? "" : "  ", d.reason.c_str());
  }
  std::printf("\n");
  for (const std::string& root : result.sameVersionRoots)
    std::printf("%s: the version of an earlier OLD_ROOT, counted once\n", root.c_str());
  const char* except = result.notCarried.empty() ? "" : " (but the extra table)";
  for (const DiffBase& b : result.bases) {
    std::printf("proven on a scratch copy of %s (%s): the records equal those of %s%s\n",
                b.root.c_str(), b.version.c_str(), args.newRoot.c_str(), except);
  }
  if (result.provenOnEmpty) {
    std::printf(
        "proven on an empty installation (a VQ3/ without files): the records equal those "
        "of %s%s\n",
        args.newRoot.c_str(), except);
  }
  const auto& shapes = UpdatedDatabasesAscending();
  const auto split = std::find_if(shapes.begin(), shapes.end(),
                                  [](const DatabaseDescriptor& d) { return d.IsSplit(); });
  for (const std::string& name : result.notCarried) {
    std::printf(
        "%s, the extra table of %s, is carried by no package: every installation keeps "
        "its own\n",
        name.c_str(), DatabaseLabel(split->typeId).c_str());
  }
  std::printf("proof: %.2f s\n", result.proofSeconds);
  if (result.baseVersions.empty()) {
    std::printf("every package is full: the set serves any installation\n");
  } else {
    std::printf("BaseVersions %s: the set serves installations at %s only\n",
                result.baseVersions.c_str(),
                result.bases.size() == 1 ? "this version" : "these versions");
  }
  std::printf("%zu package%s and the stamp file %s (version %s, time %s)\n", result.packages.size(),
              result.packages.size() == 1 ? "" : "s", result.stampFile.c_str(),
              options.version.c_str(), options.time.c_str());
  if (key) {
    std::printf("signed: %s%s%s\n", ManifestPathOf(args.outDir).c_str(),
                args.expires.empty() ? "" : ", expires ", args.expires.c_str());
  }
  return kExitOk;
}

}  // namespace

void AddDiffCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<DiffArgs>();
  CLI::App* cmd = app.add_subcommand(
      "diff",
      "Build the package set that takes every installation OLD_ROOT to NEW_ROOT: incremental "
      "packages where the records of every OLD_ROOT can be merged to the same files, full "
      "ones otherwise, and the package stamp file, whose BaseVersions lists the OLD_ROOTs' "
      "versions unless every package is full; the set is applied to a scratch copy of each "
      "OLD_ROOT and compared with NEW_ROOT before the stamp file is written. With --full "
      "every package is full and the set serves every installation");
  // One list: the OLD_ROOTs, NEW_ROOT and OUT_DIR, told apart by their places.
  cmd->add_option("DIRS", args->roots,
                  "OLD_ROOT [OLD_ROOT...] NEW_ROOT OUT_DIR: one or more installed roots (each "
                  "holds VQ3/; those at one version count once; none with --full), the root of "
                  "the next version, and where the packages and vq120011.con go")
      ->required()
      ->expected(2, -1)
      ->type_name("DIR");
  cmd->add_option("--version", args->version,
                  "DataFileVersion of the set: four unsigned numbers, newer than every "
                  "OLD_ROOT's in the first three")
      ->required()
      ->check(DataVersionArgument());
  cmd->add_option("--time", args->time,
                  "DataFileTime of the set, YYYYMMDDhhmmss (default: now, UTC)")
      ->check(DataTimeArgument());
  cmd->add_option("--sign-key", args->signKey,
                  "sign the set with this private key (from vqtool keygen): OUT_DIR/vq120011.sig")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  cmd->add_option("--expires", args->expires,
                  "with --sign-key: the signed set is refused after this time, YYYYMMDDhhmmss UTC")
      ->check(DataTimeArgument());
  cmd->add_flag("--force", args->force, "replace an earlier package set in OUT_DIR");
  cmd->add_flag("--full", args->full,
                "write every database as a full package and no BaseVersions: the set serves "
                "every installation (OLD_ROOTs are optional; without one the set is proven on an "
                "empty installation); each installation keeps its own vq100003.vqr");
  cmd->add_flag("--no-compress", args->noCompress, "store the package bodies uncompressed");
  cmd->add_flag("--json", args->json, "print the outcome as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool diff v5 v6 v7 pkg --version 1.0.7.000000");
  registry.Add(cmd, [args] { return RunDiff(*args); });
}

}  // namespace vq::tool
