// vqtool: examine, check, build and apply the record files and package sets
// of the vqupdate databases.
#include <cstdio>
#include <exception>

#include "common/virus_exception.h"
#include "vqtool/cli_support.h"

int main(int argc, char** argv) {
  using namespace vq::tool;
  CLI::App app{"vqtool: examine, check, build and apply vqupdate record files and package sets",
               "vqtool"};
  app.require_subcommand(1, 1);
  app.footer("Exit status: 0 success, 1 refused or failed update or failed check, 2 usage error.");
  CommandRegistry registry;
  AddApplyCommand(app, registry);
  AddInfoCommand(app, registry);
  AddVerifyCommand(app, registry);
  AddBuildCommand(app, registry);
  AddDiffCommand(app, registry);
  AddSampleCommand(app, registry);
  AddCodecCommands(app, registry);
  AddDemoCommand(app, registry);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  const std::function<int()>* run = registry.Parsed();
  if (run == nullptr) return kExitUsage;
  try {
    return (*run)();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vqtool: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  } catch (const ToolError& e) {
    PrintError(e.code(), e.what());
    return kExitFailed;
  } catch (const vq::CVirusException& e) {
    PrintError(e.code, "the operation failed");
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vqtool: %s\n", e.what());
    return kExitFailed;
  }
}
