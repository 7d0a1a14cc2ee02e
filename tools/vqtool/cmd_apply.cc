// vqtool apply: one update run through the exported entry point, as the
// host makes it, with what it did to every database and to the stamps.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "entry/stamps.h"
#include "entry/update_report.h"
#include "platform/platform.h"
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

using DatabaseStates = std::map<std::uint8_t, DatabaseState>;

DatabaseStates Capture(const std::string& root, const ProgressFn& progress) {
  DatabaseStates states;
  const InstallationRecords records = ReadInstallation(root, progress);
  const std::string dir = DatabaseDirOf(root);
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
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

const char* OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kApplied:
      return "applied";
    case UpdateOutcome::kNothingToDo:
      return "nothing-to-do";
    case UpdateOutcome::kRefused:
      return "refused";
    case UpdateOutcome::kRolledBack:
      return "rolled-back";
    case UpdateOutcome::kChecksumMismatch:
      return "checksum-mismatch";
    case UpdateOutcome::kStampsNotSaved:
      return "stamps-not-saved";
  }
  return "";
}

std::string PackageText(const PackageNote& note) {
  char head[48];
  std::snprintf(head, sizeof head, " (kind 0x%02X, type %u)", note.kind, note.type);
  return note.path + (note.fate == PackageFate::kTooShort ? std::string() : head) + ": " +
         Describe(note.fate);
}

// The system's code beside a reason, as the system names it.
std::string SystemErrorText(std::int32_t code) {
#ifdef _WIN32
  return " (GetLastError " + std::to_string(code) + ")";
#else
  return " (errno " + std::to_string(code) + ")";
#endif
}

