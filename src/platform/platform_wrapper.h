// A Platform that forwards every call to another one. A decorator (one that
// counts, fails or reshapes some calls) derives from it and overrides only
// the calls it changes; the rest keep reaching the target unchanged, also
// when Platform gains a call.
#ifndef VQ_PLATFORM_PLATFORM_WRAPPER_H_
#define VQ_PLATFORM_PLATFORM_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vq {

class PlatformWrapper : public Platform {
 public:
  // REQUIRES: `target` is not null and outlives this object and every file
  // handed out through it.
  explicit PlatformWrapper(Platform* target) : target_(target) {}

  // The platform all calls are forwarded to.
  Platform* target() const { return target_; }

  bool GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) override {
    return target_->GetDiskFreeBytes(path, freeBytes);
  }
  ReadStatus ReadWholeFile(const std::string& path, std::string* contents) override {
    return target_->ReadWholeFile(path, contents);
  }
  std::unique_ptr<FileLock> LockFile(const std::string& path) override {
    return target_->LockFile(path);
  }
  SystemError LastError() override { return target_->LastError(); }
  bool Exists(const std::string& path) override { return target_->Exists(path); }
  bool GetReadOnly(const std::string& path, bool* readOnly) override {
    return target_->GetReadOnly(path, readOnly);
  }
  bool ClearReadOnly(const std::string& path) override { return target_->ClearReadOnly(path); }
  bool CopyFileNoReplace(const std::string& from, const std::string& to) override {
    return target_->CopyFileNoReplace(from, to);
  }
  bool MoveFileReplace(const std::string& from, const std::string& to) override {
    return target_->MoveFileReplace(from, to);
  }
  bool DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  bool MayRewrite(const std::string& path, Rewrite how) override {
    return target_->MayRewrite(path, how);
  }
  std::unique_ptr<MappableFile> OpenMappable(const std::string& path, FileAccess access) override {
    return target_->OpenMappable(path, access);
  }
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& path) override {
    return target_->NewWritableFile(path);
  }
  bool TouchFile(const std::string& path) override { return target_->TouchFile(path); }
  bool ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                      std::size_t* got) override {
    return target_->ReadFilePrefix(path, buffer, n, got);
  }
  bool ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    return target_->ListDirectory(dir, names);
  }

 private:
  Platform* const target_;
};

}  // namespace vq

#endif  // VQ_PLATFORM_PLATFORM_WRAPPER_H_
