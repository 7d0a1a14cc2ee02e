// Units for sizes in messages.
#ifndef VQ_COMMON_BYTE_UNITS_H_
#define VQ_COMMON_BYTE_UNITS_H_

#include <cstdint>

namespace vq {

inline constexpr std::uint64_t kBytesPerMebibyte = std::uint64_t{1} << 20;

}  // namespace vq

#endif  // VQ_COMMON_BYTE_UNITS_H_
