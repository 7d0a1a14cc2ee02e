// Bit streams read and written most significant bit first: bit 0 of a stream
// is the bit 0x80 of its first byte. The block codec keeps its tokens in them.
#ifndef VQ_STORAGE_BIT_STREAM_H_
#define VQ_STORAGE_BIT_STREAM_H_

#include <cstdint>

namespace vq {

// Appends fields to a byte buffer. Whole bytes are stored as soon as they are
// complete; the partial last byte is stored by Flush, its unused low bits 0.
// The writer never touches a byte past the last one a field reaches.
class BitWriter {
 public:
  static constexpr unsigned kMaxFieldWidth = 56;

  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // Appends the `width` low bits of `value`, most significant first.
  // width <= kMaxFieldWidth; the bits of value above `width` must be 0.
  void Write(std::uint64_t value, unsigned width) {
    pendingBits_ = (pendingBits_ << width) | value;
    pendingCount_ += width;
    while (pendingCount_ >= 8) {
      pendingCount_ -= 8;
      out_[byteOffset_++] = static_cast<std::uint8_t>(pendingBits_ >> pendingCount_);
    }
  }

  // Stores the partial last byte, if any. Position and later writes are
  // unaffected, so Flush may be called at any time.
  void Flush() {
    if (pendingCount_ != 0) {
      out_[byteOffset_] = static_cast<std::uint8_t>(pendingBits_ << (8 - pendingCount_));
    }
  }

  // The current position: the byte the next bit goes into and the bit within
  // it, 0 being the most significant.
  std::uint32_t ByteOffset() const { return byteOffset_; }
  unsigned BitOffset() const { return pendingCount_; }
  // Bytes the stream occupies so far, counting a partial last byte.
  std::uint32_t Size() const { return byteOffset_ + (pendingCount_ != 0 ? 1 : 0); }

 private:
  std::uint8_t* out_;
  std::uint32_t byteOffset_ = 0;
  // The low pendingCount_ (< 8) bits of pendingBits_ are written but not yet
  // stored; higher bits are stale.
  std::uint64_t pendingBits_ = 0;
  unsigned pendingCount_ = 0;
};

// Reads fields from a stream of `length` bytes and never looks at a byte at
// or past `length`. The next bits wait left-aligned in a 64-bit window so a
// caller can decode a whole token from one Refill: peek at Window(), check
// Available(), Consume() what it used.
class BitReader {
 public:
  // Refill guarantees this many bits while the stream lasts.
  static constexpr unsigned kRefillBits = 56;

  BitReader(const std::uint8_t* data, std::uint32_t length) : data_(data), length_(length) {}

  // Loads bytes until at least kRefillBits bits are available or the stream
  // is exhausted.
  void Refill() {
    if (count_ >= kRefillBits) return;
    if (length_ - offset_ >= 8) {
      // Eight bytes at once: the whole bytes that fit are taken; the window
      // bits below count_ then hold a prefix of the byte at offset_, which
      // the next load ORs in again unchanged.
      const unsigned bytes = (63 - count_) >> 3;
      window_ |= LoadBig64(data_ + offset_) >> count_;
      offset_ += bytes;
      count_ += 8 * bytes;
      return;
    }
    while (count_ <= 56 && offset_ < length_) {
      window_ |= static_cast<std::uint64_t>(data_[offset_++]) << (56 - count_);
      count_ += 8;
    }
  }

  // The next bits, most significant first. The first Available() of them are
  // valid; the rest are either the stream's following bits or, once the
  // stream is exhausted, 0.
  std::uint64_t Window() const { return window_; }
  unsigned Available() const { return count_; }

  // Drops `bits` (<= Available()) bits from the window.
  void Consume(unsigned bits) {
    window_ = bits < 64 ? window_ << bits : 0;
    count_ -= bits;
  }

  // Bits read so far.
  std::uint64_t BitsConsumed() const { return std::uint64_t{offset_} * 8 - count_; }

  // Reads a field of `width` (1 to 32) bits into *value. Returns false, and
  // leaves the position alone, when the stream has fewer bits left.
  bool Read(unsigned width, std::uint32_t* value) {
    Refill();
    if (width > count_) return false;
    *value = static_cast<std::uint32_t>(window_ >> (64 - width));
    Consume(width);
    return true;
  }

 private:
  static std::uint64_t LoadBig64(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(p[0]) << 56) | (static_cast<std::uint64_t>(p[1]) << 48) |
           (static_cast<std::uint64_t>(p[2]) << 40) | (static_cast<std::uint64_t>(p[3]) << 32) |
           (static_cast<std::uint64_t>(p[4]) << 24) | (static_cast<std::uint64_t>(p[5]) << 16) |
           (static_cast<std::uint64_t>(p[6]) << 8) | static_cast<std::uint64_t>(p[7]);
  }

  const std::uint8_t* data_;
  std::uint32_t length_;
  std::uint32_t offset_ = 0;
  std::uint64_t window_ = 0;
  unsigned count_ = 0;
};

}  // namespace vq

#endif  // VQ_STORAGE_BIT_STREAM_H_
