#include "vqtool/host_call.h"

#include <cstring>

#include "entry/update_run.h"
#include "vqtool/installation.h"
#include "vqupdate/vqupdate.h"

namespace vq::tool {

namespace {

std::vector<PackageEntry> Entries(const std::vector<std::string>& packages) {
  std::vector<PackageEntry> entries(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + packages[i]);
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::memcpy(entries[i].path, packages[i].data(), packages[i].size());
  }
  return entries;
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
    entries = Entries(packages);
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
  std::vector<PathSlot> slots(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + packages[i]);
    std::memset(&slots[i], 0, sizeof slots[i]);
    std::memcpy(slots[i].path, packages[i].data(), packages[i].size());
  }
  return vq110062_0000(r.c_str(), slots.data(), static_cast<std::uint32_t>(slots.size()), 0, 0);
}

}  // namespace vq::tool
