// The record body checksum: an XOR of aligned little-endian words.
#ifndef VQ_STORAGE_CHECKSUM_H_
#define VQ_STORAGE_CHECKSUM_H_

#include <cstdint>
#include <string>

namespace vq {

std::uint32_t XorChecksum(std::uint32_t seed, const std::uint8_t* data, std::uint32_t length);
// XorChecksum seeded with ChecksumSeed.
std::uint32_t BodyChecksum(const std::uint8_t* data, std::uint32_t length);
// The checksum stored in a record file's header; 0 when the file cannot be
// read or is not a record file.
std::uint32_t ReadStoredChecksum(const std::string& path);

}  // namespace vq

#endif  // VQ_STORAGE_CHECKSUM_H_
