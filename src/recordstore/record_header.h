// The record file format: headers, kinds, storage modes and where records
// lie. Every record file starts with kind, dbType, extLength and mode; the
// long header (48 bytes) and the short header (12 bytes) differ in what
// follows. A record set keeps the bytes after the first four verbatim in
// `headerRest`, so fields are read through their offsets minus 4. Nothing
// outside the record store reads a header by its offsets; record_file.h has
// the operations on files as they lie on the disk.
#ifndef VQ_RECORDSTORE_RECORD_HEADER_H_
#define VQ_RECORDSTORE_RECORD_HEADER_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "storage/coding.h"

namespace vq {

enum RecordFileKind : std::uint8_t {
  kFullMain = 0x10,
  kFullCompanion = 0x11,
  kIncrementalMain = 0x12,
  kIncrementalCompanion = 0x13,
};

enum class HeaderKind : std::uint8_t { kLong, kShort };

// The first, second and fourth header bytes a record set writes: what file
// it is, of which database, and how its body is stored.
struct TableIdentity {
  std::uint8_t kind;
  std::uint8_t type;
  std::uint8_t mode;
};

// Every record file starts with kind, dbType, extLength and mode.
inline constexpr std::size_t kKindOffset = 0;
inline constexpr std::size_t kTypeOffset = 1;
inline constexpr std::size_t kExtLengthOffset = 2;
inline constexpr std::size_t kModeOffset = 3;
inline constexpr std::size_t kIdentitySize = 4;
// The bytes that say what file this is and of which database.
inline constexpr std::size_t kKindAndTypeSize = kTypeOffset + 1;
// The identity in the first bytes of a record file, whatever follows; false
// when there are fewer than kIdentitySize. The one reader of these bytes.
inline bool ParseIdentity(const std::uint8_t* file, std::size_t size, TableIdentity* out) {
  if (size < kIdentitySize) return false;
  *out = {file[kKindOffset], file[kTypeOffset], file[kModeOffset]};
  return true;
}

inline constexpr std::uint8_t kLongExtLength = 44;
inline constexpr std::uint8_t kShortExtLength = 8;
inline constexpr std::uint32_t kLongHeaderSize = 48;
inline constexpr std::uint32_t kShortHeaderSize = 12;

inline constexpr std::uint8_t ExtLengthOf(HeaderKind h) {
  return h == HeaderKind::kLong ? kLongExtLength : kShortExtLength;
}
inline constexpr std::uint32_t HeaderSizeOf(HeaderKind h) {
  return h == HeaderKind::kLong ? kLongHeaderSize : kShortHeaderSize;
}

// Offsets within the whole header.
inline constexpr std::uint32_t kFormatFlagOffset = 24;
inline constexpr std::uint32_t kSplitStateOffset = 36;
inline constexpr std::uint32_t kIdMarkOffset = 40;
inline constexpr std::uint32_t kLongChecksumOffset = 44;
inline constexpr std::uint32_t kShortChecksumOffset = 4;

// Where the checksum word of the body lies in each header.
inline constexpr std::uint32_t ChecksumOffsetOf(HeaderKind h) {
  return h == HeaderKind::kLong ? kLongChecksumOffset : kShortChecksumOffset;
}
// The header a file declares through its extLength byte, if any.
inline constexpr std::optional<HeaderKind> HeaderKindOfExtLength(std::uint8_t extLength) {
  if (extLength == kLongExtLength) return HeaderKind::kLong;
  if (extLength == kShortExtLength) return HeaderKind::kShort;
  return std::nullopt;
}
inline constexpr bool IsRecordFileKind(std::uint8_t kind) {
  return kind >= kFullMain && kind <= kIncrementalCompanion;
}
// The one rule for a package's main file: its kind. Whether its type names a
// database is the caller's to ask.
inline constexpr bool IsPackageMainFile(std::uint8_t kind) {
  return kind == kFullMain || kind == kIncrementalMain;
}

// Values of splitState beside 0 (the records are in the file itself): the
// records are in the part files beside this summary, or this file is a part.
inline constexpr std::uint16_t kSplitSummary = 1;
inline constexpr std::uint16_t kSplitPart = 2;

// What a splitState word says; only its low byte counts. Any other nonzero
// value still marks the table as split.
enum class SplitRole { kWhole, kSummary, kPart, kOtherSplit };
inline constexpr std::uint16_t kSplitStateBits = 0xFF;
inline constexpr SplitRole SplitRoleOf(std::uint16_t splitState) {
  const std::uint16_t state = splitState & kSplitStateBits;
  if (state == 0) return SplitRole::kWhole;
  if (state == kSplitSummary) return SplitRole::kSummary;
  if (state == kSplitPart) return SplitRole::kPart;
  return SplitRole::kOtherSplit;
}
inline constexpr bool IsSplitSummary(std::uint16_t splitState) {
  return SplitRoleOf(splitState) == SplitRole::kSummary;
}
// The records are not in the file itself: an updater reads the table as split.
inline constexpr bool IsSplitTable(std::uint16_t splitState) {
  return SplitRoleOf(splitState) != SplitRole::kWhole;
}

// Reserved words the writers store as 0: one in the long header of a main
// table, one in every short header.
inline constexpr std::uint32_t kLongReservedWordOffset = 20;
inline constexpr std::uint32_t kShortReservedWordOffset = 8;

// Bits 0-3 of `mode` choose the cipher; bits 4-7 equal to 1 mark a compressed
// body (any other value there counts as stored).
inline constexpr std::uint8_t kCipherModeBits = 0x0F;
inline constexpr std::uint8_t kCompressedFlag = 0x10;

// The ciphers of bits 0-3 of `mode`. Values 5 to 15 may arrive in a file and
// are kept as they are; they encipher nothing.
enum class CipherMode : std::uint8_t {
  kNone = 0,
  kRecordKey = 1,      // each record XORed with the record key
  kRecordDes = 2,      // each record enciphered with DES, 16 bytes at a time
  kScrambleWords = 3,  // the whole body's words scrambled
  kEncodeBody = 4,     // the whole body encoded
};

inline constexpr CipherMode CipherOf(std::uint8_t mode) {
  return static_cast<CipherMode>(mode & kCipherModeBits);
}
// The cipher bits as the number a descriptor or a report names.
inline constexpr std::uint8_t CipherModeOf(std::uint8_t mode) { return mode & kCipherModeBits; }
inline constexpr bool IsCompressedMode(std::uint8_t mode) {
  return (mode & ~kCipherModeBits) == kCompressedFlag;
}
inline constexpr std::uint8_t WithoutCompression(std::uint8_t mode) {
  return mode & kCipherModeBits;
}
inline constexpr std::uint8_t WithCompression(std::uint8_t mode) {
  return static_cast<std::uint8_t>((mode & kCipherModeBits) | kCompressedFlag);
}
// Ciphers that work record by record; the others work on the whole body.
inline constexpr bool IsRecordCipher(CipherMode c) {
  return c == CipherMode::kRecordKey || c == CipherMode::kRecordDes;
}
// DES enciphers 16-byte units: a record of another size could not be read
// back from what a writer stores.
inline constexpr bool CipherFitsRecordSize(CipherMode c, std::uint32_t recordSize) {
  return c != CipherMode::kRecordDes || recordSize % 16 == 0;
}

// The sizes of a main table's records. Ids of the narrow ones compare as
// signed numbers where a package's records are placed.
inline constexpr std::uint32_t kNarrowMainRecordSize = 28;
inline constexpr std::uint32_t kWideMainRecordSize = 32;
inline constexpr std::uint32_t kMaxMainRecordSize = kWideMainRecordSize;

// Compressed bodies of fixed-size tables expand to at most this many bytes.
inline constexpr std::uint32_t kMaxCompressedLength = 0x0F000000;

// Records per part file of a split table.
inline constexpr std::uint32_t kRecordsPerPart = 100000;
// The first id of a main table whose header carries `idMark`, as an updater
// takes it: idMark rounded down to a part.
inline constexpr std::uint32_t BaseIdOfMark(std::uint32_t idMark) {
  return idMark - idMark % kRecordsPerPart;
}

// Where record `slot` of a fixed-size table starts in its file, and where it
// ends: the bodies of uncompressed record-cipher files hold the records at
// fixed places.
inline constexpr std::uint64_t RecordOffsetOf(HeaderKind h, std::uint32_t recordSize,
                                              std::uint32_t slot) {
  return HeaderSizeOf(h) + static_cast<std::uint64_t>(slot) * recordSize;
}
inline constexpr std::uint64_t RecordEndOf(HeaderKind h, std::uint32_t recordSize,
                                           std::uint32_t slot) {
  return RecordOffsetOf(h, recordSize, slot) + recordSize;
}

// The header bytes after the first four, as stored in the file.
class HeaderRest {
 public:
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  void Clear() { bytes_.fill(0); }

