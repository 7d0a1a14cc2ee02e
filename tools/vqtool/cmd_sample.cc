// vqtool sample: a realistic installation of all fifteen databases.
#include <cstdio>
#include <filesystem>

#include "vqtool/cli_support.h"
#include "vqtool/sample.h"

namespace vq::tool {

namespace {

namespace fs = std::filesystem;

struct SampleArgs {
  std::string root;
  std::uint64_t seed = 1;
  double scale = 1.0;
  std::string version = SampleOptions{}.version;
  std::string time = SampleOptions{}.time;
  bool force = false;
};

int RunSample(const SampleArgs& args) {
  if (!(args.scale > 0) || args.scale > 100) throw UsageError("--scale takes a value in (0, 100]");
  const std::string dir = DatabaseDirOf(args.root);
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    if (!args.force) throw ToolError(123, dir + " is not empty; give --force to replace it");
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
    QuickWrites quick;
    TerminalProgress progress;
    records = WriteSample(args.root, options, progress.Fn());
  }

  std::printf("sample installation in %s (seed %llu, scale %g, version %s)\n", dir.c_str(),
              static_cast<unsigned long long>(args.seed), args.scale, options.version.c_str());
  std::uint64_t total = 0;
  for (const DatabaseShape& s : AllShapes()) {
    std::uint64_t bytes = 0;
    const std::vector<std::string> files = DatabaseFileNames(dir, s);
    for (const std::string& name : files) bytes += fs::file_size(dir + name, ec);
    total += bytes;
    std::printf("  %-8s %-16s %8zu records  %2zu files  %10s\n", s.stem.c_str(),
                s.displayName.c_str(), records.databases[s.typeId].main.size(), files.size(),
                HumanBytes(bytes).c_str());
  }
  std::printf("  %zu records, %s\n", records.TotalRecords(), HumanBytes(total).c_str());
  return kExitOk;
}

}  // namespace

void AddSampleCommand(CLI::App& app, CommandRegistry& registry) {
  auto args = std::make_shared<SampleArgs>();
  CLI::App* cmd = app.add_subcommand(
      "sample",
      "Generate a realistic installation of all fifteen databases (type 21 split "
      "over several parts at the larger scales) and its local stamp file");
  cmd->add_option("ROOT", args->root, "root directory; the databases go to ROOT/VQ3/")->required();
  cmd->add_option("--seed", args->seed,
                  "seed of the generator; the same seed gives the same "
                  "bytes")
      ->capture_default_str();
  cmd->add_option("--scale", args->scale,
                  "size: at 1 type 21 has 60000 records (one part), "
                  "at 4 it spans three parts")
      ->capture_default_str();
  cmd->add_option("--version", args->version, "DataFileVersion of the stamp file")
      ->capture_default_str();
  cmd->add_option("--time", args->time, "DataFileTime of the stamp file")->capture_default_str();
  cmd->add_flag("--force", args->force, "replace an existing ROOT/VQ3/");
  registry.Add(cmd, [args] { return RunSample(*args); });
}

}  // namespace vq::tool
