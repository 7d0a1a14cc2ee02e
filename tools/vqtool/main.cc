// vqtool: examine, check, build and apply the record files and package sets
// of the vqupdate databases.
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

#include "common/virus_exception.h"
#include "vqtool/cli_support.h"

#ifndef VQ_TOOL_VERSION
// Stands in when the build defines no VQ_TOOL_VERSION. It must stay a string literal, because
// --version joins it to "vqtool " by literal concatenation.
#define VQ_TOOL_VERSION "0.0"
#endif

namespace {

using namespace vq::tool;

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// The error code that goes with a usage failure, not the exit status: the process still ends with
// kExitUsage, and this number reaches the user only through the JSON object.
constexpr int kArgumentError = 123;

// The filter accepts everything, which makes CLI11 return all registered subcommands; called
// without a filter, get_subcommands gives only those found on the command line.
std::vector<CLI::App*> AllCommands(CLI::App& app) {
  return app.get_subcommands([](CLI::App*) { return true; });
}

// CLI11 throws OptionNotFound when a command never declared --json, so that case counts as not
// wanting JSON. A null command, used when no subcommand was recognised, does too.
bool WantsJson(const CLI::App* command) {
  if (command == nullptr) return false;
  try {
    return command->count("--json") > 0;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

// A failure: the message on stderr, and for --json also as a JSON object
// on stdout.
int Fail(const CLI::App* command, int status, std::int32_t code, const std::string& message) {
  if (status == kExitUsage) {
    std::fprintf(stderr, "vqtool: %s\nRun with --help for more information.\n", message.c_str());
  } else {
    PrintError(code, message);
  }
  if (WantsJson(command)) {
    std::fflush(stdout);
    std::printf("%s\n", ErrorJson(code, message).dump(2).c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vqtool: examine, check, build and apply vqupdate record files and package sets",
               "vqtool"};
  app.formatter(WrappingFormatter());
  // Exactly one subcommand: a bare "vqtool" fails in parse and ends as a usage error.
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "vqtool " VQ_TOOL_VERSION, "print vqtool's own version");
  app.footer(
      "Exit status: 0 success; 1 a refused or failed update or a failed check; 2 a usage "
      "error; 3 applied, with warnings.\nRun 'vqtool help SUBCOMMAND' for the options of one.");
  CommandRegistry registry;
  AddApplyCommand(app, registry);
  AddInfoCommand(app, registry);
  AddVerifyCommand(app, registry);
  AddBuildCommand(app, registry);
  AddDiffCommand(app, registry);
  AddSampleCommand(app, registry);
  AddCodecCommands(app, registry);
  AddDemoCommand(app, registry);
  AddSignCommands(app, registry);

  CLI::App* version = app.add_subcommand("version", "Print vqtool's own version");
  SetExample(version, "vqtool version");
  registry.Add(version, [] {
    std::printf("vqtool %s\n", VQ_TOOL_VERSION);
    return kExitOk;
  });
  CLI::App* help = app.add_subcommand("help", "Show the help of vqtool or of one subcommand");
  std::string helpTopic;
  help->add_option("SUBCOMMAND", helpTopic, "the subcommand to explain");
  SetExample(help, "vqtool help diff");
  // The handler runs long after this line and captures by reference, so app and helpTopic must
  // live until the end of main. Parsing fills helpTopic; it stays empty for a plain "vqtool help".
  registry.Add(help, [&] {
    if (helpTopic.empty()) {
      std::printf("%s", app.help().c_str());
      return kExitOk;
    }
    for (const CLI::App* sub : AllCommands(app)) {
      if (sub->get_name() == helpTopic) {
        std::printf("%s", sub->help("vqtool").c_str());
        return kExitOk;
      }
    }
    throw UsageError("unknown subcommand '" + helpTopic + "'");
  });

  // A first word that is no option and no subcommand is a mistyped command;
  // say so instead of listing it as an unexpected argument.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : AllCommands(app)) known |= sub->get_name() == argv[1];
    if (!known) {
      return Fail(
          nullptr, kExitUsage, kArgumentError,
          std::string("unknown subcommand '") + argv[1] + "'; run 'vqtool --help' for the list");
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as parse errors with exit code 0; app.exit prints their
    // text and returns that 0.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // Without a filter this lists the subcommands parsed so far, so a bad option after a known
    // subcommand can still be reported as JSON if that command asked for it.
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    return Fail(parsed.empty() ? nullptr : parsed.front(), kExitUsage, kArgumentError, e.what());
  }
  CLI::App* command = registry.ParsedCommand();
  const std::function<int()>* run = registry.Parsed();
  if (run == nullptr) return kExitUsage;
  // Quiet mode sends all of stdout to the null device before the handler runs, so handlers need no
  // checks of their own. JSON output is exempt, and errors still appear because they go to stderr.
  if (OutputLevel() == Verbosity::kQuiet && !WantsJson(command)) {
    std::fflush(stdout);
    if (std::freopen(kNullDevice, "w", stdout) == nullptr) return kExitFailed;
  }
  try {
    return (*run)();
  } catch (const UsageError& e) {
    return Fail(command, kExitUsage, kArgumentError, e.what());
  } catch (const ToolError& e) {
    return Fail(command, kExitFailed, e.code(), e.what());
  } catch (const vq::CVirusException& e) {
    return Fail(command, kExitFailed, e.code(),
                e.reason().empty() ? "the operation failed" : e.reason());
  } catch (const std::exception& e) {
    // The base class has to come last, or it would swallow the more specific types above. Such an
    // exception carries no code of its own, hence 0.
    return Fail(command, kExitFailed, 0, e.what());
  }
}
