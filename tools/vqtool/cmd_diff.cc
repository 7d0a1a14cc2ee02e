// vqtool diff: the package set that takes one installation to another,
// proven on a scratch copy before its stamp file is written.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "vq_build_settings.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/diff.h"
#include "vqtool/p256_key.h"
#include "vqtool/package_signing.h"

namespace vq::tool {

namespace {

struct DiffArgs {
  std::string oldRoot, newRoot, outDir;
  std::string version;
  std::string time;
  std::string signKey;
  std::string expires;
  bool force = false;
  bool noCompress = false;
  bool json = false;
};

std::string NowStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
  return b;
}

// The refusals a user can fix by changing the command line, made before the
// installations are read.
void CheckDiffArguments(const DiffArgs& args) {
  namespace fs = std::filesystem;
  for (const std::string& root : {args.oldRoot, args.newRoot}) {
    std::error_code ec;
    if (!fs::is_directory(DatabaseDirOf(root), ec))
      throw UsageError("no installation in " + root + ": it has no VQ3/ directory");
  }
  const std::string installed = IniFileReadString(kHeaderSection, kVersionKey, kDefaultVersion, 100,
                                                  LocalStampOf(args.oldRoot));
  if (!IsNewerVersion(args.version, installed)) {
    throw UsageError("version " + args.version + " is not newer than " + args.oldRoot + "'s " +
                     installed +
                     " in its first three numbers; the update would not "
                     "apply it");
  }
  if (!args.force) {
    const std::string out = fs::path(args.outDir).string() + "/";
    std::error_code ec;
    if (fs::exists(out + kStampFileName, ec))
      throw UsageError(out + kStampFileName +
                       " exists; give --force to replace an earlier package set");
    for (const DatabaseShape& s : AllShapes()) {
      for (const std::string& name : {s.MainName(), s.CompanionName()}) {
        if (fs::exists(out + name, ec))
          throw UsageError(out + name + " exists; give --force to replace an earlier package set");
      }
    }
  }
}

int RunDiff(const DiffArgs& args) {
  CheckDiffArguments(args);
  if (!args.expires.empty() && args.signKey.empty())
    throw UsageError("--expires needs --sign-key: only a signed set expires");
#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
  // The proof runs the set through this build's library, which refuses it unsigned.
  if (args.signKey.empty())
    throw UsageError("this vqtool is built with PackageTrustKeys: give --sign-key");
#endif
  DiffOptions options;
  std::shared_ptr<P256PrivateKey> key;
  if (!args.signKey.empty()) {
    // Read first: a key that does not load refuses the run before any work.
    key = std::make_shared<P256PrivateKey>(P256PrivateKey::Load(args.signKey));
    options.sign = [key, expires = args.expires](const std::string& dir) {
      SignPackageSet(dir, *key, expires);
    };
  }
  options.version = args.version;
  options.time = args.time.empty() ? NowStamp() : args.time;
  options.compress = !args.noCompress;
  options.force = args.force;
  DiffResult result;
  {
    TerminalProgress progress;
    options.progress = progress.Fn();
    result = BuildPackageSet(args.oldRoot, args.newRoot, args.outDir, options);
  }
  if (args.json) {
    nlohmann::json dbs = nlohmann::json::array();
    for (const DiffDatabaseOutcome& d : result.databases) {
      const DatabaseShape& s = ShapeOf(d.typeId);
      dbs.push_back({{"type", d.typeId},
                     {"stem", s.stem},
                     {"package", PlanKindName(d.kind)},
                     {"reason", d.reason},
                     {"recordsBefore", d.recordsBefore},
                     {"recordsAfter", d.recordsAfter},
                     {"replaced", d.replaced},
                     {"appended", d.appended},
                     {"packageBytes", d.packageBytes}});
    }
    nlohmann::json out = {{"version", options.version},
                          {"time", options.time},
                          {"packages", result.packages},
                          {"stampFile", result.stampFile},
                          {"checksums", result.checksums},
                          {"databases", dbs},
                          {"proven", true}};
    if (key) out["manifest"] = ManifestPathOf(args.outDir);
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("%-9s %-16s %-12s %9s %9s %9s %9s %10s\n", "database", "name", "package", "before",
              "after", "replaced", "appended", "bytes");
  for (const DiffDatabaseOutcome& d : result.databases) {
    const DatabaseShape& s = ShapeOf(d.typeId);
    std::printf("%-9s %-16s %-12s %9zu %9zu %9zu %9zu %10s%s%s\n", s.stem.c_str(),
                s.displayName.c_str(), PlanKindName(d.kind), d.recordsBefore, d.recordsAfter,
                d.replaced, d.appended,
                d.kind == PlanKind::kNone ? "-" : HumanBytes(d.packageBytes).c_str(),
                d.reason.empty() ? "" : "  ", d.reason.c_str());
  }
  std::printf("\nproven on a scratch copy of %s in %.2f s: the records equal those of %s\n",
              args.oldRoot.c_str(), result.proofSeconds, args.newRoot.c_str());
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
      "Build the package set that takes installation OLD_ROOT to NEW_ROOT: incremental "
      "packages where the records can be merged, full ones otherwise, and the package "
      "stamp file; the set is applied to a scratch copy of OLD_ROOT and compared with "
      "NEW_ROOT before the stamp file is written");
  cmd->add_option("OLD_ROOT", args->oldRoot, "installed root (holds VQ3/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd->add_option("NEW_ROOT", args->newRoot, "root of the next version")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd->add_option("OUT_DIR", args->outDir, "where the packages and vq120011.con go")->required();
  cmd->add_option("--version", args->version,
                  "DataFileVersion of the set: four unsigned numbers, newer than OLD_ROOT's in "
                  "the first three")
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
  cmd->add_flag("--no-compress", args->noCompress, "store the package bodies uncompressed");
  cmd->add_flag("--json", args->json, "print the outcome as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool diff old new pkg --version 1.0.1.000000");
  registry.Add(cmd, [args] { return RunDiff(*args); });
}

}  // namespace vq::tool
