#include "entry/update_report_text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entry/errors.h"
#include "platform/paths.h"
#include "updaters/databases.h"

namespace vq {

// JSON escapes every character below this one in a string.
constexpr unsigned char kFirstUnescaped = 0x20;

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < kFirstUnescaped) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

const std::vector<std::string> kNoFiles;

// The files a part names, or none when its outcome names no such files.
const std::vector<std::string>& UncheckedFiles(const UpdateReport& report) {
  return std::visit(
      [](const auto& part) -> const std::vector<std::string>& {
        if constexpr (requires { part.uncheckedFiles; }) {
          return part.uncheckedFiles;
        } else {
          return kNoFiles;
        }
      },
      report.outcome);
}

const std::vector<std::string>& DamagedFiles(const UpdateReport& report) {
  return std::visit(
      [](const auto& part) -> const std::vector<std::string>& {
        if constexpr (requires { part.damagedFiles; }) {
          return part.damagedFiles;
        } else {
          return kNoFiles;
        }
      },
      report.outcome);
}

const std::vector<std::string>& MismatchedFiles(const UpdateReport& report) {
  const auto* mismatch = std::get_if<ChecksumMismatchRun>(&report.outcome);
  return mismatch != nullptr ? mismatch->mismatchedFiles : kNoFiles;
}

constexpr char kPutBackLine[] =
    "an interrupted run was put back: every database is as it was before that run";
constexpr char kNotDue[] = "not due: the run did not apply the set";

std::string PackageText(const PackageNote& note) {
  char head[48];
  std::snprintf(head, sizeof head, " (kind 0x%02X, type %u)", note.kind, note.type);
  return note.path + (note.fate == PackageFate::kTooShort ? std::string() : head) + ": " +
         Describe(note.fate);
}

// The system's code beside a reason, as the system names it.
std::string SystemErrorText(std::int32_t code) {
  return std::string(" (") + kSystemErrorCodeName + " " + std::to_string(code) + ")";
}

// The package files the run found damaged, each with what is wrong.
std::string DamagedText(const UpdateReport& report) {
  std::string text;
  for (const std::string& path : DamagedFiles(report)) {
    text += "; " + NormalizePath(path) + ": " + kDamagedBody;
  }
  return text;
}

std::string RefusedLine(const UpdateReport& report, const RefusedRun& refused) {
  std::string line = "refused: " + Describe(refused.reason);
  if (refused.reason == RefusalReason::kOlderSet) {
    line += " (the set's " + report.packageVersion + ", the installed " + report.localVersion + ")";
  }
  // A signed build says which file or which versions failed its check;
  // a refusal from the system names the file and the system's word.
  if (!refused.detail.empty()) line += ": " + NormalizePath(refused.detail);
  if (refused.systemError != 0) line += SystemErrorText(refused.systemError);
  return line;
}

std::string RolledBackLine(const UpdateReport& report, const RolledBackRun& failure) {
  std::string line;
  if (failure.errorCode != 0) {
    line = "error " + std::to_string(failure.errorCode) + " (" + ErrorCodeText(failure.errorCode) +
           ")";
    if (!failure.errorPath.empty()) line += " in " + NormalizePath(failure.errorPath);
    if (!failure.errorReason.empty()) line += " (" + failure.errorReason + ")";
    line += ": ";
  }
  return line + Describe(failure.kOutcome) + "; charged to " + DatabaseLabel(failure.chargedType) +
         DamagedText(report);
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ',';
    out += JsonQuote(text);
  }
  return out + "]";
}

// The members of one JSON object, in the order they are added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, const std::string& json) {
    if (!members_.empty()) members_ += ",";
    members_ += JsonQuote(key) + ":" + json;
    return *this;
  }
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

std::string PackageJson(const UpdateReport& report, const PackageNote& note) {
  const UpdateOutcome outcome = report.OutcomeKind();
  const bool notDue = outcome != UpdateOutcome::kRolledBack && outcome != UpdateOutcome::kApplied &&
                      note.fate == PackageFate::kNotReached;
  return JsonObject()
      .Add("path", JsonQuote(note.path))
      .Add("applied", Bool(note.fate == PackageFate::kApplied))
      .Add("failed", Bool(note.fate == PackageFate::kFailed))
      .Add("kind", std::to_string(note.kind))
      .Add("type", std::to_string(note.type))
      .Add("recognized", Bool(note.recognized))
      .Add("why", JsonQuote(notDue ? kNotDue : Describe(note.fate)))
      .Text();
}

}  // namespace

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

