// Storage for record bytes: the tables, the lists and the images the loaders
// and savers build. A large buffer is taken from the system and given back
// to it when freed (AllocateLarge), and starts on a huge-page boundary where
// the system has huge pages, so that the part about to be filled can be
// backed by them (AdviseFilled): filling a table then costs a page fault per
// 2 MiB instead of per 4 KiB.
#ifndef VQ_RECORDSTORE_RECORD_BUFFER_H_
#define VQ_RECORDSTORE_RECORD_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/large_memory.h"
#include "platform/memory_advice.h"

namespace vq {

inline constexpr std::size_t kSystemMemoryFrom = std::size_t{256} << 10;

template <class T>
class RecordAllocator {
 public:
  using value_type = T;

  RecordAllocator() noexcept = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (IsLarge(bytes)) {
      void* p = AllocateLarge(bytes);
      if (p == nullptr) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (IsLarge(n * sizeof(T))) {
      FreeLarge(p, n * sizeof(T));
    } else {
      ::operator delete(p);
    }
  }

  friend bool operator==(const RecordAllocator&, const RecordAllocator&) { return true; }

 private:
  // From this size on a buffer comes from the system: a freed block of the
  // C heap's threads may stay resident (their heaps keep what is freed
  // below the mmap threshold, which rises to the largest block freed).
  static bool IsLarge(std::size_t bytes) { return bytes >= kSystemMemoryFrom; }
};

using RecordBuffer = std::vector<std::uint8_t, RecordAllocator<std::uint8_t>>;
// The per-record indexes beside the records, which grow with the tables too.
template <class T>
using RecordVector = std::vector<T, RecordAllocator<T>>;

// Asks for huge pages over the whole huge pages among the first `length`
// bytes of `buffer`, which the caller is about to fill. Pages past them stay
// small, so room reserved beyond `length` costs no memory until it is used.
inline void AdviseFilled(RecordBuffer& buffer, std::size_t length) {
  if (length > buffer.capacity()) length = buffer.capacity();
  const std::size_t whole = length / kHugePageSize * kHugePageSize;
  if (whole == 0 || reinterpret_cast<std::uintptr_t>(buffer.data()) % kHugePageSize != 0) return;
  AdviseHugePages(buffer.data(), whole);
}

// An empty buffer with room for `n` bytes that the caller is about to fill,
// huge pages asked for over them. Raises std::bad_alloc.
inline RecordBuffer ReserveFilled(std::size_t n) {
  RecordBuffer buffer;
  buffer.reserve(n);
  AdviseFilled(buffer, n);
  return buffer;
}

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_BUFFER_H_
