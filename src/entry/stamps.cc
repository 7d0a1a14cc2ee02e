#include "entry/stamps.h"

#include <cstring>
#include <string>

#include "common/virus_exception.h"
#include "platform/make_writable.h"
#include "platform/platform.h"

namespace vq {

namespace {

// A "lasterror" value is read with room for this many characters plus NUL.
constexpr std::size_t kLastErrorBufferSize = kErrorCountStringLength + 1;
constexpr std::size_t kIniVersionBufferSize = 64;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "%d" conversion at text[*pos]: optional white space and sign, then at
// least one digit. The value wraps modulo 2^32.
bool ScanNumber(std::string_view text, std::size_t* pos, std::uint32_t* value) {
  std::size_t i = *pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return false;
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
  return x > y;
}

int AddError(const std::string& path, std::uint8_t typeId, bool* written) {
  MakeWritable(path);
  Platform* platform = CurrentPlatform();
  std::string counts =
      platform->GetProfileString(kHeaderSection, kLastErrorKey, "", kLastErrorBufferSize, path);
  counts.resize(kErrorCountDigits, '0');
  char& digit = counts[ErrorCountPosition(typeId)];
  if (digit < '9') ++digit;
  bool ok = platform->WriteProfileString(kHeaderSection, kLastErrorKey, counts, path);
  if (written != nullptr) *written = ok;
  return kSuccess;
}

bool WriteDataFileVersion(const std::string& path, const std::string& version) {
  return CurrentPlatform()->WriteProfileString(kHeaderSection, kVersionKey, version, path);
}

DataFileIni::DataFileIni(const char* path) {
  if (path == nullptr) Raise(kArgumentNull);
  std::size_t n = 0;
  while (n < sizeof this->path - 1 && path[n] != '\0') ++n;
  std::memcpy(this->path, path, n);
  this->path[n] = '\0';
  MakeWritable(this->path);
}

std::string DataFileIni::ReadStoredVersion() const {
  return CurrentPlatform()->GetProfileString(kHeaderSection, kVersionKey, kDefaultVersion,
                                             kIniVersionBufferSize, path);
}

bool DataFileIni::WriteHeader(std::initializer_list<HeaderValue> values) {
  Platform* platform = CurrentPlatform();
  for (const HeaderValue& v : values) {
    if (!platform->WriteProfileString(kHeaderSection, v.key, *v.value, path)) return false;
  }
  return true;
}

bool DataFileIni::CommitStamps(const std::string& version, const std::string& time,
                               const std::string& errorCounts) {
  const std::string previous = ReadStoredVersion();
  return WriteHeader({{kVersionKey, &version},
                      {kTimeKey, &time},
                      {kLastErrorKey, &errorCounts},
                      {kPreviousVersionKey, &previous}});
}

bool DataFileIni::CommitStampsVersionLast(const std::string& version, const std::string& time,
                                          const std::string& errorCounts) {
  const std::string previous = ReadStoredVersion();
  return WriteHeader({{kTimeKey, &time},
                      {kLastErrorKey, &errorCounts},
                      {kPreviousVersionKey, &previous},
                      {kVersionKey, &version}});
}

bool DataFileIni::SetChecksum(const std::string& fileName, std::uint32_t value) {
  return CurrentPlatform()->WriteProfileString(kChecksumSection, fileName,
                                               std::to_string(value), path);
}

bool DataFileIni::SetErrorCounts(const std::string& text) {
  MakeWritable(path);
  return CurrentPlatform()->WriteProfileString(kHeaderSection, kLastErrorKey, text, path);
}

const char* DataFileIni::GetVersion() {
  const std::string read = CurrentPlatform()->GetProfileString(
      kHeaderSection, kVersionKey, kDefaultVersion, sizeof version, path);
  std::size_t n = read.size() < sizeof version ? read.size() : sizeof version - 1;
  std::memcpy(version, read.data(), n);
  version[n] = '\0';
  return version;
}

}  // namespace vq
