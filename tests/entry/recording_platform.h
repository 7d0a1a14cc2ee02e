// The platform of the entry tests: the fault-injecting one, installed for its
// lifetime, reporting ample free space unless told otherwise, that also
// keeps the INI writes with their values in order and can make the
// free-space query throw.
#ifndef VQ_TESTS_ENTRY_RECORDING_PLATFORM_H_
#define VQ_TESTS_ENTRY_RECORDING_PLATFORM_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault_injection.h"

namespace vq::test {

struct IniWrite {
  std::string section;
  std::string key;
  std::string value;
  std::string path;
};

class RecordingPlatform : public FaultInjectionPlatform {
 public:
  RecordingPlatform() { SetDiskFreeBytes(std::uint64_t{1} << 40); }

  std::vector<IniWrite> writes;
  bool throwOnDiskFree = false;

  bool WriteProfileString(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& path) override {
    writes.push_back({section, key, value, path});
    return FaultInjectionPlatform::WriteProfileString(section, key, value, path);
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
