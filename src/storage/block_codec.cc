#include "storage/block_codec.h"

#include <bit>
#include <cstring>
#include <new>

#include "storage/bit_stream.h"
#include "storage/coding.h"
#include "storage/match_finder.h"

namespace vq {
namespace {

constexpr std::uint32_t kMaxPackLength = 65536;    // Pack and Unpack refuse longer blocks
constexpr std::uint32_t kFullBlockLength = 65535;  // every block but the last
constexpr std::uint32_t kBlockHeaderSize = 4;      // u16 unpacked length, u16 packed length
constexpr unsigned kMaxLengthPrefix = 15;          // one bits of a length code, m < 2^16
constexpr std::uint32_t kPackFailed = 0xFFFFFFFF;

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Bits of a match position when `produced` bytes precede the match:
// ceil(log2 produced), produced >= 2.
unsigned PositionWidth(std::uint32_t produced) {
  return static_cast<unsigned>(std::bit_width(produced - 1));
}

// Number of full blocks in front of the last block of a body of `length` bytes.
std::uint32_t FullBlockCount(std::uint32_t length) {
  return length <= kFullBlockLength ? 0 : (length - 1) / kFullBlockLength;
}

std::uint64_t CompressBound64(std::uint32_t length) {
  return static_cast<std::uint64_t>(length) + 3ull * FullBlockCount(length) + 10;
}

}  // namespace

class BlockCodec final : public Codec {
 public:
  // Only a codec that packs needs the match finder's tables (under 2 MiB).
  explicit BlockCodec(bool packs) : finder(packs ? new MatchFinder : nullptr) {}
  ~BlockCodec() override = default;

  std::uint32_t Pack(const std::uint8_t* source, std::uint32_t n, std::uint8_t* output) override;
  std::uint32_t Unpack(std::uint8_t* destination, std::uint32_t n, const std::uint8_t* stream,
                       std::uint32_t streamLength) override;

