// Work on record files as they lie on the disk, below whole-table loads and
// saves: the stored checksum word, and one record of a fixed-size table
// replaced in place.
#ifndef VQ_RECORDSTORE_RECORD_FILE_H_
#define VQ_RECORDSTORE_RECORD_FILE_H_

#include <cstdint>
#include <string>

#include "recordstore/record_header.h"
#include "storage/mapped_file.h"
#include "recordstore/update_env.h"

namespace vq {

// The header of a record file, of the form its extLength byte declares;
// false when the file cannot be read or is not a record file.
bool ReadTableHeader(Platform& platform, const std::string& path, TableHeader* header);

// The checksum word of a record file, found through the header its extLength
// byte declares; 0 when the file cannot be read or is not a record file.
std::uint32_t ReadStoredChecksum(Platform& platform, const std::string& path);

// Whether the body of a record file carries the checksum word of its own
// header. kUnknown when the file cannot be read, is not a record file, or
// is the summary of a split table (whose word folds its parts').
enum class BodyCheck { kMatches, kDiffers, kUnknown };
BodyCheck CheckBodyChecksum(Platform& platform, const std::string& path);

// The bytes of records a record file holds once loaded: its body's length,
// or for a compressed body the length its first word says it expands to.
// 0 when the file cannot be read or is not a record file.
std::uint64_t LoadedBodyLength(Platform& platform, const std::string& path);

// The checksum word of a file whose header is known. False when the file
// cannot be mapped or is shorter than the header.
bool ReadChecksumWord(Platform& platform, const std::string& path, HeaderKind header,
                      std::uint32_t* value);
// Stores `value` as the checksum word in place. False when the file cannot be
// mapped for writing or is shorter than the header.
bool WriteChecksumWord(Platform& platform, const std::string& path, HeaderKind header,
                       std::uint32_t value);
// Recomputes the checksum of the body as stored and rewrites the word when it
// differs. False when the file cannot be read or rewritten.
bool RepairChecksumWord(Platform& platform, const std::string& path, HeaderKind header);

// The largest record PatchRecord takes.
inline constexpr std::uint32_t kMaxPatchedRecordSize = 64;

// The whole-body ciphers leave no record at a place of its own; DES needs
// whole 16-byte units to be read back; and the checksum word can take a
// record out and put one in only when records start on word boundaries.
inline constexpr bool CanPatchInPlace(CipherMode cipher, std::uint32_t recordSize) {
  return cipher != CipherMode::kScrambleWords && cipher != CipherMode::kEncodeBody &&
         CipherFitsRecordSize(cipher, recordSize) && recordSize % 4 == 0 &&
         recordSize <= kMaxPatchedRecordSize;
}

// Replaces records of uncompressed fixed-size record files in place. The
// file stays mapped while consecutive records go to it: unmapping flushes the
// view to the disk, once per file rather than once per record. The bytes
// written are the same either way.
class RecordFilePatcher {
 public:
  explicit RecordFilePatcher(const UpdateEnv& env) : cipher_(env.cipher), file_(env.platform) {}
  RecordFilePatcher(const RecordFilePatcher&) = delete;
  RecordFilePatcher& operator=(const RecordFilePatcher&) = delete;

  // REQUIRES: CanPatchInPlace(cipher, recordSize); the file's body is stored,
  // not compressed.
  // Writes `record`, enciphered for `cipher`, as record `slot` of the file at
  // `path`, and updates the checksum word by taking the old record out and
  // putting the new one in, without reading the rest of the body. Raises
  // kReadFileError when the file cannot be mapped for writing or the slot
  // lies past its end.
  void Patch(const std::string& path, HeaderKind header, CipherMode cipher,
             std::uint32_t recordSize, std::uint32_t slot, const std::uint8_t* record);
  // Unmaps the file patched last.
  void Close() { file_.Close(); }

 private:
  const RecordCipher& cipher_;
  MappedFile file_;
  std::uint64_t viewSize_ = 0;  // of the file patched last, when it was mapped
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_FILE_H_
