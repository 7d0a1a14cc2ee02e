/*
 * Pins down the XOR checksum and the body checksum built on it. Fixed vectors settle byte order
 * and tail handling, a sweep over lengths and offsets compares with a word-by-word recomputation,
 * and the body tests tie BodyChecksum to the configured seed and to updates in place.
 */
#include "storage/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "storage/coding.h"
#include "vq_build_settings.h"

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sequence(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  // The cast wraps past 255, so Sequence(200, 0x3B) ends in 0x02.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::uint32_t Xor(std::uint32_t seed, const Bytes& bytes) {
  return XorChecksum(seed, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

TEST(XorChecksumTest, Vectors) {
  // Tail bytes fill the low end of a last word: 01 02 03 04 05 gives 0x04030201 ^ 0x00000005 =
  // 0x04030204. Equal words cancel, so the last case returns its seed.
  struct {
    std::uint32_t seed;
    Bytes data;
    std::uint32_t expected;
  } const cases[] = {
      {0x12345678, {}, 0x12345678},
      {0, {0x01, 0x02, 0x03}, 0x00030201},
      {0, {0x01, 0x02, 0x03, 0x04, 0x05}, 0x04030204},
      {0, {0x01, 0x02, 0x03, 0x04}, 0x04030201},  // little-endian words
      {0xFFFFFFFF, {0xFF}, 0xFFFFFF00},
      {0xA5A5A5A5, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}, 0xA5A5A5A5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Xor(c.seed, c.data), c.expected) << "length " << c.data.size();
  }
}

// Long, unaligned inputs against the two defining properties: the tail is a
// zero-padded word, and a prefix of whole words can be summed separately.
TEST(XorChecksumTest, AnyLengthAndAlignmentFollowsTheWordRule) {
  const Bytes pool = Sequence(200, 0x3B);
  // Four neighbouring offsets meet every alignment to a four-byte word.
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t length = 0; length + offset <= 150; ++length) {
      const std::uint8_t* p = pool.data() + offset;
      const std::uint32_t whole = XorChecksum(0x37146EB6, p, static_cast<std::uint32_t>(length));
      Bytes padded(p, p + length);
      padded.resize((length + 3) / 4 * 4, 0);
      std::uint32_t expected = 0x37146EB6;
      for (std::size_t i = 0; i < padded.size(); i += 4) expected ^= DecodeFixed32(&padded[i]);
      ASSERT_EQ(whole, expected) << "offset " << offset << " length " << length;

      // Always a multiple of 4, such as 72 for length 150, so the head has no padded tail and its
      // result can seed the rest.
      const std::uint32_t split = length / 8 * 4;
      const std::uint32_t head = XorChecksum(0x37146EB6, p, split);
      ASSERT_EQ(XorChecksum(head, p + split, static_cast<std::uint32_t>(length) - split), whole);
    }
  }
}

TEST(BodyChecksumTest, IsXorChecksumWithTheBuildSeed) {
  const Bytes body = Sequence(40);
  EXPECT_EQ(BodyChecksum(nullptr, 0), settings::kChecksumSeed);
  EXPECT_EQ(BodyChecksum(body.data(), 40), Xor(settings::kChecksumSeed, body));
}

TEST(BodyChecksumTest, VectorsOfTheDefaultSeed) {
  if (settings::kChecksumSeed != 0x37146EB6u) GTEST_SKIP() << "built with another ChecksumSeed";
  const Bytes body = Sequence(40);
  EXPECT_EQ(BodyChecksum(nullptr, 0), 0x37146EB6u);
  // The ten words of bytes 0 to 39 XOR to 0x04040404, and 0x37146EB6 ^ 0x04040404 = 0x33106AB2.
  EXPECT_EQ(BodyChecksum(body.data(), 40), 0x33106AB2u);
}

TEST(BodyChecksumTest, RecordReplacedInPlaceUpdatesTheStoredValue) {
  Bytes body = Sequence(256, 0x90);
  const std::uint32_t stored = BodyChecksum(body.data(), 256);
  const Bytes oldRecord(body.begin() + 64, body.begin() + 96);
  const Bytes newRecord = Sequence(32, 0x17);
  std::copy(newRecord.begin(), newRecord.end(), body.begin() + 64);

  // XORing the old record in again cancels it. This relies on offset 64 and size 32 being
  // multiples of 4, which lines the record's words up with the body's.
  const std::uint32_t updated = Xor(Xor(stored, oldRecord), newRecord);
  EXPECT_EQ(updated, BodyChecksum(body.data(), 256));
  // The old record's words XOR to 0 and the new one's to 0x20; two records with equal XOR would
  // leave the checksum unchanged.
  EXPECT_NE(updated, stored);
}

}  // namespace
}  // namespace vq
