// vqtool info: the header, checksum and records of record files.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "recordstore/file_names.h"
#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "recordstore/record_header.h"
#include "updaters/databases.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"

namespace vq::tool {

namespace {

// The parsed command line of info. CLI11 writes the fields through the references bound in
// AddInfoCommand, and RunInfo reads them after parsing. A recordSize of 0 and an empty layout both
// mean that the option was not given.
struct InfoArgs {
  std::vector<std::string> files;
  bool records = false;
  bool json = false;
  std::uint32_t recordSize = 0;
  std::string layout;
};

// A fixed-size record shows its id and the bytes after it; a variable-length
// record is shown whole, its id and length fields included.
std::string PayloadHex(const RecordFormat& f, const Bytes& r) {
  if (f.variable) return ToHex(r);
  // The first 4 bytes are the id, which the callers show separately: a 12-byte record gives the
  // hex of bytes 4 to 11. With 4 bytes or fewer there is nothing left to show, and the size test
  // also keeps the unsigned r.size() - 4 from wrapping round.
  return r.size() > 4 ? ToHex(r.data() + 4, r.size() - 4) : "";
}

// ListId needs the layout to find the id in a variable-length record, so f has to be the format
// the records were read with; the callers pass the one that came with them in RecordFileInfo.
std::uint32_t RecordId(const RecordFormat& f, const Bytes& r) {
  return f.variable ? ListId(f.layout, r) : FixedId(r);
}

// Builds the object of one record file. Some keys appear only where they apply: formatFlag,
// splitState and idMark with a long header, recordFormat once a format is known, loadError after a
// failed load. A script has to test for those before reading them.
nlohmann::json InfoJson(const RecordFileInfo& info, bool withRecords) {
  const HeaderImage& h = info.header;
  // "compressed" takes a body as well as a compressed mode: a file with bodyBytes 0 is reported as
  // not compressed whatever its mode says. PrintText applies the same test, and the two have to
  // stay in step.
  nlohmann::json j = {
      {"path", info.path},
      {"kind", h.kind},
      {"kindName", FileKindName(h.kind)},
      {"type", h.dbType},
      {"typeName", DatabaseName(h.dbType)},
      {"label", DatabaseLabel(h.dbType)},
      {"header", h.Long() ? "long" : "short"},
      {"mode", h.mode},
      {"cipherMode", CipherModeOf(h.mode)},
      {"cipherName", CipherModeName(CipherModeOf(h.mode))},
      {"compressed", IsCompressedMode(h.mode) && info.bodyBytes != 0},
      {"storedChecksum", h.storedChecksum},
      {"computedChecksum", info.computedChecksum},
      {"checksumMatches", info.checksumMatches},
      {"combinedChecksum", info.combinedChecksum},
      {"bodyBytes", info.bodyBytes},
  };
  if (h.Long()) {
    j["formatFlag"] = h.formatFlag;
    j["splitState"] = h.splitState;
    j["idMark"] = h.idMark;
  }
  // The layout is written as a letter counted from 'A', so the enumerator with value 2 becomes
  // "C". RunInfo maps the --layout letter back by the reverse sum; both rely on the RecordLayout
  // values running from 0 without gaps.
  if (info.format) {
    j["recordFormat"] =
        info.format->variable
            ? nlohmann::json{{"variable", true},
                             {"layout",
                              std::string(1, static_cast<char>(
                                                 'A' + static_cast<int>(info.format->layout)))}}
            : nlohmann::json{{"variable", false}, {"recordSize", info.format->recordSize}};
  }
  // Without loaded records the count is null and not 0, because 0 is a real result: a file that
  // was read and holds no records.
  if (info.recordsLoaded) {
    j["recordCount"] = info.records.size();
  } else {
    j["recordCount"] = nullptr;
  }
  if (info.loadError != 0)
    j["loadError"] = {{"code", info.loadError}, {"text", CodeText(info.loadError)}};
  // The loop dereferences info.format on the strength of recordsLoaded alone, so loaded records
  // have to come with their format.
  if (withRecords && info.recordsLoaded) {
    // Made an array explicitly, so that a file without records gives [] where a default json value
    // would give null.
    nlohmann::json records = nlohmann::json::array();
    for (const Bytes& r : info.records)
      records.push_back(
          {{"id", RecordId(*info.format, r)}, {"payload", PayloadHex(*info.format, r)}});
    j["records"] = std::move(records);
  }
  return j;
}

// Text counterpart of InfoJson, working from the same RecordFileInfo. The labels are padded to 13
// columns so that the values line up; a new label has to keep to that width.
void PrintText(const RecordFileInfo& info, bool withRecords) {
  const HeaderImage& h = info.header;
  std::printf("%s\n", info.path.c_str());
  std::printf("  kind         0x%02X (%s)\n", h.kind, FileKindName(h.kind).c_str());
  std::printf("  type         %s\n", DatabaseLabel(h.dbType).c_str());
  std::printf("  header       %s (%u bytes)\n", h.Long() ? "long" : "short", h.Size());
  // The mode is printed raw and then taken apart: CipherModeOf yields the cipher number and
  // IsCompressedMode the compression.
  std::printf("  mode         0x%02X: cipher %u (%s), %s\n", h.mode, CipherModeOf(h.mode),
              CipherModeName(CipherModeOf(h.mode)).c_str(),
              IsCompressedMode(h.mode) && info.bodyBytes != 0 ? "compressed" : "stored");
  if (h.Long()) {
    std::printf("  formatFlag   %u\n", h.formatFlag);
    std::printf("  splitState   %u%s\n", h.splitState,
                h.splitState == kSplitSummary ? " (summary of a split table)"
                : h.splitState == kSplitPart  ? " (part of a split table)"
                                              : "");
    std::printf("  idMark       %u\n", h.idMark);
  }
  std::printf("  checksum     %s (%s %s)\n", Hex32(h.storedChecksum).c_str(),
              info.checksumMatches ? "matches" : "does NOT match",
              info.combinedChecksum ? "the folded part checksums" : "the body");
  // The computed value gets a line only on a mismatch; otherwise it would repeat the stored one.
  if (!info.checksumMatches)
    std::printf("               computed %s\n", Hex32(info.computedChecksum).c_str());
  std::printf("  body         %u bytes\n", info.bodyBytes);
  // A split table's summary may hold no records itself, and a count of 0 would mislead. The number
  // then comes from idMark, and the line names the first part file, derived from the file name
  // without its directory. This case has to stand before the plain recordsLoaded one, which is
  // true here as well.
  if (info.recordsLoaded && h.Long() && h.IsMainKind() && IsSplitSummary(h.splitState) &&
      info.records.empty()) {
    std::printf("  records      %u, in the part files %s ...\n", h.idMark,
                PartFileName(std::filesystem::path(info.path).filename().string(), 0).c_str());
  } else if (info.recordsLoaded) {
    if (info.format->variable) {
      std::printf("  records      %zu (variable length, layout %c)\n", info.records.size(),
                  'A' + static_cast<int>(info.format->layout));
    } else {
      std::printf("  records      %zu (%u bytes each)\n", info.records.size(),
                  info.format->recordSize);
    }
  } else if (info.loadError != 0) {
    std::printf("  records      unreadable: error %d (%s)\n", info.loadError,
                CodeText(info.loadError).c_str());
  } else {
    // Left over are files with neither records nor an error code: the format is unknown, and the
    // user can supply it, since RunInfo hands the option on to ExamineRecordFile.
    std::printf("  records      unknown layout (give --record-size or --layout)\n");
  }
  if (withRecords && info.recordsLoaded) {
    for (const Bytes& r : info.records) {
      // Ten columns hold the largest 32-bit id, 4294967295, so the payloads start in the same
      // column.
      std::printf("    %10u  %s\n", RecordId(*info.format, r), PayloadHex(*info.format, r).c_str());
    }
  }
}

// A stamp file (the local one or a package set's) is an INI file, not a
// record file.
bool IsStampFile(const std::string& path) {
  // The directory plays no part and the case is folded, so VQ120011.CON counts as well as
  // vq120011.con. The comparison needs kStampFileName to be in lower case.
  std::string name = std::filesystem::path(path).filename().string();
  // tolower is undefined for negative values other than EOF, and a plain char can be negative;
  // hence the cast to unsigned char first.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == kStampFileName;
}

// The contents of one stamp file, read once by ReadStamp and then shown by either StampJson or
// PrintStamp. A string is empty when its key is missing, so a missing key and an empty value look
// alike.
struct StampInfo {
  std::string version, time, lastError, previousVersion;
  std::string installedVersion;  // a local stamp file's; empty when it has none
  std::string baseVersionsValue;
  BaseVersionList baseVersions;
  std::vector<std::pair<std::string, std::uint32_t>> checksums;  // of the known files
};

StampInfo ReadStamp(const std::string& path) {
  // The default for a name without an entry. It is not 0, so that a stored checksum of 0 is still
  // listed.
  constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  StampInfo info;
  info.version = IniFileReadString(kHeaderSection, kVersionKey, "", 100, path);
  info.time = IniFileReadString(kHeaderSection, kTimeKey, "", 100, path);
  info.lastError = IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, path);
  info.previousVersion = IniFileReadString(kHeaderSection, kPreviousVersionKey, "", 100, path);
  info.installedVersion = IniFileReadString(kHeaderSection, kInstalledVersionKey, "", 100, path);
  info.baseVersionsValue =
      IniFileReadString(kHeaderSection, kBaseVersionsKey, "", kBaseVersionsBufferSize, path);
  // Parsing sorts the raw text into a list of versions and two flags, malformed and servesAll,
  // which ServesText and StampJson go by.
  info.baseVersions = ParseBaseVersions(info.baseVersionsValue);
  // The loop goes by the file names of the known databases and not by the keys in the file, so an
  // entry under another name is not reported.
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    for (const std::string& name : s.CheckedFileNamesAndExtraTable()) {
      const std::uint32_t value = IniFileReadInt(kChecksumSection, name, kMissing, path);
      if (value != kMissing) info.checksums.emplace_back(name, value);
    }
  }
  return info;
}

