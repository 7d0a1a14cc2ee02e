#include "vqtool/cli_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vq::tool {

const std::function<int()>* CommandRegistry::Parsed() const {
  for (const Entry& e : commands_) {
    if (e.command->parsed()) return &e.run;
  }
  return nullptr;
}

void PrintError(std::int32_t code, const std::string& what) {
  std::fprintf(stderr, "vqtool: error %d (%s): %s\n", static_cast<int>(code),
               CodeText(code).c_str(), what.c_str());
}

TerminalProgress::TerminalProgress() : active_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

ProgressFn TerminalProgress::Fn() {
  if (!active_) return {};
  return [this](const std::string& stage, std::size_t done, std::size_t total) {
    // A finished stage leaves a clean line for the report that follows.
    if (done >= total) {
      if (drawn_) std::fputs("\r\033[K", stderr);
      drawn_ = false;
    } else {
      std::fprintf(stderr, "\r\033[K%s %zu/%zu", stage.c_str(), done, total);
      drawn_ = true;
    }
    std::fflush(stderr);
  };
}

std::string Hex32(std::uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", value);
  return b;
}

std::uint8_t ParseTypeArgument(const std::string& text) {
  for (const DatabaseShape& s : AllShapes()) {
    if (text == s.stem) return s.typeId;
  }
  try {
    std::size_t used = 0;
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
      if (entry.is_regular_file() && entry.path().extension() == ".vqi")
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
