// The record body checksum: an XOR of aligned little-endian words.
#ifndef VQ_STORAGE_CHECKSUM_H_
#define VQ_STORAGE_CHECKSUM_H_

#include <cstdint>

namespace vq {

std::uint32_t XorChecksum(std::uint32_t seed, const std::uint8_t* data, std::uint32_t length);
// XorChecksum seeded with ChecksumSeed.
std::uint32_t BodyChecksum(const std::uint8_t* data, std::uint32_t length);

}  // namespace vq

#endif  // VQ_STORAGE_CHECKSUM_H_
