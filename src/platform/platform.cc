#include "platform/platform.h"

#include <atomic>

#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#endif

namespace vq {
namespace {

// Null means the native platform.
std::atomic<Platform*> currentPlatform{nullptr};

}  // namespace

Platform* NativePlatform(Durability durability) {
#ifdef _WIN32
  static Win32Platform instance;
  (void)durability;
  return &instance;
#else
  static PosixPlatform flushing(Durability::kFlushToDisk);
  static PosixPlatform leaving(Durability::kLeaveToKernel);
  return durability == Durability::kFlushToDisk ? &flushing : &leaving;
#endif
}

Platform* CurrentPlatform() {
  Platform* platform = currentPlatform.load(std::memory_order_acquire);
  return platform != nullptr ? platform : NativePlatform();
}

Platform* SetCurrentPlatform(Platform* platform) {
  Platform* previous = currentPlatform.exchange(platform, std::memory_order_acq_rel);
  return previous != nullptr ? previous : NativePlatform();
}

}  // namespace vq
