// The platform of the entry tests: the fault-injecting one, installed for its
// lifetime, reporting ample free space unless told otherwise, that can make
// the free-space query throw.
#ifndef VQ_TESTS_ENTRY_RECORDING_PLATFORM_H_
#define VQ_TESTS_ENTRY_RECORDING_PLATFORM_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/fault_injection.h"

namespace vq::test {

class RecordingPlatform : public FaultInjectionPlatform {
 public:
  RecordingPlatform() { SetDiskFreeBytes(std::uint64_t{1} << 40); }

  bool throwOnDiskFree = false;

  // The calls that change what is on the disk (taking the lock aside).
  std::size_t DiskWrites() const {
    std::size_t n = 0;
    for (PlatformCall kind :
         {PlatformCall::kNewWritable, PlatformCall::kMove, PlatformCall::kCopy,
          PlatformCall::kDelete, PlatformCall::kTouch, PlatformCall::kSetAttributes}) {
      n += CountOf(kind);
    }
    return n;
  }
  // The replaces of one file (moves onto it).
  std::size_t ReplacesOf(const std::string& path) const {
    std::size_t n = 0;
    for (const PlatformCallRecord& call : Calls()) {
      n += call.kind == PlatformCall::kMove && call.target == path ? 1 : 0;
    }
    return n;
  }

  bool GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) override {
    if (throwOnDiskFree) throw std::runtime_error("free-space query failed hard");
    return FaultInjectionPlatform::GetDiskFreeBytes(path, freeBytes);
  }

 private:
  ScopedPlatform scope_{this};
};

}  // namespace vq::test

#endif  // VQ_TESTS_ENTRY_RECORDING_PLATFORM_H_
