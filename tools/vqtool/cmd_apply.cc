// vqtool apply: one update run through the exported entry point, as the
// host makes it, with what it did to every database and to the stamps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "entry/stamps.h"
#include "entry/update_report.h"
#include "entry/update_report_text.h"
#include "entry/update_run.h"
#include "platform/platform.h"
#include "recordstore/record_file.h"
#include "recordstore/record_header.h"
#include "ini/ini_file.h"
#include "vqtool/cli_support.h"
#include "vqtool/host_call.h"
#include "vqtool/installation.h"

namespace vq::tool {

namespace {

struct ApplyArgs {
  std::string root;
  std::vector<std::string> packages;
  bool slots = false;
  bool json = false;
};

struct Stamps {
  std::string version, time, lastError, previous;
};

// Reads the four stamps in the order Stamps declares them, since the braces fill the fields by
// position. RunApply calls this once before and once after the run, so both columns of the printed
// table come from the same reads.
Stamps ReadStamps(const std::string& root) {
  const std::string stamp = LocalStampOf(root);
  return {IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kTimeKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kPreviousVersionKey, "", 100, stamp)};
}

// What is kept for one database: the record count is only shown, while the file states decide
// whether the run touched it.
struct DatabaseState {
  std::size_t records = 0;
  std::map<std::string, FileState> files;
};

using DatabaseStates = std::map<std::uint8_t, DatabaseState>;

// The records of a database's main table. A split table's summary counts
// them: its parts are not read, so that the tool holds no more of the
// installation than the update does.
std::size_t MainRecordCount(const std::string& dir, const DatabaseDescriptor& s) {
  TableHeader header;
  if (s.IsSplit() && ReadTableHeader(*CurrentPlatform(), dir + s.MainName(), &header) &&
      header.Form() == HeaderKind::kLong && IsSplitSummary(header.rest.SplitState())) {
    return header.rest.IdMark();
  }
  return ReadDatabase(dir, s).main.size();
}

// One database at a time.
DatabaseStates Capture(const std::string& root, const ProgressFn& progress) {
  DatabaseStates states;
  const std::string dir = DatabaseDirOf(root);
  const auto& databases = UpdatedDatabasesAscending();
  for (std::size_t i = 0; i < databases.size(); ++i) {
    const DatabaseDescriptor& s = databases[i];
    if (progress) progress("read " + std::string(s.stem), i, databases.size());
    DatabaseState& st = states[s.typeId];
    st.records = MainRecordCount(dir, s);
    st.files = SnapshotDatabaseFiles(dir, s);
  }
  if (progress) progress("read", databases.size(), databases.size());
  return states;
}

// Two states match when the same names carry equal hashes and sizes; anything else in FileState is
// not looked at.
bool SameContents(const std::map<std::string, FileState>& a,
                  const std::map<std::string, FileState>& b) {
  // With equal counts, finding each name of a in b is enough to prove that b holds no extra file.
  if (a.size() != b.size()) return false;
  for (const auto& [name, st] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second.hash != st.hash || it->second.size != st.size) return false;
  }
  return true;
}

nlohmann::json StampsJson(const Stamps& s) {
  return {{kVersionKey, s.version},
          {kTimeKey, s.time},
          {kLastErrorKey, s.lastError},
          {kPreviousVersionKey, s.previous}};
}

// Why the run ended as it did, on stderr.
void PrintReasons(const UpdateReport& report) {
  for (const std::string& line : ReportLines(report, OutputLevel() == Verbosity::kQuiet)) {
    std::fprintf(stderr, "vqtool: %s\n", line.c_str());
  }
}

