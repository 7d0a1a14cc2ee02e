// Path helpers for Windows-style paths in which both '\' and '/' separate.
// The library builds paths such as "C:\App\VQ3/vq100006.vqi"; the POSIX
// platform turns every '\' into '/' before it hands a path to the system.
#ifndef VQ_PLATFORM_PATHS_H_
#define VQ_PLATFORM_PATHS_H_

#include <string>
#include <string_view>

namespace vq {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path in the form the operating system expects.
inline std::string NormalizePath(std::string_view path) {
  std::string result(path);
#ifndef _WIN32
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
#endif
  return result;
}

// The directory that holds `path`, without a trailing separator: "a/b/c" ->
// "a/b", "a/b/" -> "a", "/x" -> "/", "x" -> ".", "/" -> "/".
inline std::string DirectoryPart(std::string_view path) {
  std::size_t end = path.size();
  // Trailing separators do not start a new component.
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  if (end == 0) return path.empty() || !IsSeparator(path[0]) ? "." : std::string(path.substr(0, 1));
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

// Joins a directory and a name with one separator between them.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string result(dir);
  if (!IsSeparator(result.back())) result.push_back('/');
  result.append(name);
  return result;
}

}  // namespace vq

#endif  // VQ_PLATFORM_PATHS_H_
