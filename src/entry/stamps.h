// Version stamps: the "vq120011.con" INI files that say which data version
// the installed databases (local stamp file) and a downloaded package set
// (package stamp file) belong to, how often each database failed to update,
// and which checksum each database file must carry.
#ifndef VQ_ENTRY_STAMPS_H_
#define VQ_ENTRY_STAMPS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini_file.h"
#include "updaters/database_updater.h"

namespace vq {

inline constexpr char kStampFileName[] = "vq120011.con";
inline constexpr char kHeaderSection[] = "HEADER";
inline constexpr char kVersionKey[] = "DataFileVersion";
inline constexpr char kTimeKey[] = "DataFileTime";
inline constexpr char kLastErrorKey[] = "lasterror";
inline constexpr char kPreviousVersionKey[] = "vq00000011";
// Local stamp file only: the version the databases' records are at. It
// differs from DataFileVersion after an older set was offered, which moves
// DataFileVersion back without touching a database.
inline constexpr char kInstalledVersionKey[] = "InstalledVersion";
// Package stamp file only: the installed versions a set was made from.
inline constexpr char kBaseVersionsKey[] = "BaseVersions";
inline constexpr std::size_t kBaseVersionsBufferSize = 1024;
inline constexpr std::size_t kMaxBaseVersions = 64;
// What a stamp file without a version is taken to hold.
inline constexpr char kDefaultVersion[] = "0.1.10000.040104";

// Error-count string: one digit per type id 16..47 at position id - 15;
// position 0 collects every other id. AddError works on this many digits.
inline constexpr std::size_t kErrorCountDigits = 33;
// The string the apply phase writes covers more positions than are used.
inline constexpr std::size_t kErrorCountStringLength = 49;

// Position of a type id in the error-count string.
std::size_t ErrorCountPosition(std::uint8_t typeId);

// Reads the first three dot-separated decimal numbers of a version text the
// way "%d.%d.%d" does (a negative number wraps to its unsigned value).
// Numbers that could not be read are 0. Returns 0 when all three were read,
// 116 (Convert Version Error) otherwise.
int ParseVersion(std::string_view text, std::array<std::uint32_t, 3>* numbers);

// True when the first three numbers of a are greater than those of b in
// lexicographic order, compared as unsigned 32-bit values. The fourth part is
// never compared. Unreadable numbers count as 0.
bool IsNewerVersion(std::string_view a, std::string_view b);

// The installations a package set serves, from its "BaseVersions" value:
// blank-separated versions (space or tab).
struct BaseVersionList {
  // No value, or only blanks: the set serves every installation.
  bool servesAll = true;
  // A token without three readable numbers, or more than kMaxBaseVersions
  // tokens: the set serves no installation.
  bool malformed = false;
  std::vector<std::string> versions;  // the tokens as written
};
BaseVersionList ParseBaseVersions(std::string_view value);

// True when the list serves an installation at `installedVersion`: it
// serves all, or one listed version equals it in its first three numbers.
bool ServesInstallation(const BaseVersionList& list, std::string_view installedVersion);
// What a set for other versions would have to be to serve an installation
// at `installedVersion`: the clause every refusal of such a set ends with.
std::string NeedsSetMadeFrom(std::string_view installedVersion);

// The system clock as YYYYMMDDhhmmss, UTC, the form of a signed set's expiry.
std::string UtcNow();

// A stamp file's "lasterror" string after one more failure of the type: the
// string brought to exactly 33 digits (padded with '0', or cut), the type's
// count raised by one and stopped at 9.
std::string AddErrorCount(std::string counts, std::uint8_t typeId);

// The local stamp file, read whole once and written back by one atomic
// replace: the edits of a run reach the file together or not at all.
class DataFileIni {
 public:
  // Raises CVirusException 124 for a null path. Keeps at most 259 characters
  // of it. Reads and writes through `platform`.
  DataFileIni(const char* path, Platform& platform);
  virtual ~DataFileIni() = default;
  DataFileIni(const DataFileIni&) = delete;
  DataFileIni& operator=(const DataFileIni&) = delete;

  // Reads the file. A missing file reads as empty, so every default applies;
  // false when it exists but cannot be read: then nothing may be taken from
  // it or written to it.
  bool Load();

  // "DataFileVersion" of "HEADER" (at most `bufferSize` - 1 characters).
  std::string Version(std::size_t bufferSize) const;
  // The version the databases' records are at: "InstalledVersion" when the
  // file gives one, else "DataFileVersion".
  std::string DataVersion(std::size_t bufferSize) const;

  // The edits below change the image only; Save writes them.
  // Records a completed update: "DataFileVersion", "DataFileTime",
  // "lasterror" and, as "vq00000011", the version the file held before.
  void CommitStamps(const std::string& version, const std::string& time,
                    const std::string& errorCounts);
  // The checksum a database file must carry, as unsigned decimal.
  void SetChecksum(const std::string& fileName, std::uint32_t value);
  void SetErrorCounts(const std::string& text);
  // One more failure of the type in "lasterror" (see AddErrorCount).
  void AddError(std::uint8_t typeId);
  void SetVersion(const std::string& version);
  void SetInstalledVersion(const std::string& version);

  // Clears the file's read-only attribute, so that a read-only stamp file
  // does not block the update, and replaces the file with the edited image.
  // False when the replace fails: the file is then unchanged.
  bool Save();

  // Reads "DataFileVersion" (at most 63 characters) into the object.
  virtual const char* GetVersion();

  const char* FilePath() const { return path_; }

 private:
  char version_[64] = {};
  char path_[260] = {};
  Platform* platform_;
  IniFile image_;
};

}  // namespace vq

#endif  // VQ_ENTRY_STAMPS_H_
