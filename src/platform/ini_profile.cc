#include "platform/ini_profile.h"

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/durability.h"
#include "platform/paths.h"

namespace vq {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

enum class LineKind { kOther, kSection, kKey };

// One line of the file: its bytes without the line ending, the ending itself
// (empty for a last line without one) and what it means.
struct Line {
  std::string_view content;
  std::string_view ending;
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

Line ClassifyLine(std::string_view content, std::string_view ending) {
  Line line;
  line.content = content;
  line.ending = ending;
  std::string_view s = Trim(content);
  if (s.empty() || s.front() == ';') return line;
  if (s.front() == '[') {
    std::size_t close = s.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = Trim(s.substr(1, close - 1));
      return line;
    }
  }
  std::size_t eq = s.find('=');
  if (eq != std::string_view::npos) {
    line.kind = LineKind::kKey;
    line.name = Trim(s.substr(0, eq));
    line.value = Trim(s.substr(eq + 1));
  }
  return line;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t contentEnd = (end > pos && text[end - 1] == '\r') ? end - 1 : end;
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(ClassifyLine(text.substr(pos, contentEnd - pos),
                                 text.substr(contentEnd, next - contentEnd)));
    pos = next;
  }
  return lines;
}

// Index of the header of the first section of that name, or lines.size().
std::size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection && NamesEqual(lines[i].name, section)) return i;
  }
  return lines.size();
}

std::string_view DetectLineEnding(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return "\r\n";
  return (nl > 0 && text[nl - 1] == '\r') ? std::string_view("\r\n") : std::string_view("\n");
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string CutToBuffer(std::string_view s, std::size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  return std::string(s.substr(0, bufferSize - 1));
}

}  // namespace

bool IniFindValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value) {
  section = Trim(section);
  key = Trim(key);
  std::vector<Line> lines = SplitLines(text);
  std::size_t start = FindSection(lines, section);
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection) break;
    if (lines[i].kind == LineKind::kKey && NamesEqual(lines[i].name, key)) {
      if (value != nullptr) value->assign(lines[i].value);
      return true;
    }
  }
  return false;
}

std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) {
  std::string value;
  if (IniFindValue(text, section, key, &value)) {
    return CutToBuffer(StripQuotes(value), bufferSize);
  }
  while (!defaultValue.empty() && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  return CutToBuffer(defaultValue, bufferSize);
}

std::uint32_t IniParseUnsigned(std::string_view value) {
  value = Trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint32_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    result = result * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return negative ? 0u - result : result;
}

std::uint32_t IniReadInt(std::string_view text, std::string_view section, std::string_view key,
                         std::uint32_t defaultValue) {
  std::string value;
  if (!IniFindValue(text, section, key, &value)) return defaultValue;
  std::string_view unquoted = StripQuotes(value);
  if (unquoted.empty()) return defaultValue;
  return IniParseUnsigned(unquoted);
}

std::string IniWriteValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  const std::string_view newline = DetectLineEnding(text);
  std::vector<Line> lines = SplitLines(text);

  std::string result;
  result.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  auto appendLine = [&result](const Line& line) {
    result.append(line.content);
    result.append(line.ending);
  };
  auto appendKey = [&](std::string_view name) {
    result.append(name);
    result.push_back('=');
    result.append(value);
  };

  std::size_t header = FindSection(lines, section);
  if (header == lines.size()) {
    result.append(text);
    if (!result.empty() && result.back() != '\n') result.append(newline);
    result.push_back('[');
    result.append(section);
    result.push_back(']');
    result.append(newline);
    appendKey(key);
    result.append(newline);
    return result;
  }

  // The section runs from its header to the next header; a new key goes after
  // its last key line (comments and blank lines after it stay below).
  std::size_t insertAfter = header;
  std::size_t match = lines.size();
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection) break;
    if (lines[i].kind != LineKind::kKey) continue;
    insertAfter = i;
    if (NamesEqual(lines[i].name, key)) {
      match = i;
      break;
    }
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == match) {
      appendKey(lines[i].name);
      result.append(lines[i].ending);
      continue;
    }
    appendLine(lines[i]);
    if (match == lines.size() && i == insertAfter) {
      if (lines[i].ending.empty()) result.append(newline);
      appendKey(key);
      result.append(newline);
    }
  }
  return result;
}

#ifndef _WIN32

namespace {

// The whole file; false when it does not exist or cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void SyncDirectory(const std::string& path) {
  int fd = ::open(DirectoryPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DurableSync(fd);
  ::close(fd);
}

// Writes the text to a temporary sibling, syncs it and renames it over the
// target, so that the target is always either the old or the new file.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temp = path + ".vqtmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = ok && DurableSync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(path);
  return true;
}

}  // namespace

std::string IniFileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path) {
  std::string text;
  if (!ReadWholeFile(NormalizePath(path), &text)) text.clear();
  return IniReadString(text, section, key, defaultValue, bufferSize);
}

std::uint32_t IniFileReadInt(const std::string& section, const std::string& key,
                             std::uint32_t defaultValue, const std::string& path) {
  std::string text;
  if (!ReadWholeFile(NormalizePath(path), &text)) text.clear();
  return IniReadInt(text, section, key, defaultValue);
}

bool IniFileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  const std::string file = NormalizePath(path);
  std::string text;
  mode_t mode = 0644;
  struct stat st;
  bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return false;
    if (!ReadWholeFile(file, &text)) return false;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string updated = IniWriteValue(text, section, key, value);
  if (exists && updated == text) return true;
  return ReplaceFile(file, updated, mode);
}

#endif  // !_WIN32

}  // namespace vq
