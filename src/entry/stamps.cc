/*
 * Reads and edits the stamp data of an installation: versions, times, error counts and file
 * checksums. The free functions parse and compare version texts and count errors in a string with
 * one digit per position; DataFileIni applies them to an ini image held in memory. Its setters
 * change just that image, so nothing reaches the disk until Save is called, and Load has to come
 * first for the getters to see the stored values.
 */
#include "entry/stamps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/virus_exception.h"
#include "platform/make_writable.h"

namespace vq {

namespace {

// A "lasterror" value is read with room for this many characters plus NUL.
constexpr std::size_t kLastErrorBufferSize = kErrorCountStringLength + 1;
constexpr std::size_t kIniVersionBufferSize = 64;

// Spelled out so that the result does not depend on the locale, and so that negative char values,
// which std::isspace does not accept, are harmless.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "%d" conversion at text[*pos]: optional white space and sign, then at
// least one digit. The value wraps modulo 2^32.
bool ScanNumber(std::string_view text, std::size_t* pos, std::uint32_t* value) {
  // Works on a copy of the position: on failure *pos and *value keep their old values.
  std::size_t i = *pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return false;
  // Unsigned arithmetic makes the wrap well defined: "4294967297" gives 1 and "-1" gives
  // 4294967295.
  std::uint32_t n = 0;
  while (i < text.size() && IsDigit(text[i])) {
    n = n * 10u + static_cast<std::uint32_t>(text[i] - '0');
    ++i;
  }
  *value = negative ? 0u - n : n;
  *pos = i;
  return true;
}

}  // namespace

// Types 16 to 47 map to positions 1 to 32, so type 21 counts at position 6. Other types share
// position 0. A count string therefore needs at least 33 characters.
std::size_t ErrorCountPosition(std::uint8_t typeId) {
  if (typeId < 16 || typeId > 47) return 0;
  return static_cast<std::size_t>(typeId) - 15;
}

int ParseVersion(std::string_view text, std::array<std::uint32_t, 3>* numbers) {
  numbers->fill(0);
  std::size_t pos = 0;
  for (std::size_t k = 0; k < numbers->size(); ++k) {
    if (k > 0) {
      if (pos >= text.size() || text[pos] != '.') return kConvertVersionError;
      ++pos;
    }
    if (!ScanNumber(text, &pos, &(*numbers)[k])) return kConvertVersionError;
  }
  return kSuccess;
}

bool IsNewerVersion(std::string_view a, std::string_view b) {
  std::array<std::uint32_t, 3> x;
  std::array<std::uint32_t, 3> y;
  // A text that cannot be read in full still compares by the numbers read.
  ParseVersion(a, &x);
  ParseVersion(b, &y);
  // Compares number by number from the left, so 1.10.0 is newer than 1.9.0, which a text
  // comparison would get wrong. Equal versions give false.
  return x > y;
}

BaseVersionList ParseBaseVersions(std::string_view value) {
  BaseVersionList list;
  std::size_t pos = 0;
  while (true) {
    pos = value.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    // For the last word find_first_of returns npos, which min turns into the end of the value.
    const std::size_t end = std::min(value.find_first_of(" \t", pos), value.size());
    list.versions.emplace_back(value.substr(pos, end - pos));
    pos = end;
  }
  // A value that is empty or blank names no base version and so sets no restriction.
  list.servesAll = list.versions.empty();
  // Too many entries, or a single unreadable one, spoil the whole list: ServesInstallation then
  // accepts no installation.
  if (list.versions.size() > kMaxBaseVersions) list.malformed = true;
  for (const std::string& version : list.versions) {
    std::array<std::uint32_t, 3> numbers;
    if (ParseVersion(version, &numbers) != kSuccess) list.malformed = true;
  }
  return list;
}

bool ServesInstallation(const BaseVersionList& list, std::string_view installedVersion) {
  if (list.servesAll) return true;
  if (list.malformed) return false;
  for (const std::string& version : list.versions) {
    // Equal means that neither is newer, so the numbers count and not the spelling: "1.02.3"
    // matches "1.2.3".
    if (!IsNewerVersion(version, installedVersion) && !IsNewerVersion(installedVersion, version)) {
      return true;
    }
  }
  return false;
}

std::string AddErrorCount(std::string counts, std::uint8_t typeId) {
  // Brings the text to its fixed length first: a missing or short value is padded with zeros, a
  // longer one is cut. The index below relies on it.
  counts.resize(kErrorCountDigits, '0');
  char& digit = counts[ErrorCountPosition(typeId)];
  // Stops at 9, since each position has room for one digit.
  if (digit < '9') ++digit;
  return counts;
}

DataFileIni::DataFileIni(const char* path, Platform& platform)
    : platform_(&platform), image_("", platform) {
  if (path == nullptr) Raise(kArgumentNull);
  std::size_t n = 0;
  while (n < sizeof path_ - 1 && path[n] != '\0') ++n;
  std::memcpy(path_, path, n);
  path_[n] = '\0';
  // image_ starts with an empty path because path_ is filled only in the body; the real image
  // replaces it here.
  image_ = IniFile(path_, platform);
}

bool DataFileIni::Load() { return image_.Load(); }

std::string DataFileIni::Version(std::size_t bufferSize) const {
  return image_.ReadString(kHeaderSection, kVersionKey, kDefaultVersion, bufferSize);
}

// The installed version wins when it is present and not empty; otherwise the ordinary version
// stands in for it.
std::string DataFileIni::DataVersion(std::size_t bufferSize) const {
  const std::string installed =
      image_.ReadString(kHeaderSection, kInstalledVersionKey, "", bufferSize);
  return installed.empty() ? Version(bufferSize) : installed;
}

void DataFileIni::CommitStamps(const std::string& version, const std::string& time,
                               const std::string& errorCounts) {
  // Must be read before the version is overwritten below, or the new version would be recorded as
  // the previous one.
  const std::string previous = Version(kIniVersionBufferSize);
  image_.WriteString(kHeaderSection, kVersionKey, version);
  image_.WriteString(kHeaderSection, kTimeKey, time);
  image_.WriteString(kHeaderSection, kLastErrorKey, errorCounts);
  image_.WriteString(kHeaderSection, kPreviousVersionKey, previous);
}

void DataFileIni::SetChecksum(const std::string& fileName, std::uint32_t value) {
  image_.WriteString(kChecksumSection, fileName, std::to_string(value));
}

void DataFileIni::SetErrorCounts(const std::string& text) {
  image_.WriteString(kHeaderSection, kLastErrorKey, text);
}

// Reads the counts back from the image, so repeated calls add up even before a Save.
void DataFileIni::AddError(std::uint8_t typeId) {
  image_.WriteString(
      kHeaderSection, kLastErrorKey,
      AddErrorCount(image_.ReadString(kHeaderSection, kLastErrorKey, "", kLastErrorBufferSize),
                    typeId));
}

void DataFileIni::SetVersion(const std::string& version) {
  image_.WriteString(kHeaderSection, kVersionKey, version);
}

void DataFileIni::SetInstalledVersion(const std::string& version) {
  image_.WriteString(kHeaderSection, kInstalledVersionKey, version);
}

bool DataFileIni::Save() {
  // An unchanged image counts as saved, and the file and its attributes are left alone.
  if (!image_.Modified()) return true;
  MakeWritable(*platform_, path_);
  return image_.Save();
}

// The pointer refers to a buffer in this object: the next call overwrites it, and it ends with the
// object.
const char* DataFileIni::GetVersion() {
  const std::string read = Version(sizeof version_);
  std::memcpy(version_, read.data(), read.size());
  version_[read.size()] = '\0';
  return version_;
}

std::string NeedsSetMadeFrom(std::string_view installedVersion) {
  return "it needs a set made from " + std::string(installedVersion) + ", or a full set";
}

// Every field is zero-padded to a fixed width, so for four-digit years comparing two results as
// text also orders them in time. Seven hours, eight minutes and nine seconds end the text as
// 070809.
std::string UtcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace vq
