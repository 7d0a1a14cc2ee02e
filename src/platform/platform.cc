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

Platform* NativePlatform() {
#ifdef _WIN32
  static Win32Platform instance;
#else
  static PosixPlatform instance;
#endif
  return &instance;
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
