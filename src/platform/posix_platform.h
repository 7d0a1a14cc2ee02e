// The POSIX file-system layer. Windows attributes are emulated with the mode
// bits: a file is read-only when its owner write bit is clear, and such a
// file cannot be rewritten, replaced, deleted or opened for writing through
// this layer, as under Windows, whatever the process's privileges.
#ifndef VQ_PLATFORM_POSIX_PLATFORM_H_
#define VQ_PLATFORM_POSIX_PLATFORM_H_

#include "platform/platform.h"

namespace vq {

// The kind of failure an errno value names, with the value as its code.
SystemError SystemErrorFromErrno(int code);

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(Durability durability = Durability::kFlushToDisk)
      : flush_(durability == Durability::kFlushToDisk) {}

  bool GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) override;
  ReadStatus ReadWholeFile(const std::string& path, std::string* contents) override;
  std::unique_ptr<FileLock> LockFile(const std::string& path) override;
  SystemError LastError() override;
  bool Exists(const std::string& path) override;
  bool GetReadOnly(const std::string& path, bool* readOnly) override;
  bool ClearReadOnly(const std::string& path) override;
  bool CopyFileNoReplace(const std::string& from, const std::string& to) override;
  bool MoveFileReplace(const std::string& from, const std::string& to) override;
  bool DeleteFile(const std::string& path) override;
  bool MayRewrite(const std::string& path, Rewrite how) override;
  std::unique_ptr<MappableFile> OpenMappable(const std::string& path, FileAccess access) override;
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& path) override;
  bool TouchFile(const std::string& path) override;
  bool ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                      std::size_t* got) override;
  bool ListDirectory(const std::string& dir, std::vector<std::string>* names) override;

 private:
  const bool flush_;  // fsync files and directories before reporting them written
};

}  // namespace vq

#endif  // VQ_PLATFORM_POSIX_PLATFORM_H_
