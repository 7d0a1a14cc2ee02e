// vqtool verify: checks an installation and lists its problems.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "vqtool/cli_support.h"
#include "vqtool/verify.h"

namespace vq::tool {

namespace {

// Command-line arguments are parsed into one VerifyArgs, which the registered callback shares with
// the option parser. The run fills a single report in two steps: the installation by itself, then,
// if a package set is named, that set against the installation. The report is printed either as
// one JSON document or as text, and the exit code tells whether it holds problems.
struct VerifyArgs {
  std::string root;
  std::string packages;
  bool json = false;
};

// Why the records are at another version than DataFileVersion says, or
// empty when they are not.
std::string MovedBackText(const VerifyReport& report) {
  // An empty installedVersion counts as nothing to tell. Otherwise the two versions are compared
  // as plain text, so any difference in spelling yields the message.
  if (report.installedVersion.empty() || report.installedVersion == report.version) return "";
  return "the records are at " + report.installedVersion + " (InstalledVersion): an older set " +
         "was offered, which moved DataFileVersion back to " +
         (report.version.empty() ? std::string("-") : report.version) + " and left the databases";
}

int RunVerify(const VerifyArgs& args) {
  VerifyReport report;
  {
    // The inner scope destroys the progress object before the package set is checked and before
    // any output is printed.
    TerminalProgress progress;
    report = VerifyInstallation(args.root, progress.Fn());
  }
  if (!args.packages.empty()) CheckAgainstPackageSet(args.root, args.packages, &report);
  // Collected after both checks, since the package set check writes into the same report; taken
  // earlier, the list would miss what that check adds.
  const std::vector<std::string> problems = report.AllProblems();
  if (args.json) {
    nlohmann::json dbs = nlohmann::json::array();
    for (const VerifyDatabaseResult& d : report.databases) {
      const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
      dbs.push_back({{"type", d.typeId},
                     {"stem", s.stem},
                     {"name", DatabaseName(s.typeId)},
                     {"label", DatabaseLabel(s.typeId)},
                     {"mainRecords", d.mainRecords},
                     {"companionRecords", d.companionRecords},
                     {"files", d.files},
                     {"split", d.split},
                     {"problems", d.problems}});
    }
    // A missing InstalledVersion becomes null, while an empty version stays an empty string.
    nlohmann::json out = {{"root", args.root},
                          {"ok", report.Ok()},
                          {"version", report.version},
                          {"installedVersion", report.installedVersion.empty()
                                                   ? nlohmann::json(nullptr)
                                                   : nlohmann::json(report.installedVersion)},
                          {"dataVersion", report.DataVersion()},
                          {"time", report.time},
                          {"lasterror", report.lastError},
                          {"interrupted", report.interrupted},
                          {"backups", report.backups},
                          {"notes", report.notes},
                          {"databases", dbs},
                          {"problems", problems}};
    // These keys exist only when --packages was given, so a reader of the JSON must test for them
    // first.
    if (!args.packages.empty()) {
      out["verdict"] = SetVerdictName(report.verdict);
      out["verdictText"] = report.verdictText;
      out["packageSet"] = {{"dir", args.packages},
                           {"version", report.packageVersion},
                           {"baseVersions", report.baseVersions},
                           {"baseVersionsMalformed", report.baseVersionsMalformed},
                           {"servesInstallation", report.servesInstallation},
                           {"behind", report.behind}};
    }
    std::printf("%s\n", out.dump(2).c_str());
    // JSON mode ends here: the problems are in the document, and this function writes none of them
    // to stderr.
    return report.Ok() ? kExitOk : kExitFailed;
  }
  // Must stay ahead of the other text output, because the help of --packages promises the verdict
  // as the first line.
  if (!args.packages.empty()) std::printf("verdict: %s\n", report.verdictText.c_str());
  std::printf("installation %s: version %s, time %s\n", args.root.c_str(),
              report.version.empty() ? "-" : report.version.c_str(),
              report.time.empty() ? "-" : report.time.c_str());
  if (const std::string moved = MovedBackText(report); !moved.empty())
    std::printf("  %s\n", moved.c_str());
  for (const VerifyDatabaseResult& d : report.databases) {
    const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
    // The padding keeps the last column aligned: "file " is as wide as "files", and eight spaces
    // stand in for " (split)".
    std::printf("  %-34s %8zu records  %2zu file%s%s  %s\n", DatabaseLabel(s.typeId).c_str(),
                d.mainRecords, d.files, d.files == 1 ? " " : "s", d.split ? " (split)" : "        ",
                d.problems.empty() ? "ok" : "PROBLEMS");
  }
  if (!args.packages.empty()) {
    std::string listed;
    // Each version brings its own leading space, so two of them print as "BaseVersions 1.0 1.1".
    // An empty list is what BuildPackageSet leaves when no package is incremental, hence "every
    // installation".
    for (const std::string& v : report.baseVersions) listed += " " + v;
    std::printf("package set %s: version %s, BaseVersions%s\n", args.packages.c_str(),
                report.packageVersion.empty() ? "-" : report.packageVersion.c_str(),
                listed.empty() ? " - (every installation)" : listed.c_str());
  }
  for (const std::string& n : report.notes) std::printf("note: %s\n", n.c_str());
  if (problems.empty()) {
    // A set that has yet to be applied can also end here without problems; the package set's
    // checksums are mentioned only for kApplied.
    std::printf("ok: every database loads and matches its checksums%s\n",
                report.verdict == SetVerdict::kApplied ? " and those of the package set" : "");
    return kExitOk;
  }
  if (report.interrupted)
    std::printf("an update was interrupted; the next update run repairs it\n");
  if (!report.behind.empty()) {
    std::string stems;
    for (const std::string& s : report.behind) stems += " " + s;
    std::printf("left behind by the package set (version %s):%s\n", report.packageVersion.c_str(),
                stems.c_str());
  }
  // The problems go to stderr while the tables above went to stdout, so redirecting stdout still
  // leaves them visible.
  std::fprintf(stderr, "%zu problem%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const std::string& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
  return kExitFailed;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, CommandRegistry& registry) {
  // The options bind to these fields by reference and are filled after this function has returned;
  // the callback's copy of the pointer keeps them alive until then.
  auto args = std::make_shared<VerifyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "verify",
      "Check an installation: every database loads, main and companion counts agree, "
      "ids are dense, stored checksums match the bodies and the local stamp file, no "
      "update was interrupted");
  cmd->add_option("ROOT", args->root, "product root directory (holds VQ3/)")->required();
  // ExistingDirectory rejects an empty or absent path during parsing, so an empty packages field
  // in RunVerify means the option was not given. ROOT has no such check.
  cmd->add_option("--packages", args->packages,
                  "also judge the package set in DIR, first line: before the update, whether "
                  "it serves the installation (exit 0) or not (exit 1); after it, whether every "
                  "file carries the checksums of DIR/vq120011.con; a broken installation or "
                  "set, each database left behind and each package in DIR the update cannot "
                  "read (exit 1)")
      ->check(CLI::ExistingDirectory)
      ->type_name("DIR");
  cmd->add_flag("--json", args->json, "print the report as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool verify old --packages pkg");
  registry.Add(cmd, [args] { return RunVerify(*args); });
}

}  // namespace vq::tool