// malformed is tested before servesAll and wins over it, just as StampJson reports servesAll only
// for a list that is not malformed. The versions are joined by single blanks: "a" and "b" give "a
// b".
std::string ServesText(const BaseVersionList& list) {
  if (list.malformed) return "unreadable: the set serves no installation";
  if (list.servesAll) return "none: the set serves every installation";
  std::string text;
  for (const std::string& v : list.versions) text += (text.empty() ? "" : " ") + v;
  return text + " (the set serves installations at these versions only)";
}

// The stampFile key tells this object from those of InfoJson, which stand in the same array. A
// missing installedVersion becomes null, while the other strings stay empty.
nlohmann::json StampJson(const std::string& path) {
  const StampInfo info = ReadStamp(path);
  // An explicit object prints as {} when there are no checksums. Its keys come out sorted by name,
  // since nlohmann::json keeps objects in a sorted map, and not in the order of ReadStamp.
  nlohmann::json checksums = nlohmann::json::object();
  for (const auto& [name, value] : info.checksums) checksums[name] = value;
  return {
      {"path", path},
      {"stampFile", true},
      {"version", info.version},
      {"time", info.time},
      {"lasterror", info.lastError},
      {"previousVersion", info.previousVersion},
      {"installedVersion", info.installedVersion.empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(info.installedVersion)},
      {"baseVersions", info.baseVersions.versions},
      {"baseVersionsMalformed", info.baseVersions.malformed},
      {"servesAll", info.baseVersions.servesAll && !info.baseVersions.malformed},
      {"checksums", checksums}};
}

