// Recovery from a run that was killed. A marker file in the database
// directory says that an apply phase is under way: while it exists, the
// `.bak` files are the databases as they were before that run. The next run
// puts them back before it starts, and repairs the checksum words of the
// split database's closed parts, which are patched in place. Without the
// marker, a `.bak` file is a leftover of a committed run whose delete failed,
// and is removed.
#ifndef VQ_ENTRY_RECOVERY_H_
#define VQ_ENTRY_RECOVERY_H_

#include <string>

#include "platform/platform.h"

namespace vq {

inline constexpr char kPendingMarkerName[] = "vqupdate.pending";

enum class RecoveryOutcome {
  kNoneInterrupted,  // no marker: stale backups and temporaries removed, if any
  kPutBack,          // the marker's run was undone from its backups
  kFailed,           // a backup or a part could not be put back; the marker stays
};

// Restores or removes leftover backups and temporary files. On kFailed,
// *failure (when given) names the first file that could not be put back and
// the system's word on it.
RecoveryOutcome RecoverInterruptedRun(Platform& platform, const std::string& databaseDir,
                                      std::string* failure = nullptr);
// Writes the marker (flushed to the disk); false when it cannot be written.
bool MarkRunPending(Platform& platform, const std::string& databaseDir);
// After a rollback: removes the marker once no backup of the run is left
// to restore.
void ClearRunPending(Platform& platform, const std::string& databaseDir);

}  // namespace vq

#endif  // VQ_ENTRY_RECOVERY_H_
