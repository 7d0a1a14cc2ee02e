// vqtool demo: the whole job on an embedded default. A sample installation,
// a next version with replaced and appended records in every database and
// one database made anew, the package set from diff, the update through the
// exported UpDate, verify, and a short report.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "platform/platform.h"
#include "updaters/split_updater.h"
#include "vq_build_settings.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/diff.h"
#include "vqtool/host_call.h"
#include "vqtool/p256_key.h"
#include "vqtool/package_signing.h"
#include "vqtool/sample.h"
#include "vqtool/verify.h"

namespace vq::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An empty dir asks for a scratch directory, and an empty signKey leaves the package set unsigned.
struct DemoArgs {
  std::string dir;
  std::uint64_t seed = 1;
  double scale = 1.0;
  std::string signKey;
  bool force = false;
  bool json = false;
};

// Uses the steady clock, so a change of the system time during a stage cannot distort its
// duration.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Reads one value from the installation's local stamp file, with "-" as the default so that the
// before and after lines of the report have something to show for a missing key.
std::string Stamp(const std::string& root, const char* key) {
  return IniFileReadString(kHeaderSection, key, "-", 100, LocalStampOf(root));
}

// Adds up the regular files directly in the database directory, without going into subdirectories.
// If the directory cannot be opened, the loop does not run and the result is 0.
std::uint64_t InstallationBytes(const std::string& root) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DatabaseDirOf(root), ec)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