  std::uint32_t Get32(std::uint32_t headerOffset) const {
    return DecodeFixed32(bytes_.data() + headerOffset - 4);
  }
  void Set32(std::uint32_t headerOffset, std::uint32_t v) {
    EncodeFixed32(bytes_.data() + headerOffset - 4, v);
  }

  std::uint16_t SplitState() const { return DecodeFixed16(bytes_.data() + kSplitStateOffset - 4); }
  void SetSplitState(std::uint16_t v) { EncodeFixed16(bytes_.data() + kSplitStateOffset - 4, v); }
  std::uint32_t IdMark() const { return Get32(kIdMarkOffset); }
  void SetIdMark(std::uint32_t v) { Set32(kIdMarkOffset, v); }
  std::uint8_t FormatFlag() const { return bytes_[kFormatFlagOffset - kIdentitySize]; }

 private:
  std::array<std::uint8_t, kLongExtLength> bytes_{};
};

// The header state of a record set, of either kind: the first four bytes a
// load meets or a save writes, and the rest as stored.
struct TableHeader {
  std::uint8_t kind = 0;
  std::uint8_t dbType = 0;
  std::uint8_t extLength = kLongExtLength;
  std::uint8_t mode = 0;
  HeaderRest rest;

  void SetIdentity(TableIdentity identity) {
    kind = identity.kind;
    dbType = identity.type;
    mode = identity.mode;
  }
  // The header an extLength byte declares: short for its length, long
  // otherwise (a set's own header, or one ParseTableHeader accepted).
  HeaderKind Form() const {
    return extLength == kShortExtLength ? HeaderKind::kShort : HeaderKind::kLong;
  }
  // The checksum word of the header.
  std::uint32_t StoredChecksum() const { return rest.Get32(ChecksumOffsetOf(Form())); }
  void SetStoredChecksum(std::uint32_t v) { rest.Set32(ChecksumOffsetOf(Form()), v); }
};

// Reads the header at the start of a record file of `size` bytes: a known
// kind and extLength, and the whole header present. False otherwise.
inline bool ParseTableHeader(const std::uint8_t* file, std::size_t size, TableHeader* out) {
  TableIdentity identity{};
  if (!ParseIdentity(file, size, &identity) || !IsRecordFileKind(identity.kind)) return false;
  const std::uint8_t extLength = file[kExtLengthOffset];
  const std::optional<HeaderKind> h = HeaderKindOfExtLength(extLength);
  if (!h || size < HeaderSizeOf(*h)) return false;
  out->SetIdentity(identity);
  out->extLength = extLength;
  out->rest.Clear();
  std::copy_n(file + kIdentitySize, out->extLength, out->rest.data());
  return true;
}

// The splitState and idMark of the first kLongHeaderSize bytes of a file,
// whatever its kind.
struct SplitFields {
  std::uint16_t splitState = 0;
  std::uint32_t idMark = 0;
};
inline SplitFields ReadSplitFields(const std::uint8_t* longHeader) {
  return {DecodeFixed16(longHeader + kSplitStateOffset), DecodeFixed32(longHeader + kIdMarkOffset)};
}

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_HEADER_H_
