// Version stamps: the "vq120011.con" INI files that say which data version
// the installed databases (local stamp file) and a downloaded package set
// (package stamp file) belong to, how often each database failed to update,
// and which checksum each database file must carry.
#ifndef VQ_ENTRY_STAMPS_H_
#define VQ_ENTRY_STAMPS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vq {

inline constexpr char kStampFileName[] = "vq120011.con";
inline constexpr char kHeaderSection[] = "HEADER";
inline constexpr char kVersionKey[] = "DataFileVersion";
inline constexpr char kTimeKey[] = "DataFileTime";
inline constexpr char kLastErrorKey[] = "lasterror";
inline constexpr char kPreviousVersionKey[] = "vq00000011";
inline constexpr char kChecksumSection[] = "vq00000010";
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

// Adds one to the type's count in the "lasterror" string of the stamp file,
// after bringing the string to exactly 33 digits (padded with '0', or cut); a
// count stops at 9. Clears the file's read-only attribute first. Returns 0;
// *written (when given) tells whether the string could be written back.
int AddError(const std::string& path, std::uint8_t typeId, bool* written = nullptr);

// Writes "DataFileVersion" of "HEADER"; false when the write fails.
bool WriteDataFileVersion(const std::string& path, const std::string& version);

// The local stamp file. Every write reports whether it reached the file.
class DataFileIni {
 public:
  // Raises CVirusException 124 for a null path. Keeps at most 259 characters
  // of it and clears the file's read-only attribute so the writes below
  // succeed on a read-only stamp file.
  explicit DataFileIni(const char* path);
  virtual ~DataFileIni() = default;
  DataFileIni(const DataFileIni&) = delete;
  DataFileIni& operator=(const DataFileIni&) = delete;

  // Records a completed update: writes "DataFileVersion", "DataFileTime",
  // "lasterror" and, as "vq00000011", the version the file held before, in
  // that order. Stops at the first write that fails and returns false.
  bool CommitStamps(const std::string& version, const std::string& time,
                    const std::string& errorCounts);
  // The same stamps with "DataFileVersion" written last, so that the
  // version, the commit point of an update, never stands beside stale
  // values: a failed write leaves the old version and the next run repeats.
  bool CommitStampsVersionLast(const std::string& version, const std::string& time,
                               const std::string& errorCounts);
  // Writes the checksum a database file must carry, as unsigned decimal.
  bool SetChecksum(const std::string& fileName, std::uint32_t value);
  // Writes the error-count string (clearing the read-only attribute again).
  bool SetErrorCounts(const std::string& text);
  // Reads "DataFileVersion" (at most 63 characters) into the object.
  virtual const char* GetVersion();

  const char* FilePath() const { return path; }

 private:
  struct HeaderValue {
    const char* key;
    const std::string* value;
  };
  // Writes the values into "HEADER" in order; stops at the first failure.
  bool WriteHeader(std::initializer_list<HeaderValue> values);
  std::string ReadStoredVersion() const;

  char version[64] = {};
  char path[260] = {};
};

}  // namespace vq

#endif  // VQ_ENTRY_STAMPS_H_
