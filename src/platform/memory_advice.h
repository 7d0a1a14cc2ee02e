// Hints about how the system backs memory. They change nothing a caller can
// observe but the time and the page faults a large buffer costs, so they are
// plain functions rather than calls through the platform passed in.
#ifndef VQ_PLATFORM_MEMORY_ADVICE_H_
#define VQ_PLATFORM_MEMORY_ADVICE_H_

#include <cstddef>

namespace vq {

// The size of a huge page where the system has them.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Asks for huge pages to back [p, p + n), which is about to be filled.
// REQUIRES: p and n are multiples of kHugePageSize and the range is this
// process's own allocation. A system without the hint ignores it.
void AdviseHugePages(void* p, std::size_t n);

}  // namespace vq

#endif  // VQ_PLATFORM_MEMORY_ADVICE_H_
