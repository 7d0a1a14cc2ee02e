// Shared pieces of the vqtool command line: the registry of subcommands,
// errors and exit codes, progress on a terminal, and small formatting helpers.
#ifndef VQ_TOOLS_VQTOOL_CLI_SUPPORT_H_
#define VQ_TOOLS_VQTOOL_CLI_SUPPORT_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordstore/update_env.h"
#include "vqtool/records.h"

namespace vq::tool {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a refused or failed update, a failed check
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWarnings = 3;  // applied, with warnings

// Wrong use found after parsing (a value out of range, a bad combination).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Subcommands register what to run once their arguments are parsed.
class CommandRegistry {
 public:
  void Add(CLI::App* command, std::function<int()> run) {
    commands_.push_back({command, std::move(run)});
  }
  // The run of the subcommand that was parsed; null when none was.
  const std::function<int()>* Parsed() const;
  // The subcommand that was parsed; null when none was.
  CLI::App* ParsedCommand() const;

 private:
  struct Entry {
    CLI::App* command;
    std::function<int()> run;
  };
  std::vector<Entry> commands_;
};

void AddApplyCommand(CLI::App& app, CommandRegistry& registry);
void AddInfoCommand(CLI::App& app, CommandRegistry& registry);
void AddVerifyCommand(CLI::App& app, CommandRegistry& registry);
void AddBuildCommand(CLI::App& app, CommandRegistry& registry);
void AddDiffCommand(CLI::App& app, CommandRegistry& registry);
void AddSampleCommand(CLI::App& app, CommandRegistry& registry);
void AddCodecCommands(CLI::App& app, CommandRegistry& registry);
void AddDemoCommand(CLI::App& app, CommandRegistry& registry);
// keygen, sign and verify-signature.
void AddSignCommands(CLI::App& app, CommandRegistry& registry);

// How much a command prints besides its result and errors.
enum class Verbosity { kQuiet, kNormal, kVerbose };
Verbosity OutputLevel();
// --quiet and --verbose on a subcommand; they set OutputLevel() and
// exclude each other.
void AddOutputFlags(CLI::App* command);

// Help text wrapped at 80 columns, continuation lines under the column the
// description starts in. Set it before adding subcommands, which copy it.
std::shared_ptr<CLI::Formatter> WrappingFormatter();
// The "Example:" footer of a subcommand's help.
void SetExample(CLI::App* command, const std::string& example);

// An error as every --json output carries it:
// {"error": {"code": N, "text": "<catalogue text>", "message": "..."}}.
nlohmann::json ErrorJson(std::int32_t code, const std::string& message);

// "error CODE (catalogue text): what" on stderr.
void PrintError(std::int32_t code, const std::string& what);

// Progress on stderr, redrawn on one line, only when stdout and stderr are
// terminals and the output is not quiet; the line is cleared when the object
// dies. With --verbose every stage is a line of its own, terminal or not.
// A command whose output is JSON passes wanted = false: nothing is shown.
class TerminalProgress {
 public:
  explicit TerminalProgress(bool wanted = true);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  // Empty when nothing is to be shown.
  ProgressFn Fn();
  // The steps of an update run: "saving 3/15: vq100026 CLEAN (type 35)".
  // Empty when nothing is to be shown; safe to call from several threads.
  ProgressHook RunHook();
  // Clears a drawn line (before a report is printed).
  void Clear();

 private:
  void Show(const std::string& stage, std::size_t done, std::size_t total);

  bool active_;
  bool verbose_;
  std::mutex mutex_;  // the run's hook is called from the apply phase's threads
  bool drawn_ = false;
  std::string stage_;
};

// UsageError when EXPIRES (YYYYMMDDhhmmss, UTC) is not after the current
// time: a set signed so would be refused by every installation. Empty passes.
void CheckExpiresArgument(const std::string& expires);

// Parses a type id or a file stem such as vq100026; UsageError otherwise.
std::uint8_t ParseTypeArgument(const std::string& text);
// Expands directories among package arguments to the .vqi files in them.
std::vector<std::string> ExpandPackageArguments(const std::vector<std::string>& args);
// "1.2 MB" style sizes.
std::string HumanBytes(std::uint64_t bytes);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_CLI_SUPPORT_H_