std::string OutcomeLine(const UpdateReport& report) {
  if (const auto* refused = std::get_if<RefusedRun>(&report.outcome)) {
    return RefusedLine(report, *refused);
  }
  if (const auto* failure = std::get_if<RolledBackRun>(&report.outcome)) {
    return RolledBackLine(report, *failure);
  }
  switch (report.OutcomeKind()) {
    case UpdateOutcome::kApplied:
      return "applied: the installation moves from version " + report.localVersion + " to " +
             report.packageVersion;
    case UpdateOutcome::kNothingToDo:
      if (report.packageVersion.empty()) return "nothing to do: no packages";
      return "nothing to do: the set's version " + report.packageVersion +
             " is not newer than the installed " + report.localVersion + " (first three numbers)";
    case UpdateOutcome::kChecksumMismatch: {
      std::string files;
      for (const std::string& f : MismatchedFiles(report)) files += " " + f;
      return std::string(Describe(UpdateOutcome::kChecksumMismatch)) + ":" + files +
             DamagedText(report);
    }
    case UpdateOutcome::kStampsNotSaved:
      return Describe(UpdateOutcome::kStampsNotSaved);
    case UpdateOutcome::kRefused:
    case UpdateOutcome::kRolledBack:
      break;
  }
  return "";
}

std::vector<std::string> ReportLines(const UpdateReport& report, bool quiet) {
  std::vector<std::string> lines;
  const UpdateOutcome outcome = report.OutcomeKind();
  // Said first: whatever the call then answered, it answered for the
  // installation as it was before the interrupted run.
  if (report.interruptedRunPutBack) lines.push_back(kPutBackLine);
  if (report.Result() != kResultDone || !quiet) lines.push_back(OutcomeLine(report));
  std::size_t notReached = 0;
  for (const PackageNote& note : report.packages) {
    // A failed package is named on the outcome's line.
    if (note.fate == PackageFate::kApplied || note.fate == PackageFate::kFailed) continue;
    if (note.fate == PackageFate::kNotReached) {
      ++notReached;
      continue;
    }
    lines.push_back((note.recognized ? "" : "warning: ") + PackageText(note));
  }
  for (const std::string& name : UncheckedFiles(report)) {
    lines.push_back("not checked: the set gives no checksum for " + name);
  }
  // Not after a refusal or when nothing was to be done: no package was due.
  if (notReached != 0 && outcome == UpdateOutcome::kRolledBack) {
    const bool one = notReached == 1;
    lines.push_back(std::to_string(notReached) + (one ? " package" : " packages") +
                    " not reached: the run stopped before " + (one ? "it" : "them"));
  }
  return lines;
}

std::string ReportJson(const UpdateReport& report) {
  std::string packages;
  for (const PackageNote& note : report.packages) {
    if (!packages.empty()) packages += ',';
    packages += PackageJson(report, note);
  }
  const UpdateOutcome outcome = report.OutcomeKind();
  JsonObject out;
  out.Add("outcome", JsonQuote(OutcomeName(outcome)))
      .Add("why", JsonQuote(Describe(outcome)))
      .Add("message", JsonQuote(OutcomeLine(report)))
      .Add("packages", "[" + packages + "]")
      .Add("mismatchedFiles", Strings(MismatchedFiles(report)))
      .Add("uncheckedFiles", Strings(UncheckedFiles(report)))
      .Add("damagedFiles", Strings(DamagedFiles(report)))
      .Add("interruptedRunPutBack", Bool(report.interruptedRunPutBack));
  if (const auto* refused = std::get_if<RefusedRun>(&report.outcome)) {
    out.Add("refusal", JsonQuote(Describe(refused->reason)));
    if (!refused->detail.empty()) out.Add("refusalDetail", JsonQuote(refused->detail));
    if (refused->systemError != 0) out.Add("systemError", std::to_string(refused->systemError));
  }
  if (const auto* failure = std::get_if<RolledBackRun>(&report.outcome)) {
    out.Add("error",
            JsonObject()
                .Add("code", std::to_string(failure->errorCode))
                .Add("text", JsonQuote(failure->errorCode != 0 ? ErrorCodeText(failure->errorCode)
                                                               : std::string()))
                .Add("path", JsonQuote(failure->errorPath))
                .Add("reason", JsonQuote(failure->errorReason))
                .Add("chargedType", std::to_string(failure->chargedType))
                .Text());
  }
  return out.Text();
}

}  // namespace vq
