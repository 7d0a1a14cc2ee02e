// Writing update packages: a main and a companion record file of one
// database type, full (kinds 0x10/0x11) or incremental (0x12/0x13), in the
// given cipher modes, compressed where it pays.
#ifndef VQ_TOOLS_VQTOOL_PACKAGE_H_
#define VQ_TOOLS_VQTOOL_PACKAGE_H_

#include <cstdint>
#include <string>

#include "vqtool/records.h"

namespace vq::tool {

struct PackageRecords {
  RecordList main;
  RecordList companion;
};

enum class PackageType { kFull, kIncremental };

struct PackageParams {
  std::uint8_t typeId = 0;
  PackageType type = PackageType::kFull;
  std::uint8_t vqiMode = 0;  // cipher mode 0..4
  std::uint8_t vqrMode = 0;
  bool compress = true;
  std::uint32_t idMark = 0;  // of the main file
};

// The companion file the updaters look for beside a package's main file.
std::string PackageCompanionPath(const std::string& mainPath, PackageType type);

// Writes the two files; returns their total size in bytes. ToolError on
// records that do not fit the type's layout or a mode the layout cannot take.
std::uint64_t WritePackage(const std::string& mainPath, const PackageParams& params,
                           const PackageRecords& records);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_PACKAGE_H_
