#include "storage/block_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "storage/coding.h"

#ifndef VQ_VECTORS_DIR
#define VQ_VECTORS_DIR "tests/data/vectors"
#endif

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFull = 65535;
constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanarySize = 64;

Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out;
}

// ---- Inputs -----------------------------------------------------------------

Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Random bytes drawn from the first `symbols` values: many repeated pairs, long
// chains and ties between equally long matches.
Bytes SmallAlphabet(std::size_t size, std::uint32_t seed, unsigned symbols) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % symbols);
  return out;
}

// Runs of one byte value of random length, now and then a stray byte.
Bytes Runs(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const auto value = static_cast<std::uint8_t>("a\0\xFFzb"[rng() % 5]);
    const std::size_t length = 1 + rng() % 300;
    out.insert(out.end(), std::min(length, size - out.size()), value);
    if (out.size() < size && rng() % 4 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  return out;
}

Bytes Text(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "update", "of",     "signature",  "database", "record", "file",  "is",
      "and",    "a",      "to",     "compressed", "with",     "blocks", "when",  "header",
      "cipher", "body",   "length", "version",    "package",  "in",     "table", "for"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % std::size(kWords)];
    const unsigned r = rng() % 16;
    text += r == 0 ? ". " : r == 1 ? ",\n" : " ";
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Tables of 28-byte records with counting ids, as the record files hold them.
Bytes Records(std::size_t size) {
  Bytes out;
  for (std::uint32_t id = 0; out.size() < size; ++id) {
    std::uint8_t record[28] = {};
    EncodeFixed32(record, id);
    std::memset(record + 4, static_cast<int>(id % 7), 8);
    std::memcpy(record + 12, "SIGNATURE-", 10);
    out.insert(out.end(), record, record + 28);
  }
  out.resize(size);
  return out;
}

// A period of `period` bytes with one byte changed every `minGap` to
// `minGap + spread` bytes: every earlier copy of the period matches up to the
// next change, so the exact search meets long chains of long candidates.
Bytes PeriodWithRareChanges(std::size_t size, std::uint32_t seed, std::size_t period,
                            std::size_t minGap, std::size_t spread) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + i % period);
  for (std::size_t i = rng() % minGap; i < size; i += minGap + rng() % spread) {
    out[i] = static_cast<std::uint8_t>('A' + rng() % 20);
  }
  return out;
}

// Copies of earlier stretches, each with a few bytes changed: many candidates
// share long prefixes and then differ, so equally long matches are frequent.
Bytes MutatedCopies(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out = SmallAlphabet(64, seed, 256);
  while (out.size() < size) {
    const std::size_t length = 4 + rng() % 200;
    const std::size_t from = rng() % (out.size() - 1);
    for (std::size_t k = 0; k < length && out.size() < size; ++k) {
      const std::uint8_t b = out[from + k % (out.size() - from)];
      out.push_back(rng() % 50 == 0 ? static_cast<std::uint8_t>(rng()) : b);
    }
  }
  return out;
}

// CRC-32 (the polynomial of zip and PNG), to pin down long outputs.
std::uint32_t Crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- Calls with guarded buffers ------------------------------------------------

// CompressBlocks into a destination of CompressBound bytes followed by a
// canary; the whole area starts out non-zero so the result cannot depend on
// a zero-filled destination.
struct Compressed {
  std::uint32_t size = 0;
  Bytes sequence;
};

Compressed Compress(const Bytes& input) {
  const std::uint32_t bound = CompressBound(static_cast<std::uint32_t>(input.size()));
  Bytes destination(bound + kCanarySize, kCanary);
  Compressed result;
  result.size =
      CompressBlocks(input.data(), static_cast<std::uint32_t>(input.size()), destination.data());
  EXPECT_LE(result.size, bound);
  for (std::size_t i = bound; i < destination.size(); ++i) {
    if (destination[i] != kCanary) {
      ADD_FAILURE() << "byte " << i << " written beyond the bound " << bound;
      break;
    }
  }
  result.sequence.assign(destination.begin(), destination.begin() + result.size);
  return result;
}

// DecompressBlocks with source and destination in buffers of exactly the given
// sizes, so any access outside them trips the address sanitizer.
struct Decompressed {
  int result = 0;
  Bytes output;
};

