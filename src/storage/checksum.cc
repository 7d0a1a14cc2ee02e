#include "storage/checksum.h"

#include "storage/coding.h"
#include "vq_build_settings.h"

namespace vq {

std::uint32_t XorChecksum(std::uint32_t seed, const std::uint8_t* data, std::uint32_t length) {
  // XOR is associative: four independent accumulators let the compiler turn
  // the loop into wide loads, and fold together at the end.
  std::uint32_t a0 = seed, a1 = 0, a2 = 0, a3 = 0;
  const std::uint8_t* p = data;
  std::uint32_t n = length;
  for (; n >= 16; n -= 16, p += 16) {
    a0 ^= DecodeFixed32(p);
    a1 ^= DecodeFixed32(p + 4);
    a2 ^= DecodeFixed32(p + 8);
    a3 ^= DecodeFixed32(p + 12);
  }
  for (; n >= 4; n -= 4, p += 4) a0 ^= DecodeFixed32(p);
  // The tail counts as a word padded with zero bytes.
  for (std::uint32_t j = 0; j < n; ++j) a0 ^= static_cast<std::uint32_t>(p[j]) << (8 * j);
  return a0 ^ a1 ^ a2 ^ a3;
}

std::uint32_t BodyChecksum(const std::uint8_t* data, std::uint32_t length) {
  return XorChecksum(settings::kChecksumSeed, data, length);
}

}  // namespace vq
