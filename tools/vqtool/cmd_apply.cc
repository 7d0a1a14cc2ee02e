// vqtool apply: one update run through the exported entry point, as the
// host makes it, with what it did to every database and to the stamps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "entry/stamps.h"
#include "platform/platform.h"
#include "platform/ini_file.h"
#include "vqtool/cli_support.h"
#include "vqtool/diff.h"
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

Stamps ReadStamps(const std::string& root) {
  const std::string stamp = LocalStampOf(root);
  return {IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kTimeKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, stamp),
          IniFileReadString(kHeaderSection, kPreviousVersionKey, "", 100, stamp)};
}

struct DatabaseState {
  std::size_t records = 0;
  std::map<std::string, FileState> files;
};

std::map<std::uint8_t, DatabaseState> Capture(const std::string& root, const ProgressFn& progress) {
  std::map<std::uint8_t, DatabaseState> states;
  const InstallationRecords records = ReadInstallation(root, progress);
  const std::string dir = DatabaseDirOf(root);
  for (const DatabaseShape& s : AllShapes()) {
    DatabaseState& st = states[s.typeId];
    st.records = records.databases.at(s.typeId).main.size();
    st.files = SnapshotDatabaseFiles(dir, s);
  }
  return states;
}

bool SameContents(const std::map<std::string, FileState>& a,
                  const std::map<std::string, FileState>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, st] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second.hash != st.hash || it->second.size != st.size) return false;
  }
  return true;
}

nlohmann::json StampsJson(const Stamps& s) {
  return {{"DataFileVersion", s.version},
          {"DataFileTime", s.time},
          {"lasterror", s.lastError},
          {"vq00000011", s.previous}};
}

int RunApply(const ApplyArgs& args) {
  const std::string root = TrimRoot(args.root);
  const std::vector<std::string> packages = ExpandPackageArguments(args.packages);
  std::map<std::uint8_t, std::set<std::uint8_t>> kinds;  // type -> package kinds given
  for (const std::string& path : packages) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[4];
    if (!in || !in.read(reinterpret_cast<char*>(head), 4)) {
      std::fprintf(stderr, "vqtool: warning: %s cannot be read as a package\n", path.c_str());
      continue;
    }
    kinds[head[1]].insert(head[0]);
  }

  TerminalProgress progress;
  const auto before = Capture(root, progress.Fn());
  const Stamps stampsBefore = ReadStamps(root);
  const int result = args.slots ? CallUpDateSlots(root, packages) : CallUpDate(root, packages);
  const auto after = Capture(root, progress.Fn());
  const Stamps stampsAfter = ReadStamps(root);

  nlohmann::json dbs = nlohmann::json::array();
  for (const DatabaseShape& s : AllShapes()) {
    const DatabaseState& b = before.at(s.typeId);
    const DatabaseState& a = after.at(s.typeId);
    std::string status = "untouched";
    if (!SameContents(b.files, a.files))
      status = kinds[s.typeId].count(kFullMain) ? "replaced" : "updated";
    dbs.push_back({{"type", s.typeId},
                   {"stem", s.stem},
                   {"name", s.displayName},
                   {"status", status},
                   {"recordsBefore", b.records},
                   {"recordsAfter", a.records}});
  }
  const char* entry = args.slots ? "vq110062_0000" : "UpDate";
  if (args.json) {
    nlohmann::json out = {
        {"entry", entry},
        {"root", root},
        {"packages", packages},
        {"result", result},
        {"databases", dbs},
        {"stamps", {{"before", StampsJson(stampsBefore)}, {"after", StampsJson(stampsAfter)}}}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%s(%s, %zu package%s) returned %d (%s)\n\n", entry, root.c_str(), packages.size(),
                packages.size() == 1 ? "" : "s", result,
                result == 0 ? "success" : "refused or failed");
    std::printf("%-14s %-16s %-10s %s\n", "database", "name", "status", "records before -> after");
    for (const auto& d : dbs) {
      char db[32];
      std::snprintf(db, sizeof db, "%s (%d)", d["stem"].get<std::string>().c_str(),
                    d["type"].get<int>());
      std::printf("%-14s %-16s %-10s %zu -> %zu\n", db, d["name"].get<std::string>().c_str(),
                  d["status"].get<std::string>().c_str(), d["recordsBefore"].get<std::size_t>(),
                  d["recordsAfter"].get<std::size_t>());
    }
    std::printf("\n%-16s %-24s %s\n", "stamp", "before", "after");
    const std::pair<const char*, std::pair<std::string, std::string>> rows[] = {
        {"DataFileVersion", {stampsBefore.version, stampsAfter.version}},
        {"DataFileTime", {stampsBefore.time, stampsAfter.time}},
        {"lasterror", {stampsBefore.lastError, stampsAfter.lastError}},
        {"vq00000011", {stampsBefore.previous, stampsAfter.previous}},
    };
    for (const auto& [key, values] : rows) {
      std::printf("%-16s %-24s %s\n", key, values.first.empty() ? "-" : values.first.c_str(),
                  values.second.empty() ? "-" : values.second.c_str());
    }
  }
  return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace

void AddApplyCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<ApplyArgs>();
  CLI::App* cmd = app.add_subcommand(
      "apply",
      "Run one update as the host does: UpDate(ROOT, PACKAGE...), then show what "
      "happened to every database and to the version stamps");
  cmd->add_option("ROOT", args->root, "product root directory (holds VQ3/)")->required();
  cmd->add_option("PACKAGE", args->packages,
                  "main file of a package (.vqi); a directory stands for its .vqi files. The "
                  "package stamp file vq120011.con lies beside the first one")
      ->required();
  cmd->add_flag("--slots", args->slots, "call vq110062_0000 with path slots instead of UpDate");
  cmd->add_flag("--json", args->json, "print the report as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool apply old pkg");
  registry.Add(cmd, [args] { return RunApply(*args); });
}

}  // namespace vq::tool
