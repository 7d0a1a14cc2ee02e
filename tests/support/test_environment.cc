// Settings for the whole test binary.
#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/durability.h"
#endif

namespace {

class QuickWrites : public ::testing::Environment {
 public:
  // The suites write many thousands of small files; flushing each to the
  // disk would only make them slow.
  void SetUp() override {
#ifndef _WIN32
    vq::SetFlushToDisk(false);
#endif
  }
};

[[maybe_unused]] ::testing::Environment* const kQuickWrites =
    ::testing::AddGlobalTestEnvironment(new QuickWrites);

}  // namespace
