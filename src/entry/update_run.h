// The update run behind both exports: checks the arguments and the free
// space, compares the package set's version with the installed one and
// decides between refusing, doing nothing and the apply phase.
#ifndef VQ_ENTRY_UPDATE_RUN_H_
#define VQ_ENTRY_UPDATE_RUN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entry/update_report.h"
#include "recordstore/update_env.h"
#include "vqupdate/vqupdate.h"

namespace vq {

// A path must be shorter than this to fit the buffers the product uses.
inline constexpr std::size_t kPathCapacity = VQ_PATH_CAPACITY;
// An update needs this much free space on the root's volume (176 MiB).
inline constexpr std::uint64_t kMinimumFreeBytes = 184549376;
inline constexpr char kDatabaseSubdir[] = "VQ3";
// Held by a run for its whole length, in the database directory; it stays
// between runs and holds nothing.
inline constexpr char kLockFileName[] = "vqupdate.lock";
// Buffer sizes of the version reads (characters plus NUL).
inline constexpr std::size_t kLocalVersionBufferSize = 100;
inline constexpr std::size_t kPackageStampBufferSize = 50;

// One update run; returns the result the exports hand to the host, 0 or 1,
// and with a report, what the run did and why. May let an allocation
// failure or an exception of the platform escape; the exports catch them.
int RunUpdate(const UpdateEnv& env, const char* root, const UpdateOptions* options,
              const PackageEntry* packages, UpdateReport* report = nullptr);

}  // namespace vq

#endif  // VQ_ENTRY_UPDATE_RUN_H_