int RunApply(const ApplyArgs& args) {
  const std::string root = TrimRoot(args.root);
  const std::vector<std::string> packages = ExpandPackageArguments(args.packages);
  for (const std::string& path : packages) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      throw UsageError("the package " + path + " does not exist");
  }
  // Without VQ3/ the run refuses before it reads anything: no table to show.
  const bool installed = std::filesystem::is_directory(DatabaseDirOf(root));
  std::map<std::uint8_t, std::set<std::uint8_t>> kinds;  // type -> package kinds given
  for (const std::string& path : packages) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[kIdentitySize];
    TableIdentity identity{};
    if (!in || !in.read(reinterpret_cast<char*>(head), sizeof head) ||
        !ParseIdentity(head, sizeof head, &identity)) {
      std::fprintf(stderr, "vqtool: warning: %s cannot be read as a package\n", path.c_str());
      continue;
    }
    kinds[identity.type].insert(identity.kind);
  }

  TerminalProgress progress(!args.json);
  DatabaseStates before;
  if (installed) before = Capture(root, progress.Fn());
  const Stamps stampsBefore = ReadStamps(root);
  UpdateReport report;
  const int result = args.slots ? CallUpDateSlots(root, packages)
                                : CallRunUpdate(root, packages, &report, progress.RunHook());
  progress.Clear();
  // A package skipped without a known kind and type is most likely damaged
  // or not a package at all, yet the run moves the version past it.
  bool warnings = false;
  for (const PackageNote& note : report.packages) {
    if (note.fate != PackageFate::kApplied && note.fate != PackageFate::kNotReached &&
        !note.recognized) {
      warnings = true;
    }
  }
  DatabaseStates after;
  if (installed) after = Capture(root, progress.Fn());
  const Stamps stampsAfter = ReadStamps(root);

  nlohmann::json dbs = nlohmann::json::array();
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    if (!installed) break;
    const DatabaseState& b = before.at(s.typeId);
    const DatabaseState& a = after.at(s.typeId);
    std::string status = "untouched";
    if (!SameContents(b.files, a.files))
      status = kinds[s.typeId].count(kFullMain) ? "replaced" : "updated";
    dbs.push_back({{"type", s.typeId},
                   {"stem", s.stem},
                   {"name", DatabaseName(s.typeId)},
                   {"label", DatabaseLabel(s.typeId)},
                   {"status", status},
                   {"recordsBefore", b.records},
                   {"recordsAfter", a.records}});
  }
  const char* entry = args.slots ? "vq110062_0000" : "UpDate";
  if (!args.slots) PrintReasons(report);
  if (args.json) {
    nlohmann::json out = {
        {"entry", entry},
        {"root", root},
        {"packages", packages},
        {"result", result},
        {"databases", dbs},
        {"stamps", {{"before", StampsJson(stampsBefore)}, {"after", StampsJson(stampsAfter)}}}};
    if (!args.slots) out["report"] = nlohmann::json::parse(ReportJson(report));
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%s(%s, %zu package%s) returned %d (%s)\n\n", entry, root.c_str(), packages.size(),
                packages.size() == 1 ? "" : "s", result,
                result == 0 ? "success" : "refused or failed");
    if (!installed) {
      std::printf("no databases to show: %s is not a directory\n", DatabaseDirOf(root).c_str());
      return result != 0 ? kExitFailed : kExitOk;
    }
    std::printf("%-34s %-10s %s\n", "database", "status", "records before -> after");
    for (const auto& d : dbs) {
      std::printf("%-34s %-10s %zu -> %zu\n",
                  DatabaseLabel(static_cast<std::uint8_t>(d["type"].get<int>())).c_str(),
                  d["status"].get<std::string>().c_str(), d["recordsBefore"].get<std::size_t>(),
                  d["recordsAfter"].get<std::size_t>());
    }
    std::printf("\n%-16s %-24s %s\n", "stamp", "before", "after");
    const std::pair<const char*, std::pair<std::string, std::string>> rows[] = {
        {kVersionKey, {stampsBefore.version, stampsAfter.version}},
        {kTimeKey, {stampsBefore.time, stampsAfter.time}},
        {kLastErrorKey, {stampsBefore.lastError, stampsAfter.lastError}},
        {kPreviousVersionKey, {stampsBefore.previous, stampsAfter.previous}},
    };
    for (const auto& [key, values] : rows) {
      std::printf("%-16s %-24s %s\n", key, values.first.empty() ? "-" : values.first.c_str(),
                  values.second.empty() ? "-" : values.second.c_str());
    }
  }
  if (result != 0) return kExitFailed;
  return warnings ? kExitWarnings : kExitOk;
}

}  // namespace

void AddApplyCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<ApplyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "apply",
      "Run one update as the host does: UpDate(ROOT, PACKAGE...), then show what "
      "happened to every database and to the version stamps");
  cmd->add_option("ROOT", args->root,
                  std::string("product root directory (holds ") + kDatabaseSubdir + "/)")
      ->required();
  cmd->add_option("PACKAGE", args->packages,
                  std::string("main file of a package (.vqi); a directory stands for its .vqi "
                              "files. The package stamp file ") +
                      kStampFileName + " lies beside the first one")
      ->required();
  cmd->add_flag("--slots", args->slots, "call vq110062_0000 with path slots instead of UpDate");
  cmd->add_flag("--json", args->json, "print the report as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool apply old pkg");
  registry.Add(cmd, [args] { return RunApply(*args); });
}

}  // namespace vq::tool
