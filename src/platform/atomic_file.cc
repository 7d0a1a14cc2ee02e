#include "platform/atomic_file.h"

#include <vector>

namespace vq {

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(const std::string& path) {
  Abandon();
  path_ = path;
  temporary_ = path + kTemporarySuffix;
  file_ = platform_->NewWritableFile(temporary_);
  return file_ != nullptr;
}

bool AtomicFileWriter::Append(const void* data, std::size_t n) {
  if (!file_) return false;
  return n == 0 || file_->Append(data, n);
}

bool AtomicFileWriter::Commit() {
  if (!file_) return false;
  bool ok = file_->Sync();
  ok = file_->Close() && ok;
  file_.reset();
  if (ok) ok = platform_->MoveFileReplace(temporary_, path_);
  if (!ok) {
    // Taken before the clean-up, whose own calls may set it anew.
    commitError_ = platform_->LastError();
    platform_->DeleteFile(temporary_);
  }
  temporary_.clear();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (!file_) return;
  file_->Close();
  file_.reset();
  platform_->DeleteFile(temporary_);
  temporary_.clear();
}

void RemoveStaleTemporaries(Platform& platform, const std::string& dir) {
  std::vector<std::string> names;
  if (!platform.ListDirectory(dir, &names)) return;
  const std::string suffix = kTemporarySuffix;
  for (const std::string& name : names) {
    // The strict comparison spares a file named just ".vqtmp"; "a.ini.vqtmp" is deleted.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::string path = dir;
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      platform.DeleteFile(path + name);
    }
  }
}

}  // namespace vq
