/*
 * Collects written files and replaces their targets together, one commit after another in the
 * order added.
 */
#include "recordstore/pending_replacements.h"

#include <utility>

#include "common/virus_exception.h"
#include "platform/platform.h"

namespace vq {

void PendingReplacements::Add(std::unique_ptr<AtomicFileWriter> writer, std::string path) {
  files_.push_back({std::move(writer), std::move(path)});
}

void PendingReplacements::CommitAll() {
  // The list is emptied before the first commit, so a throw leaves none to retry.
  std::vector<File> files = std::move(files_);
  files_.clear();
  for (File& file : files) {
    if (file.writer->Commit()) continue;
    CVirusException error(kWriteFileError,
                          "the file cannot be replaced: " + Describe(file.writer->CommitError()));
    error.NamePath(file.path);
    throw error;
  }
}

}  // namespace vq