 private:
  // The hot loops keep these in locals (byte stores may alias any member)
  // and store them back when a block is done.
  const std::uint8_t* blockBase = nullptr;
  std::int32_t position = 0;
  std::uint32_t streamByte = 0;
  std::uint32_t streamBit = 0;
  // The index of the pairs of the block being packed and its search.
  std::unique_ptr<MatchFinder> finder;
};

std::uint32_t BlockCodec::Pack(const std::uint8_t* source, std::uint32_t n, std::uint8_t* output) {
  streamByte = 0;
  streamBit = 0;
  if (n > kMaxPackLength) return kPackFailed;

  blockBase = source;
  MatchFinder& index = *finder;
  index.Reset(source, n);
  BitWriter bits(output);

  std::uint32_t result = 0;
  std::uint32_t i = 0;
  for (;;) {
    if (i >= n) {
      const std::uint32_t total = bits.Size();
      bits.Flush();
      result = total < n ? total : 0;
      break;
    }
    // A stream that already fills n bytes cannot pay any more.
    if (bits.ByteOffset() >= n) break;

    const MatchFinder::Match match = index.Longest(i);
    if (match.length != 0) {
      // One bit 1, the length code of m = L - 1 (k one bits, a 0 bit, the k
      // low bits of m), then the position: at most 1 + 31 + 16 bits.
      const std::uint32_t m = match.length - 1;
      const unsigned k = static_cast<unsigned>(std::bit_width(m)) - 1;
      const unsigned width = PositionWidth(i);
      const std::uint64_t prefix = (std::uint64_t{1} << (k + 1)) - 1;
      const std::uint64_t token =
          (((prefix << (k + 1)) | (m - (std::uint32_t{1} << k))) << width) | match.position;
      bits.Write(token, 2 * k + 2 + width);
      i += match.length;
    } else {
      bits.Write(source[i], 9);
      ++i;
    }
  }
  position = static_cast<std::int32_t>(i);
  streamByte = bits.ByteOffset();
  streamBit = bits.BitOffset();
  return result;
}

std::uint32_t BlockCodec::Unpack(std::uint8_t* destination, std::uint32_t n,
                                 const std::uint8_t* stream, std::uint32_t streamLength) {
  blockBase = destination;
  position = 0;
  streamByte = 0;
  streamBit = 0;
  if (n > kMaxPackLength) return 0;
  if (n < 1) return 1;

  BitReader in(stream, streamLength);
  std::uint8_t* const out = destination;
  std::uint32_t produced = 0;
  std::uint32_t result = 1;
  while (produced < n) {
    // One refill covers a whole token (at most 48 bits).
    in.Refill();
    const std::uint64_t window = in.Window();
    const unsigned available = in.Available();
    if ((window >> 63) == 0) {
      if (available < 9) {
        result = 0;
        break;
      }
      // Literals come in runs; up to six of them fit one refill.
      std::uint64_t bits = window;
      unsigned left = available;
      do {
        out[produced++] = static_cast<std::uint8_t>(bits >> 55);
        bits <<= 9;
        left -= 9;
      } while (left >= 9 && (bits >> 63) == 0 && produced < n);
      in.Consume(available - left);
      continue;
    }

    const unsigned k = static_cast<unsigned>(std::countl_one(window << 1));
    // Every match needs two produced bytes in front of it; the position
    // field is then at least one bit wide.
    if (k > kMaxLengthPrefix || produced < 2) {
      result = 0;
      break;
    }
    const unsigned width = PositionWidth(produced);
    const unsigned tokenBits = 2 + 2 * k + width;
    if (available < tokenBits) {
      result = 0;
      break;
    }
    const std::uint64_t rest = window << (k + 2);
    const std::uint32_t low = k != 0 ? static_cast<std::uint32_t>(rest >> (64 - k)) : 0;
    const std::uint32_t length = (std::uint32_t{1} << k) + low + 1;
    const std::uint32_t source = static_cast<std::uint32_t>((rest << k) >> (64 - width));
    in.Consume(tokenBits);
    if (source >= produced || length > n - produced) {
      result = 0;
      break;
    }

    // Byte j of the copy reads source + j after the bytes before it were
    // written, so a copy that overlaps its own output repeats it. Eight bytes
    // at a time give the same result when the distance is at least 8 or the
    // source ends before the output begins; the chunks may spill up to 7
    // bytes past the match, so they need that room in front of n.
    std::uint8_t* to = out + produced;
    const std::uint8_t* from = out + source;
    const std::uint32_t distance = produced - source;
    if ((distance >= 8 || length <= distance) && n - produced >= length + 7) {
      for (std::uint32_t j = 0; j < length; j += 8) Store64(to + j, Load64(from + j));
    } else {
      for (std::uint32_t j = 0; j < length; ++j) to[j] = from[j];
    }
    produced += length;
  }
  position = static_cast<std::int32_t>(produced);
  streamByte = static_cast<std::uint32_t>(in.BitsConsumed() / 8);
  streamBit = static_cast<std::uint32_t>(in.BitsConsumed() % 8);
  return result;
}

namespace {

// Null when the tables cannot be allocated.
std::unique_ptr<BlockCodec> MakeBlockCodec(bool packs) {
  try {
    return std::make_unique<BlockCodec>(packs);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<Codec> NewBlockCodec() { return MakeBlockCodec(true); }

std::uint32_t CompressBound(std::uint32_t length) {
  const std::uint64_t bound = CompressBound64(length);
  return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bound);
}

std::uint32_t CompressBlocks(const std::uint8_t* source, std::uint32_t length,
                             std::uint8_t* destination) {
  // The size of the result must fit its 32-bit return value.
  if (CompressBound64(length) > 0xFFFFFFFFu) return 0;
  std::unique_ptr<BlockCodec> codec = MakeBlockCodec(true);
  if (codec == nullptr) return 0;

  std::uint32_t out = 0;
  std::uint32_t consumed = 0;
  std::uint32_t rest = length;
  while (rest > kFullBlockLength) {
    // A full block is never stored raw: the whole body then stays uncompressed.
    const std::uint32_t packed =
        codec->Pack(source + consumed, kFullBlockLength, destination + out + kBlockHeaderSize);
    if (packed == 0) return 0;
    EncodeFixed16(destination + out, static_cast<std::uint16_t>(kFullBlockLength));
    EncodeFixed16(destination + out + 2, static_cast<std::uint16_t>(packed));
    out += kBlockHeaderSize + packed;
    consumed += kFullBlockLength;
    rest -= kFullBlockLength;
  }

  std::uint8_t* const data = destination + out + kBlockHeaderSize;
  std::uint32_t packed = codec->Pack(source + consumed, rest, data);
  if (packed == 0 && rest != 0) std::memcpy(data, source + consumed, rest);
  EncodeFixed16(destination + out, static_cast<std::uint16_t>(rest));
  EncodeFixed16(destination + out + 2, static_cast<std::uint16_t>(packed));
  return out + kBlockHeaderSize + (packed != 0 ? packed : rest);
}

int DecompressBlocks(std::uint8_t* destination, std::uint32_t destinationSize,
                     std::uint32_t sequenceLength, const std::uint8_t* source) {
  std::unique_ptr<BlockCodec> codec = MakeBlockCodec(false);
  if (codec == nullptr) return 0;

  std::uint32_t pos = 0;
  std::uint32_t out = 0;
  while (pos < sequenceLength) {
    if (sequenceLength - pos < kBlockHeaderSize) return 0;
    const std::uint32_t n = DecodeFixed16(source + pos);
    const std::uint32_t packed = DecodeFixed16(source + pos + 2);
    pos += kBlockHeaderSize;
    if (n > destinationSize - out) return 0;
    if (packed != 0) {
      if (packed > sequenceLength - pos) return 0;
      if (codec->Unpack(destination + out, n, source + pos, packed) == 0) return 0;
      pos += packed;
    } else {
      if (n > sequenceLength - pos) return 0;
      if (n != 0) std::memcpy(destination + out, source + pos, n);
      pos += n;
    }
    out += n;
  }
  return out == destinationSize ? 1 : 0;
}

}  // namespace vq
