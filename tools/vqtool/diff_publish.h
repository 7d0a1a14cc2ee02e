// The producer's publishing: the package stamp file, written by one
// function wherever a set lies (staged for the proof, then in the output
// directory), and the proven set moved into place and signed.
#ifndef VQ_TOOLS_VQTOOL_DIFF_PUBLISH_H_
#define VQ_TOOLS_VQTOOL_DIFF_PUBLISH_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vqtool/diff_plan.h"

namespace vq::tool {

// What a package stamp file says of its set.
struct SetStamp {
  std::string version;
  std::string time;
  std::string baseVersions;                        // empty: the key is left out
  std::map<std::string, std::uint32_t> checksums;  // file name -> stored checksum after update
};

// Replaces the stamp file at `path`, edited whole and saved once. ToolError
// 104 when it cannot be written.
void WritePackageStamp(const std::string& path, const SetStamp& stamp, Platform& platform);

// Where the proven set goes.
struct PublishWork {
  std::string stagedDir;  // the proven packages; ends with a separator
  std::string outDir;
  bool force = false;  // replace the files of an earlier set
  // Writes the signed manifest of the set in a directory; may be empty.
  std::function<void(const std::string& dir)> sign;
};

// Copies the packages of every database that has one (ascending type id)
// from the staging directory into outDir, then writes the stamp file there
// and signs the set. ToolError 123 when outDir holds an earlier set and
// force is not given. Returns the main files' paths; *stampFile the stamp
// file's.
std::vector<std::string> PublishSet(const PublishWork& work, const std::vector<DatabasePlan>& plans,
                                    const SetStamp& stamp, std::string* stampFile);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_DIFF_PUBLISH_H_
