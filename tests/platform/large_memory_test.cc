#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory_advice.h"

namespace vq {
namespace {

TEST(LargeMemoryTest, GivesWritableMemoryOnAPageOrHugePageBoundary) {
  // Sizes around the page and huge-page boundaries: the trimming of the
  // spare mapping must leave every asked-for byte in place.
  for (const std::size_t n : {std::size_t{1}, std::size_t{4096}, kHugePageSize - 1, kHugePageSize,
                              kHugePageSize + 1, 5 * kHugePageSize + 3}) {
    auto* p = static_cast<std::uint8_t*>(AllocateLarge(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u) << n;
#if !defined(_WIN32)
    if (n >= kHugePageSize) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageSize, 0u) << n;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 31);
    for (std::size_t i = 0; i < n; i += 997) ASSERT_EQ(p[i], static_cast<std::uint8_t>(i * 31));
    FreeLarge(p, n);
  }
}

TEST(LargeMemoryTest, ASizeNoSystemCanMapIsRefusedNotWrapped) {
  EXPECT_EQ(AllocateLarge(static_cast<std::size_t>(-1) - 100), nullptr);
}

}  // namespace
}  // namespace vq
