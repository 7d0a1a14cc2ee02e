// vqtool build: writes one package (main and companion file) for one
// database type from a JSON Lines list of records.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <nlohmann/json.hpp>

#include "recordstore/file_names.h"
#include "entry/stamps.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "storage/coding.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/package.h"

namespace vq::tool {

namespace {

// Option values as the parser leaves them. RunBuild reads them once parsing is done and works out
// the defaults that depend on the database type. An empty string means the option was not given.
struct BuildArgs {
  std::string type;
  std::string kind = "full";
  std::string records;
  std::string mainFile;
  std::string companionFile;
  std::string out;
  // -1 stands for "not given" in both mode fields. It lies outside the 0 to 4 that the options
  // accept, so an explicit mode 0 can still be told from the default.
  int vqiMode = -1;
  int vqrMode = -1;
  bool compress = false;
  std::uint32_t idMark = 0;
  std::string version;
  std::string time;
  bool allowEmpty = false;
  bool json = false;
};

// One parsed record with its 1-based line number in the input. The number is kept because blank
// lines are dropped, so a position in the vector would not lead a user to the right line.
struct Line {
  std::size_t number;
  nlohmann::json value;
};

// Reads the whole input into memory, from standard input when the path is "-". Each returned value
// is a JSON object, so callers can use find and contains on it without checking. An empty input
// gives an empty vector, and RunBuild decides whether that is acceptable.
std::vector<Line> ReadJsonLines(const std::string& path) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    std::error_code ec;
    // Some platforms open a directory as a stream and fail only at the first read, which would
    // look like an empty list. With the error code form a missing path does not throw here and
    // ends in the "cannot open" error below.
    if (std::filesystem::is_directory(path, ec))
      throw UsageError(path + " is a directory; give a JSON Lines file");
    file.open(path);
    if (!file) throw ToolError(102, "cannot open " + path);
    in = &file;
  }
  std::vector<Line> lines;
  std::string text;
  std::size_t number = 0;
  while (std::getline(*in, text)) {
    ++number;
    // Blank lines are skipped after they are counted: a record, a blank line and a record give the
    // numbers 1 and 3. The \r in the set lets a blank line with Windows line endings count as
    // blank too.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      // parse must use up the whole line, so two objects on one line are refused as well as broken
      // JSON.
      lines.push_back({number, nlohmann::json::parse(text)});
    } catch (const nlohmann::json::exception& e) {
      throw UsageError(path + ":" + std::to_string(number) + ": not JSON: " + e.what());
    }
    // A bare number or an array is valid JSON and gets past parse, so the object rule needs its
    // own test.
    if (!lines.back().value.is_object())
      throw UsageError(path + ":" + std::to_string(number) + ": not a JSON object");
  }
  return lines;
}

// The prefix for messages about one record, such as "recs.jsonl:3: ". It ends in a colon and a
// space so that callers just append their text.
std::string Where(const std::string& path, const Line& line) {
  return path + ":" + std::to_string(line.number) + ": ";
}

// Reads a required id. Negative numbers and fractions, even 5.0, fail the unsigned test. The range
// is tested on the 64-bit value, so 4294967296 is refused instead of wrapping to 0.
std::uint32_t IdOf(const std::string& path, const Line& line, const char* key) {
  const auto it = line.value.find(key);
  if (it == line.value.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu)
    throw UsageError(Where(path, line) + "\"" + key + "\" must be an unsigned 32-bit number");
  return it->get<std::uint32_t>();
}

Bytes HexOf(const std::string& path, const Line& line, const char* key) {
  const auto it = line.value.find(key);
  if (it == line.value.end() || !it->is_string())
    throw UsageError(Where(path, line) + "\"" + key + "\" must be a hex string");
  // The decoder knows nothing of the input file, so its error is thrown again as a usage error
  // that names the line and the key.
  try {
    return FromHex(it->get<std::string>());
  } catch (const ToolError& e) {
    throw UsageError(Where(path, line) + key + ": " + e.what());
  }
}

// A fixed-size record: the id, then exactly size - 4 payload bytes.
Bytes FixedRecordOf(std::uint32_t id, const Bytes& payload, std::uint32_t size,
                    const std::string& where) {
  // The record size includes the 4 bytes of the id: a record size of 24 would need a payload of
  // exactly 20 bytes. The equality also makes the copy below fill the buffer to its end, with no
  // gap and no overrun.
  if (payload.size() + 4 != size) {
    throw UsageError(where + "a payload of " + std::to_string(payload.size()) +
                     " bytes; these records carry " + std::to_string(size - 4));
  }
  Bytes r(size);
  EncodeFixed32(r.data(), id);
  std::copy(payload.begin(), payload.end(), r.begin() + 4);
  return r;
}