int RunDemo(const DemoArgs& args) {
  if (!(args.scale > 0) || args.scale > 100) throw UsageError("--scale takes a value in (0, 100]");
#if VQ_PACKAGE_TRUST_KEY_COUNT > 0
  // The update runs through this build's library, which refuses an unsigned set.
  if (args.signKey.empty())
    throw UsageError("this vqtool is built with PackageTrustKeys: give --sign-key");
#endif
  std::shared_ptr<P256PrivateKey> signKey;
  if (!args.signKey.empty())
    signKey = std::make_shared<P256PrivateKey>(P256PrivateKey::Load(args.signKey));
  std::unique_ptr<ScratchDir> scratch;
  std::string dir = args.dir;
  if (dir.empty()) {
    scratch = std::make_unique<ScratchDir>("vqtool-demo");
    dir = scratch->path();
  }
  dir = TrimRoot(fs::absolute(dir).lexically_normal().string());
  const std::string oldRoot = dir + "/old";
  const std::string newRoot = dir + "/new";
  const std::string packages = dir + "/packages";
  const std::string installed = dir + "/installed";
  std::error_code ec;
  // The demo replaces what it finds; it must not take a directory of the
  // user's by surprise.
  if (!scratch && fs::exists(dir, ec) && !fs::is_empty(dir, ec) && !args.force)
    throw UsageError(dir + " is not empty; give --force to replace what is in it");
  for (const std::string& d : {oldRoot, newRoot, packages, installed}) fs::remove_all(d, ec);
  fs::create_directories(dir, ec);

  TerminalProgress progress;
  const bool text = !args.json;
  nlohmann::json stages = nlohmann::json::object();
  if (text) {
    std::printf("vqtool demo in %s (seed %llu, scale %g)\n\n", dir.c_str(),
                static_cast<unsigned long long>(args.seed), args.scale);
  }

  // The installations are scratch material; only the update below writes
  // the way the product does, flushed to the disk.
  auto quick = std::make_unique<QuickWrites>();
  auto start = Clock::now();
  SampleOptions sample;
  sample.seed = args.seed;
  sample.scale = args.scale;
  const InstallationRecords before = WriteSample(oldRoot, sample, progress.Fn());
  CopyInstallation(oldRoot, installed);
  stages["sample"] = {{"records", before.TotalRecords()},
                      {"bytes", InstallationBytes(oldRoot)},
                      {"version", before.version},
                      {"seconds", Seconds(start)}};
  if (text)
    std::printf("  sample   %-54s %6.2f s\n",
                (std::to_string(before.TotalRecords()) + " records, " +
                 HumanBytes(InstallationBytes(oldRoot)) + ", version " + before.version)
                    .c_str(),
                Seconds(start));

  start = Clock::now();
  NextVersionOptions next;
  next.seed = args.seed + 1;
  // One database, other than the split one, is made anew with fewer records.
  const auto& shapes = UpdatedDatabasesAscending();
  const DatabaseDescriptor& whole = shapes[1 + args.seed % (shapes.size() - 1)];
  next.regenerate = {whole.typeId};
  InstallationRecords after = NextVersion(before, next);
  WriteInstallation(newRoot, after, progress.Fn());
  stages["next"] = {{"records", after.TotalRecords()},
                    {"version", after.version},
                    {"madeAnew", whole.stem},
                    {"seconds", Seconds(start)}};
  if (text)
    std::printf("  next     %-54s %6.2f s\n",
                (std::to_string(after.TotalRecords()) + " records, version " + after.version +
                 ", " + whole.stem + " made anew")
                    .c_str(),
                Seconds(start));

  start = Clock::now();
  DiffOptions diffOptions;
  diffOptions.version = after.version;
  diffOptions.time = after.time;
  diffOptions.force = true;
  diffOptions.progress = progress.Fn();
  if (signKey) {
    diffOptions.sign = [signKey](const std::string& set) { SignPackageSet(set, *signKey, ""); };
  }
  const DiffResult diff = BuildPackageSet(oldRoot, newRoot, packages, diffOptions);
  std::size_t incremental = 0, full = 0;
  std::uint64_t packageBytes = 0;
  for (const DiffDatabaseOutcome& d : diff.databases) {
    incremental += d.kind == PlanKind::kIncremental;
    full += d.kind == PlanKind::kFull;
    packageBytes += d.packageBytes;
  }
  stages["diff"] = {{"packages", diff.packages.size()},
                    {"incremental", incremental},
                    {"full", full},
                    {"bytes", packageBytes},
                    {"signed", signKey != nullptr},
                    {"seconds", Seconds(start)}};
  if (text)
    std::printf("  diff     %-54s %6.2f s\n",
                (std::to_string(diff.packages.size()) + " packages (" +
                 std::to_string(incremental) + " incremental, " + std::to_string(full) +
                 " full), " + HumanBytes(packageBytes) + (signKey ? ", signed" : "") + ", proven")
                    .c_str(),
                Seconds(start));
  quick.reset();

  std::map<std::uint8_t, std::map<std::string, FileState>> filesBefore;
  for (const DatabaseDescriptor& s : shapes)
    filesBefore[s.typeId] = SnapshotDatabaseFiles(DatabaseDirOf(installed), s);
  // Closed parts of the split table are patched in place, record by record:
  // what was written there is what differs.
  std::map<std::string, Bytes> closedParts;
  for (const DatabaseDescriptor& s : shapes) {
    if (!s.IsSplit()) continue;
    const std::uint32_t closed =
        BaseIdOfMark(static_cast<std::uint32_t>(before.databases.at(s.typeId).main.size())) /
        kRecordsPerPart;
    for (std::uint32_t p = 0; p < closed; ++p) {
      for (const std::string& table : {s.MainName(), s.CompanionName()}) {
        const std::string name = PartFileName(table, p);
        closedParts[name] = ReadWholeFile(DatabaseDirOf(installed) + name);
      }
    }
  }
  const std::string versionBefore = Stamp(installed, kVersionKey);
  const std::string timeBefore = Stamp(installed, kTimeKey);
  const std::string previousBefore = Stamp(installed, kPreviousVersionKey);
  start = Clock::now();
  const int result = CallUpDate(installed, diff.packages);
  const double updateSeconds = Seconds(start);
  stages["update"] = {{"result", result}, {"seconds", updateSeconds}};
  if (text)
    std::printf("  update   %-54s %6.2f s\n",
                ("UpDate(installed, " + std::to_string(diff.packages.size()) +
                 " packages) returned " + std::to_string(result))
                    .c_str(),
                updateSeconds);

  start = Clock::now();
  const VerifyReport report = VerifyInstallation(installed, progress.Fn());
  const std::vector<std::string> problems = report.AllProblems();
  const InstallationRecords updated = ReadInstallation(installed, progress.Fn());
  const std::vector<std::string> differences = CompareInstallations(updated, after, 10);
  const std::string verdict =
      (problems.empty() ? std::string("ok") : std::to_string(problems.size()) + " problems") +
      (differences.empty() ? ", records equal the next version's"
                           : ", records DIFFER from the next version's");
  stages["verify"] = {{"problems", problems.size()},
                      {"recordsEqual", differences.empty()},
                      {"seconds", Seconds(start)}};
  if (text) std::printf("  verify   %-54s %6.2f s\n", verdict.c_str(), Seconds(start));

  nlohmann::json dbs = nlohmann::json::array();
  if (text)
    std::printf("\n%-34s %-12s %17s %14s %10s\n", "database", "package", "records", "bytes written",
                "build ms");
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const DatabaseDescriptor& s = shapes[i];
    const DiffDatabaseOutcome& d = diff.databases[i];
    const auto filesAfter = SnapshotDatabaseFiles(DatabaseDirOf(installed), s);
    std::uint64_t written = 0;
    for (const auto& [name, st] : filesAfter) {
      auto it = filesBefore[s.typeId].find(name);
      if (it != filesBefore[s.typeId].end() && it->second.writeTime == st.writeTime &&
          it->second.hash == st.hash) {
        continue;
      }
      auto closed = closedParts.find(name);
      if (closed != closedParts.end() && closed->second.size() == st.size) {
        const Bytes now = ReadWholeFile(DatabaseDirOf(installed) + name);
        for (std::size_t b = 0; b < now.size(); ++b) written += now[b] != closed->second[b];
      } else {
        written += st.size;
      }
    }
    const std::size_t recordsBefore = d.recordsBefore.empty() ? 0 : d.recordsBefore.front();
    char records[48];
    std::snprintf(records, sizeof records, "%zu -> %zu", recordsBefore,
                  updated.databases.at(s.typeId).main.size());
    dbs.push_back({{"type", s.typeId},
                   {"stem", s.stem},
                   {"label", DatabaseLabel(s.typeId)},
                   {"package", PlanKindName(d.kind)},
                   {"recordsBefore", recordsBefore},
                   {"recordsAfter", updated.databases.at(s.typeId).main.size()},
                   {"bytesWritten", written},
                   {"buildSeconds", d.buildSeconds}});
    if (text)
      std::printf("%-34s %-12s %17s %14s %10.1f\n", DatabaseLabel(s.typeId).c_str(),
                  PlanKindName(d.kind), records, HumanBytes(written).c_str(),
                  d.buildSeconds * 1000);
  }
  for (const std::string& p : problems) std::fprintf(stderr, "  problem: %s\n", p.c_str());
  for (const std::string& d : differences) std::fprintf(stderr, "  difference: %s\n", d.c_str());
  const bool ok = result == 0 && problems.empty() && differences.empty();
  if (args.json) {
    const auto stamp = [&](const char* key, const std::string& was) {
      return nlohmann::json{{"before", was}, {"after", Stamp(installed, key)}};
    };
    const nlohmann::json out = {{"dir", scratch ? std::string() : dir},
                                {"seed", args.seed},
                                {"scale", args.scale},
                                {"stages", stages},
                                {"databases", dbs},
                                {"stamps",
                                 {{"DataFileVersion", stamp(kVersionKey, versionBefore)},
                                  {"DataFileTime", stamp(kTimeKey, timeBefore)},
                                  {"vq00000011", stamp(kPreviousVersionKey, previousBefore)}}},
                                {"problems", problems},
                                {"differences", differences},
                                {"ok", ok}};
    std::printf("%s\n", out.dump(2).c_str());
    return ok ? kExitOk : kExitFailed;
  }
  std::printf("\nDataFileVersion  %s -> %s\n", versionBefore.c_str(),
              Stamp(installed, kVersionKey).c_str());
  std::printf("DataFileTime     %s -> %s\n", timeBefore.c_str(),
              Stamp(installed, kTimeKey).c_str());
  std::printf("vq00000011       %s -> %s\n", previousBefore.c_str(),
              Stamp(installed, kPreviousVersionKey).c_str());
  std::printf("\nresult: %s\n",
              ok ? "success: the update gave the next version exactly" : "FAILED");
  if (scratch) std::printf("(the demo directory is removed; give --dir to keep it)\n");
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

// As with the other commands, the parser and the registered action share one DemoArgs, which
// therefore outlives this function.
void AddDemoCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<DemoArgs>();
  CLI::App* cmd = app.add_subcommand(
      "demo",
      "The whole job on a default: sample installation, next version, package set from "
      "diff, update through UpDate, verify, report");
  cmd->add_option("--dir", args->dir,
                  "keep the installations and packages here (old/, new/, "
                  "packages/, installed/); default: a removed scratch "
                  "directory");
  cmd->add_option("--seed", args->seed, "seed of the sample")
      ->check(UnsignedArgument())
      ->capture_default_str();
  // No range check is attached here; RunDemo tests the scale itself before it touches any
  // directory.
  cmd->add_option("--scale", args->scale, "size of the sample")->capture_default_str();
  cmd->add_option("--sign-key", args->signKey,
                  "sign the package set with this private key (vqtool keygen), as a build "
                  "with PackageTrustKeys needs")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  cmd->add_flag("--force", args->force,
                "use --dir even when it is not empty, replacing its content");
  cmd->add_flag("--json", args->json, "print the report as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool demo --dir demo --force");
  registry.Add(cmd, [args] { return RunDemo(*args); });
}

}  // namespace vq::tool
