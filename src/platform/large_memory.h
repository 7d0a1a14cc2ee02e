// Memory for large record buffers, taken from the system and given back to
// it directly. The C heap may keep a freed block, and its resident pages,
// for later allocations; a database released after its save must leave the
// process, so that the next one does not add to it.
#ifndef VQ_PLATFORM_LARGE_MEMORY_H_
#define VQ_PLATFORM_LARGE_MEMORY_H_

#include <cstddef>

namespace vq {

// `bytes` of memory starting on a page boundary, and on a
// kHugePageSize boundary from that size on where the system maps such
// boundaries; its pages become resident as they are touched. Null when the
// system has no room.
// REQUIRES: bytes > 0.
void* AllocateLarge(std::size_t bytes) noexcept;

// Gives the memory back to the system at once.
// REQUIRES: p came from AllocateLarge(bytes) and is not used afterwards.
void FreeLarge(void* p, std::size_t bytes) noexcept;

}  // namespace vq

#endif  // VQ_PLATFORM_LARGE_MEMORY_H_