// A variable-length record: the payload is the whole record; its id and
// length fields are set here.
Bytes ListRecordOf(RecordLayout layout, std::uint32_t id, Bytes record, const std::string& where) {
  const LayoutFields& f = FieldsOf(layout);
  if (record.size() < f.minimumLength || record.size() > kMaxVariableRecordLength) {
    throw UsageError(where + "a record of " + std::to_string(record.size()) +
                     " bytes; this layout takes " + std::to_string(f.minimumLength) + " to 10240");
  }
  EncodeFixed32(record.data() + f.idOffset, id);
  SetVariableRecordLength(layout, record.data(), static_cast<std::uint32_t>(record.size()));
  return record;
}

// The payload means different things here: for a list layout it is the whole record, with room for
// the id and length fields, and otherwise only the bytes after the id.
Bytes CompanionOf(const DatabaseDescriptor& s, std::uint32_t id, const Bytes& payload,
                  const std::string& where) {
  return s.IsList() ? ListRecordOf(s.layout, id, payload, where)
                    : FixedRecordOf(id, payload, s.companionRecordSize, where);
}

int RunBuild(const BuildArgs& args) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(ParseTypeArgument(args.type));
  PackageParams params;
  params.typeId = s.typeId;
  if (args.kind == "full") {
    params.type = PackageType::kFull;
  } else if (args.kind == "incremental") {
    params.type = PackageType::kIncremental;
  } else {
    throw UsageError("--kind takes full or incremental");
  }
  const bool combined = !args.records.empty();
  if (combined == (!args.mainFile.empty() || !args.companionFile.empty()) ||
      (!combined && (args.mainFile.empty() || args.companionFile.empty()))) {
    throw UsageError("give --records, or both --main and --companion");
  }
  params.vqiMode = static_cast<std::uint8_t>(args.vqiMode < 0 ? s.vqiMode : args.vqiMode);
  params.vqrMode = static_cast<std::uint8_t>(args.vqrMode < 0 ? s.vqrMode : args.vqrMode);
  params.compress = args.compress;
  params.idMark = args.idMark;
  const std::string outName = std::filesystem::path(args.out).filename().string();
  const std::string_view extension = kMainTableExtension;
  if (outName.size() <= extension.size() || !outName.ends_with(extension)) {
    throw UsageError("--out names the main file and must end in .vqi (such as pkg/" +
                     std::string(s.stem) + ".vqi); its companion is the same path ending in .vqr");
  }
  if (args.time.size() && args.version.empty()) throw UsageError("--time needs --version");

  PackageRecords records;
  if (combined) {
    for (const Line& line : ReadJsonLines(args.records)) {
      const std::string where = Where(args.records, line);
      const std::uint32_t id = IdOf(args.records, line, "id");
      records.main.push_back(
          FixedRecordOf(id, HexOf(args.records, line, "payload"), s.mainRecordSize, where));
      const std::uint32_t companionId =
          line.value.contains("companionId") ? IdOf(args.records, line, "companionId") : id;
      records.companion.push_back(
          CompanionOf(s, companionId, HexOf(args.records, line, "companion"), where));
    }
  } else {
    for (const Line& line : ReadJsonLines(args.mainFile)) {
      records.main.push_back(FixedRecordOf(IdOf(args.mainFile, line, "id"),
                                           HexOf(args.mainFile, line, "payload"), s.mainRecordSize,
                                           Where(args.mainFile, line)));
    }
    for (const Line& line : ReadJsonLines(args.companionFile)) {
      records.companion.push_back(CompanionOf(s, IdOf(args.companionFile, line, "id"),
                                              HexOf(args.companionFile, line, "payload"),
                                              Where(args.companionFile, line)));
    }
  }
  if (records.main.empty() && records.companion.empty() && !args.allowEmpty) {
    throw UsageError(
        "the input holds no records; give --allow-empty to write a package that "
        "holds none");
  }
  const std::filesystem::path parent = std::filesystem::path(args.out).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  const std::uint64_t bytes = WritePackage(args.out, params, records);
  const std::string companion = PackageCompanionPath(args.out, params.type);
  nlohmann::json out = {{"kind", args.kind},
                        {"type", s.typeId},
                        {"stem", s.stem},
                        {"name", DatabaseName(s.typeId)},
                        {"label", DatabaseLabel(s.typeId)},
                        {"mainRecords", records.main.size()},
                        {"companionRecords", records.companion.size()},
                        {"bytes", bytes},
                        {"main", args.out},
                        {"companion", companion}};
  if (!args.json) {
    std::printf("%s package for %s: %zu main and %zu companion records, %s\n", args.kind.c_str(),
                DatabaseLabel(s.typeId).c_str(), records.main.size(), records.companion.size(),
                HumanBytes(bytes).c_str());
    std::printf("  %s\n  %s\n", args.out.c_str(), companion.c_str());
  }
  if (!args.version.empty()) {
    // The update reads the stamp file beside the first package; without
    // checksums in it the written files are not checked.
    const std::string stamp =
        (parent.empty() ? std::string(".") : parent.string()) + "/" + kStampFileName;
    bool ok = IniFileWriteString(kHeaderSection, kVersionKey, args.version, stamp);
    if (!args.time.empty())
      ok = IniFileWriteString(kHeaderSection, kTimeKey, args.time, stamp) && ok;
    if (!ok) throw ToolError(104, "cannot write " + stamp);
    out["stampFile"] = stamp;
    out["version"] = args.version;
    if (!args.json) std::printf("  %s (version %s)\n", stamp.c_str(), args.version.c_str());
  }
  if (args.json) std::printf("%s\n", out.dump(2).c_str());
  return kExitOk;
}

}  // namespace