Decompressed Decompress(const Bytes& sequence, std::size_t sequenceLength,
                        std::size_t destinationSize) {
  const Bytes source(sequence.begin(),
                     sequence.begin() + static_cast<std::ptrdiff_t>(sequenceLength));
  Decompressed d;
  d.output.assign(destinationSize, kCanary);
  d.result = DecompressBlocks(d.output.data(), static_cast<std::uint32_t>(destinationSize),
                              static_cast<std::uint32_t>(sequenceLength), source.data());
  return d;
}

Decompressed Decompress(const Bytes& sequence, std::size_t destinationSize) {
  return Decompress(sequence, sequence.size(), destinationSize);
}

struct Packed {
  std::uint32_t result;
  Bytes stream;  // the first `result` bytes of the output
};

// Pack into an output area of exactly n + 6 bytes, zero-filled.
Packed Pack(const Bytes& input) {
  auto codec = NewBlockCodec();
  Bytes output(input.size() + 6, 0);
  Packed p;
  p.result = codec->Pack(input.data(), static_cast<std::uint32_t>(input.size()), output.data());
  if (p.result != 0 && p.result != 0xFFFFFFFF) {
    p.stream.assign(output.begin(), output.begin() + p.result);
  }
  return p;
}

// Unpack from a stream buffer of exactly streamLength bytes into n bytes.
std::uint32_t Unpack(const Bytes& stream, std::size_t streamLength, std::size_t n, Bytes* out) {
  auto codec = NewBlockCodec();
  const Bytes exact(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(streamLength));
  out->assign(n, kCanary);
  return codec->Unpack(out->data(), static_cast<std::uint32_t>(n), exact.data(),
                       static_cast<std::uint32_t>(streamLength));
}

// ---- A plain transcription of the packing rules ------------------------------
// Slow and free of shortcuts; the codec's faster search must give the same
// bits for every input.

