// Saved record files that are written but not yet flushed to the disk and
// renamed over their targets. A save that hands its files here lets its
// caller free the records before the slow flush: the bytes are the system's
// by then.
#ifndef VQ_RECORDSTORE_PENDING_REPLACEMENTS_H_
#define VQ_RECORDSTORE_PENDING_REPLACEMENTS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace vq {

class PendingReplacements {
 public:
  PendingReplacements() = default;
  PendingReplacements(const PendingReplacements&) = delete;
  PendingReplacements& operator=(const PendingReplacements&) = delete;
  ~PendingReplacements() = default;  // abandons what is left: targets unchanged

  // REQUIRES: every byte of the file is appended to `writer`.
  void Add(std::unique_ptr<AtomicFileWriter> writer, std::string path);
  // Flushes and renames every file in the order added. Raises 104 naming the
  // first that fails, as its save would have; the files after it are
  // abandoned.
  void CommitAll();
  // Abandons every file: their targets keep their contents.
  void AbandonAll() { files_.clear(); }
  bool Empty() const { return files_.empty(); }

 private:
  struct File {
    std::unique_ptr<AtomicFileWriter> writer;
    std::string path;
  };
  std::vector<File> files_;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_PENDING_REPLACEMENTS_H_
