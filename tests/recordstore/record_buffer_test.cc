#include "recordstore/record_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace vq {
namespace {

std::uintptr_t Address(const RecordBuffer& b) { return reinterpret_cast<std::uintptr_t>(b.data()); }

TEST(RecordBufferTest, LargeBuffersStartOnAHugePageAndKeepTheirBytesAcrossEveryGrowth) {
  RecordBuffer b;
  // Growth crosses from plain storage to huge-page aligned storage and back
  // again on shrinking; each release must match its allocation (the
  // sanitizer builds check the alignment of every delete).
  for (std::size_t n :
       {std::size_t{100}, kHugePageSize - 1, kHugePageSize, 3 * kHugePageSize + 5}) {
    const std::size_t before = b.size();
    b.resize(n);
    for (std::size_t i = before; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    if (b.capacity() >= kHugePageSize) {
#if defined(_WIN32)
      // Windows has no huge pages to ask for: its allocation granularity.
      EXPECT_EQ(Address(b) % 65536, 0u) << n;
#else
      EXPECT_EQ(Address(b) % kHugePageSize, 0u) << n;
#endif
    }
  }
  b.resize(1000);
  b.shrink_to_fit();
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<std::uint8_t>(i * 7));
}

TEST(RecordBufferTest, AdviceChangesNoByteWhateverTheBufferAndLength) {
  struct Case {
    std::size_t capacity;
    std::size_t length;
  };
  // Small and unaligned storage is left alone; a length past the capacity
  // is cut to it.
  for (const Case c : {Case{0, 0}, Case{64, 64}, Case{kHugePageSize, kHugePageSize / 2},
                       Case{2 * kHugePageSize + 4096, 8 * kHugePageSize},
                       Case{4 * kHugePageSize, 3 * kHugePageSize + 1}}) {
    RecordBuffer b;
    b.reserve(c.capacity);
    AdviseFilled(b, c.length);
    b.resize(c.capacity);
    std::iota(b.begin(), b.end(), std::uint8_t{1});
    std::uint8_t expected = 1;
    for (std::size_t i = 0; i < b.size(); ++i, ++expected) ASSERT_EQ(b[i], expected) << i;
  }
}

}  // namespace
}  // namespace vq