Bytes ReferencePack(const Bytes& src) {
  const std::size_t n = src.size();
  std::vector<std::uint16_t> heads(65536, 0);
  struct Node {
    std::uint32_t start, last, next;
  };
  std::vector<Node> nodes(1);
  std::uint32_t position = 0;
  std::vector<bool> bits;
  auto put = [&](std::uint32_t value, unsigned width) {
    for (unsigned b = width; b-- > 0;) bits.push_back((value >> b) & 1);
  };
  auto index = [&] {
    ++position;
    if (position < 2) return;
    const std::uint32_t q = position - 2;
    const unsigned pair = src[q] * 256 + src[q + 1];
    const std::uint32_t h = heads[pair];
    if (src[q] == src[q + 1] && h != 0 && nodes[h].last + 1 == q) {
      nodes[h].last = q;
      return;
    }
    nodes.push_back({q, q, h});
    heads[pair] = static_cast<std::uint16_t>(nodes.size() - 1);
  };
  std::size_t i = 0;
  while (i < n) {
    if (bits.size() / 8 >= n) return {};
    std::uint32_t bestLength = 0, bestPosition = 0;
    if (i + 1 < n && heads[src[i] * 256 + src[i + 1]] != 0) {
      std::uint32_t h = heads[src[i] * 256 + src[i + 1]];
      bestLength = 2;
      bestPosition = nodes[h].start;
      for (; h != 0; h = nodes[h].next) {
        const std::uint32_t s = nodes[h].start;
        const std::size_t limit = std::min<std::size_t>(i - s, n - i);
        std::uint32_t k = 2;
        if (limit > 2) {
          while (k < limit && src[i + k] == src[s + k]) ++k;
        }
        if (k > bestLength) bestLength = k, bestPosition = s;
      }
    }
    if (bestLength != 0) {
      const std::uint32_t m = bestLength - 1;
      unsigned k = 0;
      while ((m >> (k + 1)) != 0) ++k;
      unsigned width = 0;
      while ((std::size_t{1} << width) < i) ++width;
      put(1, 1);
      put((1u << k) - 1, k);
      put(0, 1);
      put(m - (1u << k), k);
      put(bestPosition, width);
      for (std::uint32_t j = 0; j < bestLength; ++j) index();
      i += bestLength;
    } else {
      put(0, 1);
      put(src[i], 8);
      index();
      ++i;
    }
  }
  const std::size_t total = (bits.size() + 7) / 8;
  if (total >= n) return {};
  Bytes out(total, 0);
  for (std::size_t b = 0; b < bits.size(); ++b) {
    if (bits[b]) out[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
  }
  return out;
}

// ---- Pack and Unpack ----------------------------------------------------------

TEST(BlockCodecPack, KnownStreams) {
  const Bytes kSixtyFiveThousandA(65536, 0x61);
  const struct {
    const char* name;
    Bytes input;
    Bytes stream;  // empty: Pack returns 0
  } kCases[] = {
      // literals a, b; match 2 at 0 with a 1-bit position; match 4 at 0 with 2 bits
      {"abababab", Hex("61 62 61 62 61 62 61 62"), Hex("30 98 A6 80")},
      // two literals, then matches 2, 4, 8, 4 into the run's start
      {"twenty a", Bytes(20, 0x61), Hex("30 98 66 9D 8D 00")},
      {"abcabc", Hex("61 62 63 61 62 63"), Hex("30 98 8C 78 00")},
      // 27 bits need 4 bytes
      {"aaa", Bytes(3, 0x61), {}},
      // a, b, match 2 at 0, three literals: 48 bits fill 6 whole bytes
      {"ends on a byte boundary", Hex("61 62 61 62 01 02 03"), Hex("30 98 A0 04 04 03")},
      // one more literal: 57 bits need 8 bytes, which is not shorter than n
      {"as long as the input", Hex("61 62 61 62 01 02 03 04"), {}},
      {"one byte", Bytes(1, 0x78), {}},
      {"nothing", {}, {}},
      // the longest block Pack takes; positions reach 16 bits, lengths 15 one bits
      {"65536 a", kSixtyFiveThousandA,
       Hex("30 98 66 9D 8F 70 FB C1 FB E0 7F 7E 03 FD FC 03 FE FF 00 7F EF F8 01 FF DF F8 00 "
           "FF F7 FF 00 0F FF BF FC 00 1F FF BF FE 00 07 FF F7 FF E0 00 00")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Packed p = Pack(c.input);
    EXPECT_EQ(p.result, c.stream.size());
    EXPECT_EQ(ToHex(p.stream), ToHex(c.stream));
    if (c.stream.empty()) continue;
    Bytes out;
    ASSERT_EQ(Unpack(c.stream, c.stream.size(), c.input.size(), &out), 1u);
    EXPECT_TRUE(out == c.input);
  }
}

TEST(BlockCodecPack, LengthLimits) {
  auto codec = NewBlockCodec();
  Bytes big(65537, 0x61);
  Bytes output(big.size() + 6, 0);
  EXPECT_EQ(codec->Pack(big.data(), 65537, output.data()), 0xFFFFFFFFu);
  EXPECT_EQ(codec->Unpack(output.data(), 65537, big.data(), 4), 0u);
  // No bytes to produce: done without looking at the stream.
  EXPECT_EQ(codec->Unpack(output.data(), 0, nullptr, 0), 1u);
}

// The codec's search shortcuts (skipping candidates too close to win, word
// compares, stopping at the longest possible match) against the plain rules,
// on inputs rich in ties, runs and long chains. Pack's output area is exactly
// n + 6 bytes, which also holds when it gives up late.
TEST(BlockCodecPack, MatchesPlainRules) {
  struct Case {
    std::string name;
    Bytes input;
  };
  std::vector<Case> cases;
  for (unsigned symbols : {1u, 2u, 3u, 4u, 16u}) {
    for (std::size_t size : {2u, 5u, 17u, 300u, 4000u}) {
      cases.push_back(
          {"alphabet " + std::to_string(symbols) + " size " + std::to_string(size),
           SmallAlphabet(size, symbols * 1000 + static_cast<std::uint32_t>(size), symbols)});
    }
  }
  cases.push_back({"alphabet 3, full block", SmallAlphabet(kFull, 7, 3)});
  cases.push_back({"runs", Runs(20000, 3)});
  cases.push_back({"text", Text(30000, 4)});
  cases.push_back({"records", Records(kFull)});
  cases.push_back({"random", Random(3000, 5)});
  cases.push_back({"random with repeats", Concat({Random(500, 6), Random(500, 6), Random(37, 6)})});

  auto codec = NewBlockCodec();  // one codec for all: nothing may leak between blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = ReferencePack(c.input);
    Bytes output(c.input.size() + 6, 0);
    const std::uint32_t p =
        codec->Pack(c.input.data(), static_cast<std::uint32_t>(c.input.size()), output.data());
    ASSERT_EQ(p, expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
    if (p == 0) continue;
    Bytes out(c.input.size());
    ASSERT_EQ(codec->Unpack(out.data(), static_cast<std::uint32_t>(out.size()), expected.data(), p),
              1u);
    EXPECT_TRUE(out == c.input);
  }
}

// Streams Pack never writes but that stay inside the block: a match that
// overlaps the bytes it produces (the copy is defined byte by byte, so it
// repeats the bytes just written), and bits left over after the n-th byte.
TEST(BlockCodecUnpack, DecodesStreamsPackNeverWrites) {
  const struct {
    const char* name;
    Bytes stream;
    Bytes expected;
  } kCases[] = {
      // a, b, then match 5 at position 1 (1-bit position)
      {"distance 1", Hex("30 98 B8 80"), Hex("61 62 62 62 62 62 62")},
      {"distance 1, then eight literals", Hex("30 98 B8 BB 9D CE E7 73 B9 DC EE 77 00"),
       Concat({Hex("61 62 62 62 62 62 62"), Bytes(8, 0xEE)})},
      // ending in literals, then bits that would be more literals if read on
      {"trailing bytes", Hex("30 98 A0 04 04 03 00 00 00"), Hex("61 62 61 62 01 02 03")},
      // literals 0 to 9, match 17 at 0 (4-bit position), eight literals EE:
      // room behind the match for copies of eight bytes at a time
      {"distance 10", Hex("00 00 40 40 30 20 14 0C 07 04 02 7E 00 77 3B 9D CE E7 73 B9 DC EE"),
       Concat(
           {Hex("00 01 02 03 04 05 06 07 08 09 00 01 02 03 04 05 06 07 08 09 00 01 02 03 04 05 06"),
            Bytes(8, 0xEE)})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_EQ(Unpack(c.stream, c.stream.size(), c.expected.size(), &out), 1u);
    EXPECT_EQ(ToHex(out), ToHex(c.expected));
  }
}

// Streams that break a limit of the format: each is refused, and the stream
// buffer is exactly streamLength bytes long.
TEST(BlockCodecUnpack, RefusesCorruptStreams) {
  const struct {
    const char* name;
    Bytes stream;
    std::uint32_t n;
  } kCases[] = {
      {"match first", Hex("80 00"), 4},
      {"match after one byte", Hex("30 C0 00"), 4},
      // a, b, then 1 and 16 one bits: no length has that many
      {"16 one bits", Hex("30 98 BF FF E0 00 00 00"), 8},
      // a, b, c, then match 2 at position 3 (2-bit field): not yet produced
      {"position at current", Hex("30 98 8C 76"), 6},
      // a, b, match 4 at 0 into a block of 5
      {"past the block", Hex("30 98 B4"), 5},
      // a, b, c needs 27 bits; the stream ends after 24
      {"stream ends in a literal", Hex("30 98 8C"), 3},
      // a, b, c, d, then a match of 5 whose low length bits and position are cut off
      {"stream ends in a match", Hex("30 98 8C 66 4E"), 9},
      // a, b, then a match bit and five one bits
      {"stream ends in a length code", Hex("30 98 BF"), 40},
      {"empty stream", {}, 1},
      // 9 bits of a literal are there, the n-th byte is not
      {"too short for n", Hex("30 80"), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Unpack(c.stream, c.stream.size(), c.n, &out), 0u);
  }
}

// A block stream cut anywhere before its end is refused; the full stream may
// end in the middle of its last byte.
TEST(BlockCodecUnpack, RefusesEveryTruncation) {
  for (const Bytes& input : {Text(400, 11), Runs(3000, 12), Records(900),
                             Bytes{0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}}) {
    const Packed p = Pack(input);
    ASSERT_NE(p.result, 0u);
    Bytes out;
    for (std::size_t length = 0; length < p.stream.size(); ++length) {
      ASSERT_EQ(Unpack(p.stream, length, input.size(), &out), 0u) << "length " << length;
    }
    ASSERT_EQ(Unpack(p.stream, p.stream.size(), input.size(), &out), 1u);
    EXPECT_TRUE(out == input);
  }
}

// ---- Block sequences ----------------------------------------------------------

// Inputs that make the exact search work hard (long pair chains, long equally
// good candidates, matches capped by their distance, block boundaries). Their
// outputs were taken with the plain chain walk; the faster search must keep
// every bit of them.
TEST(BlockCodecSequence, SearchHeavyOutputsAreUnchanged) {
  const struct {
    const char* name;
    Bytes input;
    std::uint32_t size;
    std::uint32_t crc;
  } kCases[] = {
      {"two letters", SmallAlphabet(kFull + 5000, 101, 2), 14413, 0x7A6CC911u},
      {"three letters", SmallAlphabet(40000, 102, 3), 12429, 0x698B0B07u},
      {"period 2, rare changes", PeriodWithRareChanges(2 * kFull + 300, 103, 2, 8000, 16000), 163,
       0x8959C1BEu},
      {"period 3, frequent changes", PeriodWithRareChanges(70000, 104, 3, 50, 400), 1207,
       0xA67B17FAu},
      {"period 7, rare changes", PeriodWithRareChanges(30000, 105, 7, 3000, 5000), 80, 0x538B9C76u},
      {"text", Text(2 * kFull + 1234, 106), 31740, 0xE58DB086u},
      {"runs", Runs(kFull + 1, 107), 1644, 0x4502EB4Cu},
      {"records", Records(3 * kFull), 30422, 0xB1246BA1u},
      {"mutated copies", MutatedCopies(kFull + 20000, 108), 12909, 0x4DCBC025u},
  };
  ASSERT_EQ(Crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Compressed compressed = Compress(c.input);
    EXPECT_EQ(compressed.size, c.size);
    EXPECT_EQ(Crc32(compressed.sequence), c.crc);
    const Decompressed d = Decompress(compressed.sequence, c.input.size());
    ASSERT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == c.input);
  }
}

TEST(BlockCodecSequence, KnownSequences) {
  const Bytes random1000 = Random(1000, 21);
  const Bytes random65535 = Random(kFull, 22);
  const struct {
    const char* name;
    Bytes input;
    Bytes sequence;
  } kCases[] = {
      {"abababab", Hex("61 62 61 62 61 62 61 62"), Hex("08 00 04 00 30 98 A6 80")},
      {"one byte, raw", Hex("78"), Hex("01 00 00 00 78")},
      {"nothing", {}, Hex("00 00 00 00")},
      {"three bytes, raw", Hex("61 61 61"), Hex("03 00 00 00 61 61 61")},
      // a packed full block, then a raw last block of one byte
      {"65536 a", Bytes(65536, 0x61),
       Hex("FF FF 30 00 30 98 66 9D 8F 70 FB C1 FB E0 7F 7E 03 FD FC 03 FE FF 00 7F EF F8 01 "
           "FF DF F8 00 FF F7 FF 00 0F FF BF FC 00 1F FF BF FE 00 07 FF F7 FF C0 00 00 "
           "01 00 00 00 61")},
      {"random 1000, raw", random1000, Concat({Hex("E8 03 00 00"), random1000})},
      // 65535 bytes are one last block, which may be stored raw
      {"random 65535, raw", random65535, Concat({Hex("FF FF 00 00"), random65535})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Compressed compressed = Compress(c.input);
    ASSERT_EQ(compressed.size, c.sequence.size());
    EXPECT_TRUE(compressed.sequence == c.sequence) << ToHex(compressed.sequence);
    const Decompressed d = Decompress(c.sequence, c.input.size());
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == c.input);
  }
}

TEST(BlockCodecSequence, FullBlockThatDoesNotShrinkFails) {
  for (std::size_t size : {std::size_t{65536}, std::size_t{200000}}) {
    EXPECT_EQ(Compress(Random(size, 31)).size, 0u) << size;
  }
  // Compressible full blocks followed by an incompressible one: still refused.
  EXPECT_EQ(Compress(Concat({Bytes(kFull, 0), Random(kFull + 10, 32)})).size, 0u);
}

TEST(BlockCodecSequence, DecompressEdgeCases) {
  // No blocks at all: nothing to write.
  Decompressed d = Decompress({}, 0);
  EXPECT_EQ(d.result, 1);

  // A raw full block (which CompressBlocks never writes) and a packed last block.
  const Bytes raw = Random(kFull, 41);
  const Bytes sequence = Concat({Hex("FF FF 00 00"), raw, Hex("08 00 04 00 30 98 A6 80")});
  d = Decompress(sequence, kFull + 8);
  ASSERT_EQ(d.result, 1);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), d.output.begin()));
  EXPECT_EQ(ToHex(Bytes(d.output.begin() + kFull, d.output.end())), "61 62 61 62 61 62 61 62 ");
}

