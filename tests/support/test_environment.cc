// Settings for the whole test binary.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Tests that call the exports, which take the process-wide current
// platform, write many thousands of small files; flushing each to the disk
// would only make them slow. Code below the exports gets its platform from
// the test's own env (support/test_env.h).
class QuickWrites : public ::testing::Environment {
 public:
  void SetUp() override {
    vq::SetCurrentPlatform(vq::NativePlatform(vq::Durability::kLeaveToKernel));
  }
};

[[maybe_unused]] ::testing::Environment* const kQuickWrites =
    ::testing::AddGlobalTestEnvironment(new QuickWrites);

}  // namespace
