#include "vqtool/host_call.h"

#include <cstring>

#include "entry/update_run.h"
#include "vqtool/installation.h"
#include "vqupdate/vqupdate.h"

namespace vq::tool {

namespace {

// The host's blocks of the package paths (PackageEntry or PathSlot), each
// zeroed past its path.
template <class Block>
std::vector<Block> Blocks(const std::vector<std::string>& packages) {
  std::vector<Block> blocks(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + packages[i]);
    std::memset(&blocks[i], 0, sizeof blocks[i]);
    std::memcpy(blocks[i].path, packages[i].data(), packages[i].size());
  }
  return blocks;
}

// What the run adds to the root: the database directory and a file name.
constexpr std::size_t kRoomBelowRoot = 20;

void CheckRoot(const std::string& root) {
  if (root.size() + kRoomBelowRoot >= VQ_PATH_CAPACITY)
    throw ToolError(121, "root path too long: " + root);
}

// The arguments of one update call as the host passes them.
struct HostCall {
  HostCall(const std::string& rootPath, const std::vector<std::string>& packages)
      : root(TrimRoot(rootPath)) {
    CheckRoot(root);
    entries = Blocks<PackageEntry>(packages);
    options.packageCount = static_cast<std::uint32_t>(entries.size());
  }
  std::string root;
  std::vector<PackageEntry> entries;
  UpdateOptions options{};
};

}  // namespace

int CallUpDate(const std::string& root, const std::vector<std::string>& packages) {
  HostCall call(root, packages);
  return UpDate(call.root.c_str(), &call.options, call.entries.data(), 0, 0);
}

int CallRunUpdate(const std::string& root, const std::vector<std::string>& packages,
                  UpdateReport* report, const ProgressHook& progress) {
  HostCall call(root, packages);
  UpdateEnv env = ToolEnv();
  env.progress = progress;
  try {
    return RunUpdate(env, call.root.c_str(), &call.options, call.entries.data(), report);
  } catch (...) {
    // As the exports: whatever escapes the run is a failure.
    NoteEscapedFailure(report);
    return 1;
  }
}

int CallUpDateSlots(const std::string& root, const std::vector<std::string>& packages) {
  const std::string r = TrimRoot(root);
  CheckRoot(r);
  std::vector<PathSlot> slots = Blocks<PathSlot>(packages);
  return vq110062_0000(r.c_str(), slots.data(), static_cast<std::uint32_t>(slots.size()), 0, 0);
}

}  // namespace vq::tool