// Record files compressed by another implementation: 300 records of 28 bytes,
// no cipher; the body is the u32 length and the block sequence.
TEST(BlockCodecSequence, MatchesStoredRecordFile) {
  const std::string path = std::string(VQ_VECTORS_DIR) + "/t44_compressed.vqi";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 1287u);
  const Bytes records = Records(300 * 28);
  ASSERT_EQ(DecodeFixed32(bytes.data() + 48), records.size());
  const Bytes sequence(bytes.begin() + 52, bytes.end());

  const Compressed compressed = Compress(records);
  EXPECT_TRUE(compressed.sequence == sequence);
  const Decompressed d = Decompress(sequence, records.size());
  EXPECT_EQ(d.result, 1);
  EXPECT_TRUE(d.output == records);
}

TEST(BlockCodecSequence, RoundTripsAcrossBlockBoundaries) {
  const std::size_t kSizes[] = {
      0, 1, 2, 3, 100, kFull - 1, kFull, kFull + 1, 2 * kFull, 2 * kFull + 1, 3 * kFull + 7};
  for (std::size_t size : kSizes) {
    const struct {
      const char* name;
      Bytes input;
    } kInputs[] = {
        {"random", Random(size, static_cast<std::uint32_t>(size))},
        {"runs", Runs(size, 2)},
        {"text", Text(size, 3)},
        {"records", Records(size)},
        {"zeros", Bytes(size, 0)},
    };
    for (const auto& in : kInputs) {
      SCOPED_TRACE(std::string(in.name) + " " + std::to_string(size));
      const Compressed c = Compress(in.input);
      if (c.size == 0) {
        // Only an incompressible full block may refuse.
        EXPECT_TRUE(std::string(in.name) == "random" && size > kFull);
        continue;
      }
      // Every block but the last is full; the last holds the remainder.
      std::size_t pos = 0, blocks = 0, total = 0;
      while (pos < c.size) {
        ASSERT_LE(pos + 4, c.size);
        const std::uint32_t n = DecodeFixed16(c.sequence.data() + pos);
        const std::uint32_t p = DecodeFixed16(c.sequence.data() + pos + 2);
        pos += 4 + (p != 0 ? p : n);
        total += n;
        ++blocks;
        if (pos < c.size) {
          EXPECT_EQ(n, kFull);
          EXPECT_NE(p, 0u);
        }
      }
      EXPECT_EQ(pos, c.size);
      EXPECT_EQ(total, size);
      EXPECT_EQ(blocks, size <= kFull ? 1 : (size - 1) / kFull + 1);

      const Decompressed d = Decompress(c.sequence, size);
      ASSERT_EQ(d.result, 1);
      EXPECT_TRUE(d.output == in.input);
    }
  }
}