void PrintStamp(const std::string& path) {
  const StampInfo info = ReadStamp(path);
  // version and time keep their lines even when empty, with a dash as the value; lasterror and
  // previous are left out instead.
  auto orDash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  std::printf("%s (stamp file)\n", path.c_str());
  std::printf("  version      %s\n", orDash(info.version).c_str());
  // The installed version is shown only where it says something new: equal to version, or absent,
  // it gives no line.
  if (!info.installedVersion.empty() && info.installedVersion != info.version) {
    std::printf(
        "  installed    %s (the records' version: an older set was offered, which moved "
        "DataFileVersion back)\n",
        info.installedVersion.c_str());
  }
  std::printf("  time         %s\n", orDash(info.time).c_str());
  if (!info.lastError.empty()) std::printf("  lasterror    %s\n", info.lastError.c_str());
  if (!info.previousVersion.empty())
    std::printf("  previous     %s\n", info.previousVersion.c_str());
  std::printf("  BaseVersions %s\n", ServesText(info.baseVersions).c_str());
  std::printf("  checksums    %zu file%s\n", info.checksums.size(),
              info.checksums.size() == 1 ? "" : "s");
  for (const auto& [name, value] : info.checksums)
    std::printf("    %-16s %s\n", name.c_str(), Hex32(value).c_str());
}

