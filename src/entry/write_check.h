// The check a run makes before its first backup: that it may rewrite every
// file it may come to write, so that an installation it cannot write is
// refused whole instead of failing halfway.
#ifndef VQ_ENTRY_WRITE_CHECK_H_
#define VQ_ENTRY_WRITE_CHECK_H_

#include <string>

#include "entry/apply_phase.h"
#include "platform/platform.h"

namespace vq {

// The first file the run may not rewrite and what the system said of it.
struct UnwritableFile {
  std::string path;
  SystemError error;
};

// Asks the platform, for the databases the packages of `context` are for
// (full and incremental main files of a known type), whether the run may
// rewrite their main and companion files, the split database's third file
// and its part files as its summary names them (closed parts in place, the
// others by rename), and the local stamp file. Changes nothing.
// Returns false with the first file it may not rewrite in *unwritable.
bool MayWriteInstallation(Platform& platform, const ApplyContext& context,
                          UnwritableFile* unwritable);

}  // namespace vq

#endif  // VQ_ENTRY_WRITE_CHECK_H_