TEST(BlockCodecSequence, Bound) {
  const struct {
    std::uint32_t length;
    std::uint32_t bound;
  } kCases[] = {
      {0, 10},
      {1, 11},
      {kFull, kFull + 10},              // one last block
      {kFull + 1, kFull + 1 + 3 + 10},  // one full block
      {2 * kFull, 2 * kFull + 3 + 10},  // a full block and a full-length last block
      {2 * kFull + 1, 2 * kFull + 1 + 6 + 10},
      {0xFFFFFFFF, 0xFFFFFFFF},  // does not fit: saturated
  };
  for (const auto& c : kCases) EXPECT_EQ(CompressBound(c.length), c.bound) << c.length;
  // A body whose sequence could not be counted in 32 bits is refused untouched.
  EXPECT_EQ(CompressBlocks(nullptr, 0xFFFFFFFF, nullptr), 0u);
}

// Broken sequences: each is refused, reading and writing only inside buffers
// of exactly the stated sizes.
TEST(BlockCodecSequence, RefusesCorruptSequences) {
  const Bytes small = Text(500, 51);
  const Compressed smallPacked = Compress(small);
  ASSERT_GT(smallPacked.size, 4u);
  ASSERT_NE(DecodeFixed16(smallPacked.sequence.data() + 2), 0);
  const Bytes two = Records(kFull + 900);
  const Compressed twoPacked = Compress(two);
  ASSERT_GT(twoPacked.size, 0u);
  const std::size_t secondHeader = 4 + DecodeFixed16(twoPacked.sequence.data() + 2);

  auto with = [](Bytes bytes, std::size_t at, std::uint16_t value) {
    EncodeFixed16(bytes.data() + at, value);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes sequence;
    std::size_t destinationSize;
  } kCases[] = {
      {"header cut short", Hex("08 00 04"), 8},
      {"header after a block cut short", Concat({smallPacked.sequence, Hex("00 00")}),
       small.size()},
      {"blocks add up to less", smallPacked.sequence, small.size() + 1},
      {"blocks add up to more", smallPacked.sequence, small.size() - 1},
      {"no blocks, but bytes expected", {}, 1},
      {"n one too small",
       with(smallPacked.sequence, 0, static_cast<std::uint16_t>(small.size() - 1)), small.size()},
      {"n one too large",
       with(smallPacked.sequence, 0, static_cast<std::uint16_t>(small.size() + 1)), small.size()},
      {"packed length past the sequence",
       with(smallPacked.sequence, 2, static_cast<std::uint16_t>(smallPacked.size - 3)),
       small.size()},
      {"packed length too short",
       with(smallPacked.sequence, 2, static_cast<std::uint16_t>(smallPacked.size - 5)),
       small.size()},
      {"raw block past the sequence", Concat({Hex("09 00 00 00"), Bytes(8, 1)}), 9},
      {"raw block past the destination", Concat({Hex("09 00 00 00"), Bytes(9, 1)}), 8},
      // a, b, c, then a match of 2 from position 3, the byte it is about to
      // write; the stream has exactly the bits and the block the room for it
      {"match from the current position", Hex("05 00 04 00 30 98 8C 76"), 5},
      {"second block's n too large", with(twoPacked.sequence, secondHeader, 901), two.size()},
      {"second block's n too small", with(twoPacked.sequence, secondHeader, 899), two.size()},
      {"first block shorter than full", with(twoPacked.sequence, 0, 65534), two.size()},
      {"trailing byte", Concat({twoPacked.sequence, Hex("00")}), two.size()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decompress(c.sequence, c.destinationSize).result, 0);
  }

  // Cut anywhere, a sequence is refused: the small one at every length, the
  // two-block one around its headers and its end.
  for (std::size_t length = 0; length < smallPacked.size; ++length) {
    ASSERT_EQ(Decompress(smallPacked.sequence, length, small.size()).result, 0)
        << "length " << length;
  }
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k < 8; ++k) {
    cuts.push_back(k);
    cuts.push_back(secondHeader - 4 + k);
    cuts.push_back(twoPacked.size - 1 - k);
  }
  for (std::size_t length : cuts) {
    ASSERT_EQ(Decompress(twoPacked.sequence, length, two.size()).result, 0) << "length " << length;
  }
}

// Any single flipped bit, in a header or a stream, stays inside the buffers;
// a flip the format cannot notice still yields exactly the expected size.
TEST(BlockCodecSequence, FlippedBitsStayInBounds) {
  for (const Bytes& input : {Text(300, 61), Runs(600, 62), Records(400)}) {
    const Compressed c = Compress(input);
    ASSERT_GT(c.size, 0u);
    int refused = 0;
    for (std::size_t bit = 0; bit < c.size * 8; ++bit) {
      Bytes corrupt = c.sequence;
      corrupt[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      const Decompressed d = Decompress(corrupt, input.size());
      if (d.result == 0) ++refused;
    }
    // Every header flip changes a length, so at least those are refused.
    EXPECT_GE(refused, 32);
  }
}

}  // namespace
}  // namespace vq
