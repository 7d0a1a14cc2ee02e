// Writes a whole file so that, at every moment, the target holds either its
// old or its new contents: the data goes to a temporary sibling, is flushed
// to the disk and then renamed over the target. A crash leaves at most a
// stale temporary sibling, which RemoveStaleTemporaries clears.
#ifndef VQ_PLATFORM_ATOMIC_FILE_H_
#define VQ_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vq {

inline constexpr char kTemporarySuffix[] = ".vqtmp";

class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(Platform& platform) : platform_(&platform) {}
  ~AtomicFileWriter();  // abandons an uncommitted file
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary sibling; false when it cannot be created.
  bool Open(const std::string& path);
  bool Append(const void* data, std::size_t n);
  // Flushes, closes and renames over the target; false on any failure, in
  // which case the target is unchanged and the temporary file removed.
  bool Commit();
  void Abandon();
  // What the system said of the failed step of the last Commit.
  const SystemError& CommitError() const { return commitError_; }

 private:
  Platform* platform_;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<WritableFile> file_;
  SystemError commitError_;
};

// Deletes the temporary siblings that an interrupted run left in `dir`.
void RemoveStaleTemporaries(Platform& platform, const std::string& dir);

}  // namespace vq

#endif  // VQ_PLATFORM_ATOMIC_FILE_H_