// Turns the options into a format, then takes the files in turn. A ToolError, a load error or a
// wrong checksum sets status to kExitFailed and the loop goes on, so the remaining files are still
// shown and no later success hides the failure. Contradictory options throw before the first file
// is opened.
int RunInfo(const InfoArgs& args) {
  std::optional<RecordFormat> format;
  if (args.recordSize != 0 && !args.layout.empty())
    throw UsageError("give --record-size or --layout, not both");
  if (args.recordSize != 0) format = RecordFormat{false, args.recordSize};
  if (!args.layout.empty()) {
    // Upper-cased so that "b" works like "B". Reading layout[0] is fine because the string is not
    // empty here; the length test below refuses "AB".
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(args.layout[0])));
    if (args.layout.size() != 1 || c < 'A' || c > 'D')
      throw UsageError("--layout takes A, B, C or D");
    // recordSize stays 0, as a variable-length format has no single size. For the layout, 'C' -
    // 'A' is 2, the enumerator with that value.
    format = RecordFormat{true, 0, static_cast<RecordLayout>(c - 'A')};
  }
  int status = kExitOk;
  // The objects are gathered and printed once after the loop, so that stdout holds a single JSON
  // array.
  nlohmann::json all = nlohmann::json::array();
  // Governs the blank line between text blocks. It is cleared after a failed file too.
  bool first = true;
  for (const std::string& path : args.files) {
    if (IsStampFile(path)) {
      if (args.json) {
        all.push_back(StampJson(path));
      } else {
        if (!first) std::printf("\n");
        PrintStamp(path);
      }
      first = false;
      continue;
    }
    try {
      const RecordFileInfo info = ExamineRecordFile(path, format);
      // A load error arrives as a value, not as an exception: the header facts are still shown,
      // and the exit status carries the failure.
      if (info.loadError != 0) status = kExitFailed;
      // A damaged file: a script must not take it for a good one.
      if (!info.checksumMatches) {
        status = kExitFailed;
        std::fprintf(stderr, "vqtool: %s: stored checksum %s does not match %s %s\n", path.c_str(),
                     Hex32(info.header.storedChecksum).c_str(),
                     info.combinedChecksum ? "the folded part checksums" : "the body's",
                     Hex32(info.computedChecksum).c_str());
      }
      if (args.json) {
        all.push_back(InfoJson(info, args.records));
      } else {
        if (!first) std::printf("\n");
        PrintText(info, args.records);
      }
    } catch (const ToolError& e) {
      // A file that could not be examined still gets an object, with its path and the error, so
      // the array keeps one entry per file in command-line order.
      PrintError(e.code(), e.what());
      if (args.json)
        all.push_back(
            {{"path", path},
             {"error", {{"code", e.code()}, {"text", CodeText(e.code())}, {"message", e.what()}}}});
      status = kExitFailed;
    }
    first = false;
  }
  if (args.json) std::printf("%s\n", all.dump(2).c_str());
  return status;
}

}  // namespace

// The arguments sit in a shared_ptr because CLI11 keeps references to the fields and fills them
// after this function has returned. The callback holds a copy of the pointer, which keeps them
// alive until RunInfo reads them.
void AddInfoCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Show a record file's header (kind, type, cipher mode, compression, splitState, "
      "idMark, stored checksum and whether it matches the body) and its record count");
  cmd->add_option("FILE", args->files,
                  "record files (.vqi, .vqr, part files, packages) or stamp files (vq120011.con: "
                  "version, time, BaseVersions, checksums)")
      ->required()
      ->check(CLI::ExistingFile);
  cmd->add_flag("--records", args->records,
                "list the records: id and payload in hex (the bytes after the id of a "
                "fixed-size record; the whole record of a variable-length one)");
  cmd->add_flag("--json", args->json, "print a JSON array with one object per file");
  // Both validators have to pass. The lower bound 4 is the size of the id that PayloadHex cuts
  // off, so a 4-byte record is valid and shows an empty payload.
  cmd->add_option("--record-size", args->recordSize,
                  "read the records as fixed-size records of this many bytes (4 or more: "
                  "the id and what follows)")
      ->check(UnsignedArgument() & CLI::Range(4u, 0xFFFFu));
  // Accepts any text at this point; RunInfo checks the letter and that --record-size was not given
  // as well.
  cmd->add_option("--layout", args->layout,
                  "read the records as variable-length records of "
                  "layout A, B, C or D");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool info --records old/VQ3/vq100037.vqr");
  registry.Add(cmd, [args] { return RunInfo(*args); });
}

}  // namespace vq::tool
