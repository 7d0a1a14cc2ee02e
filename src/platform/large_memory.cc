#include "platform/large_memory.h"

#include <cstdint>
#include <new>

#include "platform/memory_advice.h"

#if defined(__SANITIZE_ADDRESS__)
#define VQ_LARGE_MEMORY_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_LARGE_MEMORY_FROM_HEAP 1
#endif
#endif

#if defined(VQ_LARGE_MEMORY_FROM_HEAP)
#elif defined(_WIN32)
#include "platform/win32_headers.h"
#else
#include <sys/mman.h>
#endif

namespace vq {

namespace {

// No system maps more than half the address space in one piece; a larger
// size is refused before it can wrap the sums below.
constexpr std::size_t kLargest = static_cast<std::size_t>(-1) / 2;

}  // namespace

#if defined(VQ_LARGE_MEMORY_FROM_HEAP)

// Under AddressSanitizer the heap's own checks cover the buffers.
void* AllocateLarge(std::size_t bytes) noexcept {
  if (bytes > kLargest) return nullptr;
  return ::operator new (bytes, std::align_val_t{kHugePageSize}, std::nothrow);
}

void FreeLarge(void* p, std::size_t) noexcept {
  ::operator delete (p, std::align_val_t{kHugePageSize});
}

#elif defined(_WIN32)

void* AllocateLarge(std::size_t bytes) noexcept {
  if (bytes > kLargest) return nullptr;
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeLarge(void* p, std::size_t) noexcept {
  if (p != nullptr) ::VirtualFree(p, 0, MEM_RELEASE);
}

#else

namespace {

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

void* AllocateLarge(std::size_t bytes) noexcept {
  if (bytes > kLargest) return nullptr;
  if (bytes < kHugePageSize) {
    void* mapped =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
  }
  // Mapped with one huge page to spare, then trimmed to the boundary.
  const std::size_t length = RoundUp(bytes, kHugePageSize);
  void* mapped = ::mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = RoundUp(start, kHugePageSize);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + kHugePageSize;
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) ::munmap(p, bytes < kHugePageSize ? bytes : RoundUp(bytes, kHugePageSize));
}

#endif

}  // namespace vq
