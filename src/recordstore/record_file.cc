/*
 * Reads and changes single fields of record files through a mapping, without loading a table. The
 * readers parse the header from the start of the view and report a file without a usable one
 * through their result. The writers make the file writable before opening it, then change the view
 * directly. The patcher keeps its mapping between calls and holds the stored checksum in step with
 * each record it replaces.
 */
#include "recordstore/record_file.h"

#include <cstring>
#include <memory>

#include "common/virus_exception.h"
#include "platform/make_writable.h"
#include "recordstore/mode_cipher.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"

namespace vq {

bool ReadTableHeader(Platform& platform, const std::string& path, TableHeader* header) {
  std::uint8_t prefix[kLongHeaderSize];
  std::size_t got = 0;
  return platform.ReadFilePrefix(path, prefix, sizeof prefix, &got) &&
         ParseTableHeader(prefix, got, header);
}

// The result is 0 both for an unusable header and for a stored checksum of 0, so a caller cannot
// tell the two apart.
std::uint32_t ReadStoredChecksum(Platform& platform, const std::string& path) {
  MappedFile file(platform);
  file.Open(path, FileAccess::kRead);
  const std::uint32_t size = file.Size();
  const std::uint8_t* view = file.MapView();
  std::uint32_t result = 0;
  TableHeader header;
  if (view != nullptr && ParseTableHeader(view, size, &header)) {
    result = header.StoredChecksum();
  }
  file.Close();
  return result;
}

std::uint64_t LoadedBodyLength(Platform& platform, const std::string& path) {
  MappedFile file(platform);
  file.Open(path, FileAccess::kRead);
  const std::uint32_t size = file.Size();
  const std::uint8_t* view = file.MapView();
  TableHeader header;
  if (view == nullptr || !ParseTableHeader(view, size, &header)) return 0;
  const std::uint32_t headerSize = HeaderSizeOf(header.Form());
  const std::uint32_t body = size - headerSize;
  // A compressed body starts with the length it expands to.
  if (!IsCompressedMode(header.mode) || body < 4) return body;
  // A compressed body of 300 bytes whose first word is 3200 gives 3200, the size it takes in
  // memory.
  return DecodeFixed32(view + headerSize);
}

BodyCheck CheckBodyChecksum(Platform& platform, const std::string& path) {
  MappedFile file(platform);
  file.Open(path, FileAccess::kRead);
  const std::uint32_t size = file.Size();
  const std::uint8_t* view = file.MapView();
  TableHeader header;
  if (view == nullptr || !ParseTableHeader(view, size, &header)) return BodyCheck::kUnknown;
  const HeaderKind form = header.Form();
  // A split table's summary carries the combined checksum of its parts, so comparing it with the
  // summary's own body would prove nothing.
  if (form == HeaderKind::kLong && IsSplitSummary(header.rest.SplitState())) {
    return BodyCheck::kUnknown;
  }
  const std::uint32_t headerSize = HeaderSizeOf(form);
  const bool matches =
      BodyChecksum(view + headerSize, size - headerSize) == header.StoredChecksum();
  return matches ? BodyCheck::kMatches : BodyCheck::kDiffers;
}

// The caller names the header form; only the file's length is checked against it, so a wrong form
// yields some other word.
bool ReadChecksumWord(Platform& platform, const std::string& path, HeaderKind header,
                      std::uint32_t* value) {
  MappedFile file(platform);
  file.Open(path, FileAccess::kRead);
  const std::uint8_t* view = file.MapView();
  if (view == nullptr || file.Size() < HeaderSizeOf(header)) return false;
  *value = DecodeFixed32(view + ChecksumOffsetOf(header));
  return true;
}

bool WriteChecksumWord(Platform& platform, const std::string& path, HeaderKind header,
                       std::uint32_t value) {
  MakeWritable(platform, path);
  MappedFile file(platform);
  file.Open(path, FileAccess::kReadWrite);
  std::uint8_t* view = file.MapView();
  if (view == nullptr || file.Size() < HeaderSizeOf(header)) return false;
  EncodeFixed32(view + ChecksumOffsetOf(header), value);
  file.Close();
  return true;
}

bool RepairChecksumWord(Platform& platform, const std::string& path, HeaderKind header) {
  const std::uint32_t headerSize = HeaderSizeOf(header);
  std::uint32_t stored = 0;
  std::uint32_t actual = 0;
  {
    // The scope ends the read mapping before WriteChecksumWord opens the same file for writing.
    MappedFile file(platform);
    file.Open(path, FileAccess::kRead);
    const std::uint8_t* view = file.MapView();
    if (view == nullptr || file.Size() < headerSize) return false;
    stored = DecodeFixed32(view + ChecksumOffsetOf(header));
    actual = BodyChecksum(view + headerSize, file.Size() - headerSize);
  }
  // A file whose checksum already matches is not written to, nor made writable.
  return stored == actual || WriteChecksumWord(platform, path, header, actual);
}

void RecordFilePatcher::Patch(const std::string& path, HeaderKind header, CipherMode cipher,
                              std::uint32_t recordSize, std::uint32_t slot,
                              const std::uint8_t* record) {
  // The open view is reused when the path is the same, so a run of patches to one file maps it
  // once.
  std::uint8_t* view = file_.IsOpen() && file_.Path() == path ? file_.View() : nullptr;
  if (view == nullptr) {
    MakeWritable(*file_.platform(), path);
    file_.Open(path, FileAccess::kReadWrite);
    view = file_.MapView();
    // The view covers the file as it was when mapped, and the records of
    // one file are patched one after the other: its size is asked once.
    viewSize_ = view != nullptr ? file_.Size() : 0;
  }
  const std::uint64_t offset = RecordOffsetOf(header, recordSize, slot);
  // The end is computed in 64 bits, so a high slot cannot wrap round and pass the check. A failed
  // mapping raises the same error.
  if (view == nullptr || viewSize_ < offset + recordSize) Raise(kReadFileError);
  // Enciphering works on a copy, which leaves the caller's record plain. recordSize must not
  // exceed kMaxPatchedRecordSize.
  std::uint8_t enciphered[kMaxPatchedRecordSize];
  std::memcpy(enciphered, record, recordSize);
  // Each record cipher starts afresh at the record's first byte.
  ApplyCipher(cipher_, Direction::kEncipher, cipher, enciphered, recordSize, recordSize);
  // The checksum is an XOR of aligned words: the old record comes out, the
  // new one goes in.
  std::uint8_t* place = view + offset;
  std::uint8_t* word = view + ChecksumOffsetOf(header);
  // This must run before the copy below, while the old bytes are still in place. With a stored
  // word of 0x0F and old words that XOR to 0x05, it leaves 0x0A; new words that XOR to 0x03 then
  // make it 0x09.
  const std::uint32_t without = XorChecksum(DecodeFixed32(word), place, recordSize);
  std::memcpy(place, enciphered, recordSize);
  EncodeFixed32(word, XorChecksum(without, place, recordSize));
}

}  // namespace vq
