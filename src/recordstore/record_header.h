// Record file headers. Every record file starts with kind, dbType, extLength
// and mode; the long header (48 bytes) and the short header (12 bytes) differ
// in what follows. A record set keeps the bytes after the first four verbatim
// in `headerRest`, so fields are read through their offsets minus 4.
#ifndef VQ_RECORDSTORE_RECORD_HEADER_H_
#define VQ_RECORDSTORE_RECORD_HEADER_H_

#include <array>
#include <cstdint>

#include "storage/coding.h"

namespace vq {

enum RecordFileKind : std::uint8_t {
  kFullMain = 0x10,
  kFullCompanion = 0x11,
  kIncrementalMain = 0x12,
  kIncrementalCompanion = 0x13,
};

enum class HeaderKind : std::uint8_t { kLong, kShort };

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

// Bits 0-3 of `mode`: cipher; bits 4-7 equal to 1: compressed body.
inline constexpr std::uint8_t CipherModeOf(std::uint8_t mode) { return mode & 0x0F; }
inline constexpr bool IsCompressedMode(std::uint8_t mode) { return (mode >> 4) == 1; }

// Compressed bodies of fixed-size tables expand to at most this many bytes.
inline constexpr std::uint32_t kMaxCompressedLength = 0x0F000000;

// Records per part file of a split table.
inline constexpr std::uint32_t kRecordsPerPart = 100000;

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

  std::uint16_t SplitState() const {
    return DecodeFixed16(bytes_.data() + kSplitStateOffset - 4);
  }
  void SetSplitState(std::uint16_t v) { EncodeFixed16(bytes_.data() + kSplitStateOffset - 4, v); }
  std::uint32_t IdMark() const { return Get32(kIdMarkOffset); }
  void SetIdMark(std::uint32_t v) { Set32(kIdMarkOffset, v); }
  std::uint8_t FormatFlag() const { return bytes_[kFormatFlagOffset - 4]; }

 private:
  std::array<std::uint8_t, kLongExtLength> bytes_{};
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_HEADER_H_
