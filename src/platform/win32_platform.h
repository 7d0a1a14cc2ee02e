// The Win32 file-system layer: the kernel32 file, lock and mapping calls
// the library was designed around, used directly. The header stays free of
// <windows.h>, whose macros rename DeleteFile, GetProfileString and others.
#ifndef VQ_PLATFORM_WIN32_PLATFORM_H_
#define VQ_PLATFORM_WIN32_PLATFORM_H_

#include "platform/platform.h"

namespace vq {

class Win32Platform : public Platform {
 public:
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
};

// The absolute form of a path (GetFullPathNameA); the path itself when it
// cannot be resolved. The profile calls look for a file named without a
// directory in the Windows directory, so relative names are resolved first.
std::string Win32FullPath(const std::string& path);

}  // namespace vq

#endif  // VQ_PLATFORM_WIN32_PLATFORM_H_
