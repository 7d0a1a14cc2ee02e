// vqtool sample: a realistic installation of all fifteen databases.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/sample.h"

namespace vq::tool {

namespace {

namespace fs = std::filesystem;

// The options of sample. The initial values double as the defaults shown in the help; version and
// time are taken from a default SampleOptions, so the command and the generator cannot drift
// apart.
struct SampleArgs {
  std::string root;
  std::uint64_t seed = 1;
  double scale = 1.0;
  std::string version = SampleOptions{}.version;
  std::string time = SampleOptions{}.time;
  bool force = false;
  bool json = false;
};

// The order protects existing data: the scale is checked first, then the target directory, and old
// files are deleted only with --force. After that WriteSample makes the installation, and the
// report measures the files on disk.
int RunSample(const SampleArgs& args) {
  // Written as !(scale > 0) and not as scale <= 0 so that NaN, which fails every such comparison,
  // is refused too.
  if (!(args.scale > 0) || args.scale > 100) throw UsageError("--scale takes a value in (0, 100]");
  const std::string dir = DatabaseDirOf(args.root);
  std::error_code ec;
  // A missing or empty directory needs no --force. If is_empty itself fails it returns false, so
  // the directory counts as filled and is left alone without --force.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    if (!args.force) throw UsageError(dir + " is not empty; give --force to replace it");
    // A failed removal ends the command, since old files left behind would mix with the new
    // sample.
    fs::remove_all(dir, ec);
    if (ec) throw ToolError(106, "cannot clear " + dir + ": " + ec.message());
  }
  SampleOptions options;
  options.seed = args.seed;
  options.scale = args.scale;
  options.version = args.version;
  options.time = args.time;
  // A sample is made in one go; a crash half-way only means making it again.
  InstallationRecords records;
  {
    // Both objects end with this block, before the sizes are read and the report is printed;
    // records is declared outside it because the report needs the counts.
    QuickWrites quick;
    TerminalProgress progress;
    records = WriteSample(args.root, options, progress.Fn());
  }

  nlohmann::json dbs = nlohmann::json::array();
  std::uint64_t total = 0;
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    std::uint64_t bytes = 0;
    // Asked after the write, because the number of files of a split table depends on the scale.
    // The names are appended to dir directly, so dir has to end in a separator.
    const std::vector<std::string> files = DatabaseFileNames(dir, s);
    for (const std::string& name : files) bytes += fs::file_size(dir + name, ec);
    total += bytes;
    // One list serves both outputs: JSON embeds it whole, and the text table reads its values back
    // with get, so the types there have to suit what is stored here.
    dbs.push_back({{"type", s.typeId},
                   {"stem", s.stem},
                   {"name", DatabaseName(s.typeId)},
                   {"label", DatabaseLabel(s.typeId)},
                   {"records", records.databases[s.typeId].main.size()},
                   {"files", files.size()},
                   {"bytes", bytes}});
  }
  if (args.json) {
    const nlohmann::json out = {{"root", args.root},    {"seed", args.seed},
                                {"scale", args.scale},  {"version", options.version},
                                {"time", options.time}, {"records", records.TotalRecords()},
                                {"bytes", total},       {"databases", dbs}};
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("sample installation in %s (seed %llu, scale %g, version %s)\n", dir.c_str(),
              static_cast<unsigned long long>(args.seed), args.scale, options.version.c_str());
  for (const auto& d : dbs) {
    std::printf("  %-34s %8zu records  %2zu files  %10s\n",
                DatabaseLabel(static_cast<std::uint8_t>(d["type"].get<int>())).c_str(),
                d["records"].get<std::size_t>(), d["files"].get<std::size_t>(),
                HumanBytes(d["bytes"].get<std::uint64_t>()).c_str());
  }
  std::printf("  %zu records, %s\n", records.TotalRecords(), HumanBytes(total).c_str());
  return kExitOk;
}

}  // namespace

// The shared arguments outlive this function: CLI11 fills them during parsing and the callback
// reads them afterwards.
void AddSampleCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<SampleArgs>();
  CLI::App* cmd = app.add_subcommand(
      "sample",
      "Generate a realistic installation of all fifteen databases (type 21 split "
      "over several parts at the larger scales) and its local stamp file");
  cmd->add_option("ROOT", args->root, "root directory; the databases go to ROOT/VQ3/")->required();
  // capture_default_str records the value the field has at this moment, which is how the
  // initializers of SampleArgs reach the help text.
  cmd->add_option("--seed", args->seed,
                  "seed of the generator; the same seed gives the same "
                  "bytes")
      ->check(UnsignedArgument())
      ->capture_default_str();
  // No range is checked here; RunSample refuses values outside (0, 100].
  cmd->add_option("--scale", args->scale,
                  "size: at 1 type 21 has 60000 records (one part), "
                  "at 4 it spans three parts")
      ->capture_default_str();
  cmd->add_option("--version", args->version,
                  "DataFileVersion of the stamp file: four unsigned numbers")
      ->check(DataVersionArgument())
      ->capture_default_str();
  cmd->add_option("--time", args->time, "DataFileTime of the stamp file: YYYYMMDDhhmmss")
      ->check(DataTimeArgument())
      ->capture_default_str();
  cmd->add_flag("--force", args->force, "replace an existing ROOT/VQ3/");
  cmd->add_flag("--json", args->json, "print what was made as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool sample old --seed 7 --scale 0.5");
  registry.Add(cmd, [args] { return RunSample(*args); });
}

}  // namespace vq::tool
