#include "vqtool/cli_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "recordstore/file_names.h"
#include "updaters/databases.h"
#include "vqtool/package_signing.h"

namespace vq::tool {

const std::function<int()>* CommandRegistry::Parsed() const {
  for (const Entry& e : commands_) {
    // The pointer leads into commands_, so an Add after this call may move the entry and leave it
    // dangling.
    if (e.command->parsed()) return &e.run;
  }
  return nullptr;
}

CLI::App* CommandRegistry::ParsedCommand() const {
  for (const Entry& e : commands_) {
    if (e.command->parsed()) return e.command;
  }
  return nullptr;
}

namespace {

Verbosity g_level = Verbosity::kNormal;

constexpr std::size_t kHelpWidth = 80;

// Breaks one line of help text at spaces so that no piece passes the width.
void WrapLine(const std::string& line, std::string* out) {
  if (line.size() <= kHelpWidth) {
    *out += line + "\n";
    return;
  }
  const std::size_t lead = line.find_first_not_of(' ');
  // An option row: the name, two or more spaces, the description.
  std::size_t start = lead;
  const std::size_t gap = line.find("  ", lead);
  if (gap != std::string::npos) {
    const std::size_t desc = line.find_first_not_of(' ', gap);
    // Continuation lines align with the description only if it starts at offset 40 or before;
    // otherwise they fall back to the line's own indent, which leaves room for words.
    if (desc != std::string::npos && desc <= kHelpWidth / 2) start = desc;
  }
  std::string current = line.substr(0, start);
  bool empty = true;
  std::istringstream words(line.substr(start));
  std::string word;
  while (words >> word) {
    // The 1 is the space before the word: 75 characters plus a word of 4 make exactly 80 and stay,
    // while a word of 5 starts a new line. An empty line takes any word, so an overlong one goes
    // out whole without a blank line before it.
    if (!empty && current.size() + 1 + word.size() > kHelpWidth) {
      *out += current + "\n";
      current = std::string(start, ' ');
      empty = true;
    }
    if (!empty) current += ' ';
    current += word;
    empty = false;
  }
  *out += current + "\n";
}

class WrapFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    const std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) WrapLine(line, &out);
    return out;
  }
};

}  // namespace

Verbosity OutputLevel() { return g_level; }

void AddOutputFlags(CLI::App* command) {
  CLI::Option* quiet = command->add_flag_callback(
      "--quiet", [] { g_level = Verbosity::kQuiet; },
      "print only errors (and the JSON of --json): no progress, no report");
  CLI::Option* verbose = command->add_flag_callback(
      "--verbose", [] { g_level = Verbosity::kVerbose; },
      "name every stage on stderr as it starts, terminal or not");
  quiet->excludes(verbose);
}

std::shared_ptr<CLI::Formatter> WrappingFormatter() {
  auto f = std::make_shared<WrapFormatter>();
  f->column_width(26);
  return f;
}

void SetExample(CLI::App* command, const std::string& example) {
  command->footer("Example:\n  " + example);
}

nlohmann::json ErrorJson(std::int32_t code, const std::string& message) {
  // nlohmann::json turns a braced list of pairs that each begin with a string into an object,
  // hence the doubled braces.
  return {{"error", {{"code", code}, {"text", CodeText(code)}, {"message", message}}}};
}

void PrintError(std::int32_t code, const std::string& what) {
  std::fprintf(stderr, "vqtool: error %d (%s): %s\n", static_cast<int>(code),
               CodeText(code).c_str(), what.c_str());
}

TerminalProgress::TerminalProgress(bool wanted)
    : active_(wanted && g_level == Verbosity::kNormal && ::isatty(STDOUT_FILENO) == 1 &&
              ::isatty(STDERR_FILENO) == 1),
      verbose_(wanted && g_level == Verbosity::kVerbose) {}

TerminalProgress::~TerminalProgress() { Clear(); }

void TerminalProgress::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void TerminalProgress::Show(const std::string& stage, std::size_t done, std::size_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The step that starts is counted from 1, as the update run counts its steps.
  const std::size_t step = done + 1;
  if (verbose_) {
    if (stage == stage_ || done >= total) return;
    stage_ = stage;
    std::fprintf(stderr, "vqtool: %s (%zu/%zu)\n", stage.c_str(), step, total);
    return;
  }
  // A finished stage leaves a clean line for the report that follows.
  if (done >= total) {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  } else {
    std::fprintf(stderr, "\r\033[K%s %zu/%zu", stage.c_str(), step, total);
    drawn_ = true;
  }
  std::fflush(stderr);
}

ProgressFn TerminalProgress::Fn() {
  if (!verbose_ && !active_) return {};
  // The callback holds this object's address, so it must not be called after the object is gone.
  return [this](const std::string& stage, std::size_t done, std::size_t total) {
    Show(stage, done, total);
  };
}

ProgressHook TerminalProgress::RunHook() {
  if (!verbose_ && !active_) return nullptr;
  return [this](const RunProgress& step) {
    const char* name = "";
    switch (step.stage) {
      case RunStage::kLoading:
        name = "loading";
        break;
      case RunStage::kMerging:
        name = "merging";
        break;
      case RunStage::kSaving:
        name = "saving";
        break;
      case RunStage::kChecking:
        name = "checking";
        break;
    }
    // Every step is a stage of its own here: the line names its database.
    const std::string text = std::string(name) + " " + std::to_string(step.step) + "/" +
                             std::to_string(step.steps) + ": " + DatabaseLabel(step.typeId);
    // The text is built before the lock is taken, so threads wait for each other only while
    // writing.
    std::lock_guard<std::mutex> lock(mutex_);
    if (verbose_) {
      std::fprintf(stderr, "vqtool: %s\n", text.c_str());
    } else {
      std::fprintf(stderr, "\r\033[K%s", text.c_str());
      drawn_ = true;
    }
    std::fflush(stderr);
  };
}

void CheckExpiresArgument(const std::string& expires) {
  if (expires.empty()) return;
  const std::string now = UtcNow();
  // Both are YYYYMMDDhhmmss: their order is the order of the strings.
  if (expires <= now) {
    throw UsageError("--expires " + expires + " is not after the current time " + now +
                     " (UTC): every installation would refuse the set");
  }
}

std::uint8_t ParseTypeArgument(const std::string& text) {
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    if (text == s.stem) return s.typeId;
  }
  try {
    std::size_t used = 0;
    // Base 0 lets the prefix choose: 35 and 0x23 both give 35, while 035 is octal and gives 29.
    // Text left over, as in 35x, leaves used short of the size and is refused, as is 256.
    const unsigned long v = std::stoul(text, &used, 0);
    if (used == text.size() && v <= 255) return static_cast<std::uint8_t>(v);
  } catch (const std::exception&) {
  }
  throw UsageError("not a database type: " + text);
}

std::vector<std::string> ExpandPackageArguments(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    if (!fs::is_directory(a, ec)) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(a, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == kMainTableExtension)
        found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) throw UsageError("no .vqi package in " + a);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::string HumanBytes(std::uint64_t bytes) {
  char b[32];
  // Each unit is kept up to ten of the next: 10239 prints as 10239 B, 10240 as 10.0 KiB and
  // 10485760 as 10.0 MiB.
  if (bytes < 10 * 1024) {
    std::snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10ull * 1024 * 1024) {
    std::snprintf(b, sizeof b, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(b, sizeof b, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return b;
}

}  // namespace vq::tool
