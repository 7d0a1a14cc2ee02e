#include "platform/platform.h"

#include <gtest/gtest.h>

#include "platform/fault_injection.h"

namespace vq {
namespace {

TEST(CurrentPlatformTest, NativeUntilReplacedAndRestoredByNull) {
  ASSERT_EQ(CurrentPlatform(), NativePlatform());
  FaultInjectionPlatform faults;
  EXPECT_EQ(SetCurrentPlatform(&faults), NativePlatform());
  EXPECT_EQ(CurrentPlatform(), &faults);
  EXPECT_EQ(SetCurrentPlatform(nullptr), &faults);
  EXPECT_EQ(CurrentPlatform(), NativePlatform());
  EXPECT_EQ(NativePlatform(), NativePlatform());  // one instance
}

}  // namespace
}  // namespace vq