// The parser writes into the fields of args after this function has returned. The registered
// action holds a shared pointer to the same object, which keeps it alive until the command runs.
void AddBuildCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<BuildArgs>();
  CLI::App* cmd = app.add_subcommand(
      "build",
      "Write a full or incremental package (main and companion file) for one database "
      "type from JSON Lines records");
  cmd->add_option("--type", args->type, "database type id or stem (21, vq100006, ...)")->required();
  cmd->add_option("--kind", args->kind,
                  "full (replaces the database) or incremental "
                  "(replaces and appends records by id)")
      ->check(CLI::IsMember({"full", "incremental"}))
      ->capture_default_str();
  // None of the three input options is marked as required, since which ones are needed depends on
  // the others. RunBuild checks the combination.
  cmd->add_option("--records", args->records,
                  "JSON Lines, one record a line: {\"id\": N, \"payload\": \"<hex>\", "
                  "\"companion\": \"<hex>\"}; payload is the main record after its id; "
                  "companion the companion record after its id, or for variable-length "
                  "layouts the whole record (id and length fields are filled in); '-' reads "
                  "stdin");
  cmd->add_option("--main", args->mainFile,
                  "JSON Lines of main records {\"id\", \"payload\"} (as info --records --json "
                  "lists them)");
  cmd->add_option("--companion", args->companionFile,
                  "JSON Lines of companion records {\"id\", \"payload\"}");
  cmd->add_option("--out", args->out,
                  "path of the main file, ending in .vqi, such as pkg/vq100026.vqi; the "
                  "companion file is the same path ending in .vqr")
      ->required();
  cmd->add_option("--vqi-mode", args->vqiMode,
                  "cipher mode of the main file (0-4; default: "
                  "the database's own)")
      ->check(CLI::Range(0, 4));
  cmd->add_option("--vqr-mode", args->vqrMode,
                  "cipher mode of the companion file (0-4; "
                  "default: the database's own)")
      ->check(CLI::Range(0, 4));
  cmd->add_flag("--compress", args->compress, "compress the bodies (stored when it does not pay)");
  cmd->add_option("--id-mark", args->idMark, "idMark of the main file (default 0)")
      ->check(UnsignedArgument());
  cmd->add_option("--version", args->version,
                  "also write the package stamp file vq120011.con beside the main file with "
                  "this DataFileVersion, four unsigned numbers (no checksums: the update then "
                  "checks none)")
      ->check(DataVersionArgument());
  cmd->add_option("--time", args->time, "DataFileTime of that stamp file: YYYYMMDDhhmmss")
      ->check(DataTimeArgument());
  cmd->add_flag("--allow-empty", args->allowEmpty, "write a package even when it holds no records");
  cmd->add_flag("--json", args->json, "print what was written as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd,
             "vqtool build --type vq100037 --kind incremental --records recs.jsonl --out "
             "pkg2/vq100037.vqi --version 1.0.2.000000");
  registry.Add(cmd, [args] { return RunBuild(*args); });
}

}  // namespace vq::tool
