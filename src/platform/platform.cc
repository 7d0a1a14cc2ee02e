#include "platform/platform.h"

#include <atomic>
#include <string>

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

const char* Describe(SystemErrorKind kind) {
  switch (kind) {
    case SystemErrorKind::kNone:
      return "no system error known";
    case SystemErrorKind::kDenied:
      return "permission denied";
    case SystemErrorKind::kNoSpace:
      return "no space left on the device";
    case SystemErrorKind::kHeld:
      return "held by another process";
    case SystemErrorKind::kMissing:
      return "no such file or directory";
    case SystemErrorKind::kOther:
      return "the system refused the call";
  }
  return "";
}

std::string Describe(const SystemError& error) {
  std::string text = Describe(error.kind);
  if (error.code != 0) text += " (system error " + std::to_string(error.code) + ")";
  return text;
}

Platform* NativePlatform(Durability durability) {
#ifdef _WIN32
  static Win32Platform instance;
  (void)durability;
  return &instance;
#else
  // Both instances are built on the first call, whichever durability it asks for; C++ makes that
  // initialization thread-safe.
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
  // A null predecessor comes back as the flushing native platform, so passing the result in again
  // restores the same behavior.
  Platform* previous = currentPlatform.exchange(platform, std::memory_order_acq_rel);
  return previous != nullptr ? previous : NativePlatform();
}

}  // namespace vq
