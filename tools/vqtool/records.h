// The toolkit's side of the record files: finding the rows of the library's
// database table, reading a record file and its header through the record
// store, writing one from records, and the error type the toolkit raises.
// Records are kept as one byte vector each, fixed-size or variable-length
// alike.
#ifndef VQ_TOOLS_VQTOOL_RECORDS_H_
#define VQ_TOOLS_VQTOOL_RECORDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "recordstore/record_header.h"
#include "recordstore/variable_list.h"
#include "recordstore/update_env.h"
#include "updaters/databases.h"

namespace vq::tool {

using Bytes = std::vector<std::uint8_t>;
using RecordList = std::vector<Bytes>;

// A failure of the toolkit: a code of the product's catalogue and what went
// wrong, in words.
class ToolError : public std::runtime_error {
 public:
  ToolError(std::int32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
  std::int32_t code() const { return code_; }

 private:
  std::int32_t code_;
};

// Catalogue text of a code, or "return code: N: UNKNOWN" (without printing).
std::string CodeText(std::int32_t code);

// Runs fn; a CVirusException leaving it becomes a ToolError with the code and
// `context` as its text.
void WithContext(const std::string& context, const std::function<void()>& fn);

// Progress of long work: a stage name, units done before the step that
// starts (from 0) and the total; done == total when the work is over.
using ProgressFn =
    std::function<void(const std::string& stage, std::size_t done, std::size_t total)>;

// The env of the tool's own reads and writes of record files: the platform
// the exports use at the moment (see QuickWrites) and one record cipher
// keyed from the build settings.
UpdateEnv ToolEnv();

// While alive, the tool's writes and the updates it calls leave flushing to
// the kernel: scratch work, which a crash only means doing again.
class QuickWrites {
 public:
  QuickWrites() : previous_(SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel))) {}
  ~QuickWrites() { SetCurrentPlatform(previous_); }
  QuickWrites(const QuickWrites&) = delete;
  QuickWrites& operator=(const QuickWrites&) = delete;

 private:
  Platform* previous_;
};

// The fifteen updatable databases are the rows of the library's database
// table (UpdatedDatabasesAscending, in ascending type id).
// The row of an updatable type; null for any other type id.
const DatabaseDescriptor* FindUpdatedDatabase(std::uint8_t typeId);
// ToolError 128 when the type is not updatable.
const DatabaseDescriptor& UpdatedDatabaseOf(std::uint8_t typeId);

// Record id of a fixed-size record, or of a variable-length one of a layout.
std::uint32_t FixedId(const Bytes& record);
std::uint32_t ListId(RecordLayout layout, const Bytes& record);
// The id of a companion record of a database.
std::uint32_t CompanionId(const DatabaseDescriptor& database, const Bytes& record);

std::string ToHex(const std::uint8_t* data, std::size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// A 32-bit word as 0x and eight hex digits.
std::string Hex32(std::uint32_t value);
// Spaces are allowed between bytes; ToolError 123 on bad text.
Bytes FromHex(std::string_view hex);

std::string CipherModeName(std::uint8_t cipherMode);
std::string FileKindName(std::uint8_t kind);

// Reads a whole file; ToolError 102 when it cannot be read.
Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& bytes);

// The header of a record file as stored.
struct HeaderImage {
  std::uint8_t kind = 0;
  std::uint8_t dbType = 0;
  std::uint8_t extLength = 0;
  std::uint8_t mode = 0;
  std::uint8_t formatFlag = 0;   // long header only
  std::uint16_t splitState = 0;  // long header only
  std::uint32_t idMark = 0;      // long header only
  std::uint32_t storedChecksum = 0;

  bool Long() const { return extLength == kLongExtLength; }
  HeaderKind Form() const { return Long() ? HeaderKind::kLong : HeaderKind::kShort; }
  std::uint32_t Size() const { return Long() ? kLongHeaderSize : kShortHeaderSize; }
  bool IsMainKind() const { return IsPackageMainFile(kind); }
};

// Reads the header through the record store; false when the file is too
// short or not a record file.
bool ParseHeader(const Bytes& file, HeaderImage* header);

// How a record file's records are laid out.
struct RecordFormat {
  bool variable = false;
  std::uint32_t recordSize = 0;  // fixed-size records
  RecordLayout layout = RecordLayout::kA;
};

// The record format a file of this header most likely has, from its type,
// kind and name (vq100003.vqr holds 28-byte records); nullopt when the type
// has no updater and no size was given.
std::optional<RecordFormat> GuessFormat(const HeaderImage& header, const std::string& path);

// Loads the records of a file through the record store in the given format;
// raises ToolError with the store's code when the file cannot be read.
RecordList LoadRecords(const std::string& path, const HeaderImage& header,
                       const RecordFormat& format);

// What `info` shows of one record file.
struct RecordFileInfo {
  std::string path;
  HeaderImage header;
  std::uint32_t computedChecksum = 0;  // of the stored body (combined for a summary)
  bool checksumMatches = false;
  bool combinedChecksum = false;  // summary of a split table: over its parts
  std::uint32_t bodyBytes = 0;
  std::optional<RecordFormat> format;
  bool recordsLoaded = false;
  std::int32_t loadError = 0;  // code when the records could not be read
  RecordList records;
};

// Reads header, checksum and records of a file. ToolError 102 when the file
// cannot be read or has no record header; a body that cannot be decoded is
// reported in loadError instead.
RecordFileInfo ExamineRecordFile(const std::string& path,
                                 std::optional<RecordFormat> format = std::nullopt,
                                 bool loadRecords = true);

// The checksum a summary file of a split table must carry, as the updater
// folds it; nullopt when a part is missing or too short.
std::optional<std::uint32_t> SummaryChecksum(const std::string& summaryPath, std::uint32_t total,
                                             HeaderKind header);

// Writes a record file of fixed-size records or of a layout. `kind` decides
// main (0x10/0x12) or companion; mode is the full mode byte (bit 4:
// compressed). idMark and splitState only apply to main files.
struct RecordFileParams {
  std::uint8_t kind;
  std::uint8_t dbType;
  std::uint8_t mode;
  RecordFormat format;
  HeaderKind header = HeaderKind::kLong;
  std::uint32_t idMark = 0;
  std::uint16_t splitState = 0;
};
void WriteRecordFile(const std::string& path, const RecordFileParams& params,
                     const RecordList& records);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_RECORDS_H_