// A path of the library's report as the user typed it: the library joins
// the root and VQ3 with a backslash, which only Windows reads as a separator.
std::string DisplayPath(std::string path) {
#ifndef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// The package files the run found damaged, each with what is wrong.
std::string DamagedText(const UpdateReport& report) {
  std::string text;
  for (const std::string& path : report.damagedFiles) {
    text += "; " + DisplayPath(path) + ": " + kDamagedBody;
  }
  return text;
}

// What the run did and why, in one line.
std::string OutcomeLine(const UpdateReport& report) {
  switch (report.outcome) {
    case UpdateOutcome::kApplied:
      return "applied: the installation moves from version " + report.localVersion + " to " +
             report.packageVersion;
    case UpdateOutcome::kNothingToDo:
      if (report.packageVersion.empty()) return "nothing to do: no packages";
      return "nothing to do: the set's version " + report.packageVersion +
             " is not newer than the installed " + report.localVersion + " (first three numbers)";
    case UpdateOutcome::kRefused: {
      std::string line = std::string("refused: ") + Describe(report.refusal);
      if (report.refusal == RefusalReason::kOlderSet) {
        line +=
            " (the set's " + report.packageVersion + ", the installed " + report.localVersion + ")";
      }
      // A signed build says which file or which versions failed its check;
      // a refusal from the system names the file and the system's word.
      if (!report.refusalDetail.empty()) line += ": " + DisplayPath(report.refusalDetail);
      if (report.systemError != 0) line += SystemErrorText(report.systemError);
      return line;
    }
    case UpdateOutcome::kRolledBack: {
      std::string line;
      if (report.errorCode != 0) {
        line =
            "error " + std::to_string(report.errorCode) + " (" + CodeText(report.errorCode) + ")";
        if (!report.errorPath.empty()) line += " in " + DisplayPath(report.errorPath);
        if (!report.errorReason.empty()) line += " (" + report.errorReason + ")";
        line += ": ";
      }
      return line + Describe(report.outcome) + "; charged to " + DatabaseLabel(report.chargedType) +
             DamagedText(report);
    }
    case UpdateOutcome::kChecksumMismatch: {
      std::string files;
      for (const std::string& f : report.mismatchedFiles) files += " " + f;
      return std::string(Describe(report.outcome)) + ":" + files + DamagedText(report);
    }
    case UpdateOutcome::kStampsNotSaved:
      return Describe(report.outcome);
  }
  return "";
}

constexpr char kPutBackLine[] =
    "an interrupted run was put back: every database is as it was before that run";

// Why the run ended as it did, on stderr: one line for the outcome (a plain
// success only when not quiet), then one per package that was skipped.
void PrintReasons(const UpdateReport& report) {
  const bool success =
      report.outcome == UpdateOutcome::kApplied || report.outcome == UpdateOutcome::kNothingToDo;
  // Said first: whatever the call then answered, it answered for the
  // installation as it was before the interrupted run.
  if (report.interruptedRunPutBack) std::fprintf(stderr, "vqtool: %s\n", kPutBackLine);
  if (!success || OutputLevel() != Verbosity::kQuiet) {
    std::fprintf(stderr, "vqtool: %s\n", OutcomeLine(report).c_str());
  }
  std::size_t notReached = 0;
  for (const PackageNote& note : report.packages) {
    // A failed package is named on the outcome's line.
    if (note.fate == PackageFate::kApplied || note.fate == PackageFate::kFailed) continue;
    if (note.fate == PackageFate::kNotReached) {
      ++notReached;
      continue;
    }
    std::fprintf(stderr, "vqtool: %s%s\n",
                 note.recognized ? "" : "warning: ", PackageText(note).c_str());
  }
  for (const std::string& name : report.uncheckedFiles) {
    std::fprintf(stderr, "vqtool: not checked: the set gives no checksum for %s\n", name.c_str());
  }
  // Not after a refusal or when nothing was to be done: no package was due.
  if (notReached != 0 && report.outcome == UpdateOutcome::kRolledBack) {
    std::fprintf(stderr, "vqtool: %zu package%s not reached: the run stopped before %s\n",
                 notReached, notReached == 1 ? "" : "s", notReached == 1 ? "it" : "them");
  }
}

nlohmann::json ReportJson(const UpdateReport& report) {
  nlohmann::json packages = nlohmann::json::array();
  for (const PackageNote& note : report.packages) {
    const bool notDue = report.outcome != UpdateOutcome::kRolledBack &&
                        report.outcome != UpdateOutcome::kApplied &&
                        note.fate == PackageFate::kNotReached;
    packages.push_back(
        {{"path", note.path},
         {"applied", note.fate == PackageFate::kApplied},
         {"failed", note.fate == PackageFate::kFailed},
         {"kind", note.kind},
         {"type", note.type},
         {"recognized", note.recognized},
         {"why", notDue ? "not due: the run did not apply the set" : Describe(note.fate)}});
  }
  nlohmann::json out = {{"outcome", OutcomeName(report.outcome)},
                        {"why", Describe(report.outcome)},
                        {"message", OutcomeLine(report)},
                        {"packages", packages},
                        {"mismatchedFiles", report.mismatchedFiles},
                        {"uncheckedFiles", report.uncheckedFiles},
                        {"damagedFiles", report.damagedFiles},
                        {"interruptedRunPutBack", report.interruptedRunPutBack}};
  if (report.outcome == UpdateOutcome::kRefused) {
    out["refusal"] = Describe(report.refusal);
    if (!report.refusalDetail.empty()) out["refusalDetail"] = report.refusalDetail;
    if (report.systemError != 0) out["systemError"] = report.systemError;
  }
  if (report.outcome == UpdateOutcome::kRolledBack) {
    out["error"] = {{"code", report.errorCode},
                    {"text", report.errorCode != 0 ? CodeText(report.errorCode) : ""},
                    {"path", report.errorPath},
                    {"reason", report.errorReason},
                    {"chargedType", report.chargedType}};
  }
  return out;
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
    unsigned char head[4];
    if (!in || !in.read(reinterpret_cast<char*>(head), 4)) {
      std::fprintf(stderr, "vqtool: warning: %s cannot be read as a package\n", path.c_str());
      continue;
    }
    kinds[head[1]].insert(head[0]);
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
    if (!args.slots) out["report"] = ReportJson(report);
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
