#include "storage/checksum.h"

#include "storage/coding.h"
#include "storage/mapped_file.h"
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

std::uint32_t ReadStoredChecksum(const std::string& path) {
  MappedFile file;
  file.Open(path, FileAccess::kRead);
  const std::uint32_t size = file.Size();
  const std::uint8_t* view = file.MapView();
  std::uint32_t result = 0;
  // A file shorter than 4 bytes can hold no header of either length; its
  // bytes 0 and 2 are not read.
  if (view != nullptr && size >= 4) {
    const std::uint8_t kind = view[0];
    const std::uint32_t h = view[2];
    if (kind >= 0x10 && kind <= 0x13 && size >= h + 4) {
      if (h == 44) {
        result = DecodeFixed32(view + 44);
      } else if (h == 8) {
        result = DecodeFixed32(view + 4);
      }
    }
  }
  file.Close();
  return result;
}

}  // namespace vq
