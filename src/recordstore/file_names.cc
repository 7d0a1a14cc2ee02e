/*
 * Builds and parses record file names purely as strings, without touching the disk. The functions
 * that take a name apart or turn it into a companion's return nothing when it does not fit, so
 * callers must test the result before using it.
 */
#include "recordstore/file_names.h"

#include <cstdio>
#include <limits>

namespace vq {

namespace {

inline constexpr char kPartSeparator = '_';
// Characters from the end of a packed package's path to the marker of its
// main table (x.vqi.zip).
inline constexpr std::size_t kPackedMarkerFromEnd = sizeof kPackedCopySuffix;
inline constexpr std::uint32_t kDecimalBase = 10;

}  // namespace

std::string MainTableName(std::string_view stem) { return std::string(stem) + kMainTableExtension; }

std::string CompanionTableName(std::string_view stem) {
  return std::string(stem) + kCompanionTableExtension;
}

std::optional<std::string> BackedUpPathOf(const std::string& path) {
  const std::string_view suffix = kBackupSuffix;
  if (!std::string_view(path).ends_with(suffix)) return std::nullopt;
  return path.substr(0, path.size() - suffix.size());
}

std::optional<std::string> IncrementalCompanionPathOf(const std::string& packagePath) {
  if (packagePath.empty()) return std::nullopt;
  std::string path = packagePath;
  path.back() = kCompanionMarker;
  return path;
}

std::optional<std::string> FullCompanionPathOf(const std::string& packagePath) {
  if (packagePath.empty()) return std::nullopt;
  std::string path = packagePath;
  if (path.back() == kMainMarker) {
    path.back() = kCompanionMarker;
  } else {
    if (path.size() < kPackedMarkerFromEnd) return std::nullopt;
    // The distance, 5, is sizeof ".zip" with its terminating null: in x.vqi.zip, 9 characters
    // long, it gives index 4, the 'i'.
    path[path.size() - kPackedMarkerFromEnd] = kCompanionMarker;
  }
  return path;
}

std::string PartFileName(const std::string& tablePath, std::uint32_t part) {
  char suffix[16];
  // Part 3 gives "_03" and part 123 gives "_123"; the longest suffix, with ten digits, takes 12
  // bytes with its null.
  std::snprintf(suffix, sizeof suffix, "%c%02u", kPartSeparator, part);
  return tablePath + suffix;
}

std::optional<PartName> ParsePartFileName(const std::string& name) {
  // Searching from the end lets the table's name hold separators itself: a_b.vqi_03 gives a_b.vqi
  // and part 3.
  const std::size_t separator = name.rfind(kPartSeparator);
  if (separator == std::string::npos || separator == 0 || separator + 1 == name.size()) {
    return std::nullopt;
  }
  std::uint64_t part = 0;
  for (std::size_t i = separator + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    part = part * kDecimalBase + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however many digits follow.
    if (part > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return PartName{name.substr(0, separator), static_cast<std::uint32_t>(part)};
}

}  // namespace vq
