#include "platform/win32_platform.h"

#include <io.h>

#include "platform/win32_headers.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace vq {
namespace {

// GetLastError of the last call of this platform that failed on this thread.
thread_local DWORD t_lastError = 0;

// Keeps GetLastError (or code) as the calling thread's last error.
void NoteError(DWORD code = ::GetLastError()) { t_lastError = code; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;  // 7

// The ANSI calls take paths shorter than MAX_PATH. The library's own names
// are, but a file is written through a sibling with a suffix (".vqtmp") and
// backed up as ".bak", which can carry a name near the limit past it. Such
// paths go to the wide calls in the extended-length form "\\?\C:\...".
bool TooLong(const std::string& path) { return path.size() >= MAX_PATH; }

std::wstring ExtendedPath(const std::string& path) {
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  // The extended form takes no '/', "." or ".." and no relative path.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

DWORD Attributes(const std::string& path) {
  return TooLong(path) ? ::GetFileAttributesW(ExtendedPath(path).c_str())
                       : ::GetFileAttributesA(path.c_str());
}

bool SetAttributes(const std::string& path, DWORD attributes) {
  // No attribute left is spelt FILE_ATTRIBUTE_NORMAL.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return TooLong(path) ? ::SetFileAttributesW(ExtendedPath(path).c_str(), attributes) != 0
                       : ::SetFileAttributesA(path.c_str(), attributes) != 0;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition) {
  if (TooLong(path)) {
    return ::CreateFileW(ExtendedPath(path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return ::CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

std::FILE* OpenStream(const std::string& path, const char* mode, const wchar_t* wideMode) {
  return TooLong(path) ? ::_wfopen(ExtendedPath(path).c_str(), wideMode)
                       : std::fopen(path.c_str(), mode);
}

class Win32MappableFile : public MappableFile {
 public:
  Win32MappableFile(HANDLE file, bool writable) : file_(file), writable_(writable) {}
  ~Win32MappableFile() override {
    UnmapView();
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    ::CloseHandle(file_);
  }

  bool Size(std::uint64_t* size) override {
    DWORD high = 0;
    // INVALID_FILE_SIZE is also the low half of a valid size; only the error
    // code tells them apart.
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
    *size = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }

  bool CreateMapping() override {
    if (mapping_ != nullptr) return true;
    // Maximum size 0: the whole file as it is now. Fails for an empty file.
    mapping_ = ::CreateFileMappingA(file_, nullptr, writable_ ? PAGE_READWRITE : PAGE_READONLY, 0,
                                    0, nullptr);
    return mapping_ != nullptr;
  }

  std::uint8_t* MapView() override {
    if (mapping_ == nullptr) return nullptr;
    UnmapView();
    void* view = ::MapViewOfFile(mapping_, writable_ ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
    view_ = static_cast<std::uint8_t*>(view);
    return view_;
  }

  void UnmapView() override {
    if (view_ == nullptr) return;
    if (writable_) {
      // Records patched in place must be on the disk before the caller goes
      // on: FlushViewOfFile writes the dirty pages, FlushFileBuffers waits
      // for them and the file's metadata.
      ::FlushViewOfFile(view_, 0);
      ::FlushFileBuffers(file_);
    }
    ::UnmapViewOfFile(view_);
    view_ = nullptr;
  }

 private:
  HANDLE file_;
  bool writable_;
  HANDLE mapping_ = nullptr;
  std::uint8_t* view_ = nullptr;
};

class Win32WritableFile : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE file) : file_(file) {}
  ~Win32WritableFile() override { Close(); }

  bool Append(const void* data, std::size_t n) override {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_, p, chunk, &written, nullptr) || written == 0) {
        NoteError();
        return false;
      }
      p += written;
      n -= written;
    }
    return true;
  }

  bool Sync() override { return file_ != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file_); }

  bool Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return true;
    const bool ok = ::CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE file_;
};

// Windows refuses to write, replace or delete a file with the read-only
// attribute; Wine run by root does not (it keeps the attribute as mode bits,
// which root ignores). The calls that change a file ask first, so the answer
// is the same everywhere; on Windows the system call would refuse anyway.
bool IsReadOnlyFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
             FILE_ATTRIBUTE_READONLY;
}

// Flushes a copy's data to the disk. CopyFileA keeps the read-only
// attribute, which would refuse the handle FlushFileBuffers needs: it is
// lifted for the flush and put back.
bool FlushCopy(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetAttributes(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return false;
  const HANDLE file = OpenHandle(path, GENERIC_WRITE, OPEN_EXISTING);
  bool ok = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (readOnly) ok = SetAttributes(path, attributes) && ok;
  return ok;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

}  // namespace

std::string Win32FullPath(const std::string& path) {
  if (path.empty()) return path;
  char buffer[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
  if (n >= sizeof buffer) {
    std::string longer(n, '\0');
    DWORD m = ::GetFullPathNameA(path.c_str(), n, longer.data(), nullptr);
    if (m > 0 && m < n) {
      longer.resize(m);
      return longer;
    }
  }
  return path;
}

bool Win32Platform::GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) {
  // The volume of a path that does not exist yet is that of its nearest
  // existing ancestor; the call wants a directory.
  std::string p = Win32FullPath(path.empty() ? std::string(".") : path);
  for (;;) {
    ULARGE_INTEGER available, total, totalFree;
    if (::GetDiskFreeSpaceExA(p.c_str(), &available, &total, &totalFree)) {
      // The volume's free bytes, not the caller's quota.
      *freeBytes = totalFree.QuadPart;
      return true;
    }
    if (!IsMissing(::GetLastError()) && ::GetLastError() != ERROR_DIRECTORY) return false;
    std::string parent = DirectoryPart(p);
    if (parent == p || parent == ".") return false;
    // "C:" alone would mean the current directory of drive C.
    if (parent.size() == 2 && parent[1] == ':') parent.push_back('\\');
    if (parent == p) return false;
    p = parent;
  }
}

ReadStatus Win32Platform::ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  const HANDLE file = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    // Taken once: keeping it (thread-local storage) may reset GetLastError.
    const DWORD error = ::GetLastError();
    NoteError(error);
    return IsMissing(error) ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  bool ok = true;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      NoteError();
      ok = false;
      break;
    }
    if (got == 0) break;
    contents->append(buffer, got);
  }
  ::CloseHandle(file);
  if (!ok) contents->clear();
  return ok ? ReadStatus::kOk : ReadStatus::kFailed;
}

namespace {

// LockFileEx locks belong to the handle: a second handle on the same file
// conflicts even in the same process, and the system releases the lock when
// the process ends, so a killed run leaves no stale lock.
class Win32FileLock : public FileLock {
 public:
  explicit Win32FileLock(HANDLE file) : file_(file) {}
  ~Win32FileLock() override {
    OVERLAPPED at = {};
    ::UnlockFileEx(file_, 0, 1, 0, &at);
    ::CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<FileLock> Win32Platform::LockFile(const std::string& path) {
  // CreateFile refuses write access to such a file, except to a process
  // that bypasses the attribute (Wine run by root): refuse it alike.
  if (IsReadOnlyFile(path)) {
    NoteError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const HANDLE file = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    NoteError();
    return nullptr;
  }
  OVERLAPPED at = {};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    NoteError();
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<Win32FileLock>(file);
}

SystemError Win32Platform::LastError() {
  SystemError error;
  error.code = static_cast<std::int32_t>(t_lastError);
  switch (t_lastError) {
    case NO_ERROR:
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      error.kind = SystemErrorKind::kDenied;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      error.kind = SystemErrorKind::kNoSpace;
      break;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      error.kind = SystemErrorKind::kHeld;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      error.kind = SystemErrorKind::kMissing;
      break;
    default:
      error.kind = SystemErrorKind::kOther;
  }
  return error;
}

bool Win32Platform::Exists(const std::string& path) {
  if (TooLong(path)) return ::_waccess(ExtendedPath(path).c_str(), 0) == 0;
  return ::_access(path.c_str(), 0) == 0;
}

bool Win32Platform::GetReadOnly(const std::string& path, bool* readOnly) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  *readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool Win32Platform::ClearReadOnly(const std::string& path) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetAttributes(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool Win32Platform::CopyFileNoReplace(const std::string& from, const std::string& to) {
  if (Attributes(to) != INVALID_FILE_ATTRIBUTES) return false;
  // The copy is made under a temporary sibling, flushed and moved into place
  // whole: a backup torn by a kill would later be restored over a sound file.
  const std::string temporary = to + kTemporarySuffix;
  ClearReadOnly(temporary);
  DeleteFile(temporary);
  const bool wide = TooLong(from) || TooLong(temporary);
  bool ok =
      wide ? ::CopyFileW(ExtendedPath(from).c_str(), ExtendedPath(temporary).c_str(), TRUE) != 0
           : ::CopyFileA(from.c_str(), temporary.c_str(), TRUE) != 0;
  ok = ok && FlushCopy(temporary);
  if (ok) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    const DWORD flags = MOVEFILE_WRITE_THROUGH;
    ok = wide ? ::MoveFileExW(ExtendedPath(temporary).c_str(), ExtendedPath(to).c_str(), flags) != 0
              : ::MoveFileExA(temporary.c_str(), to.c_str(), flags) != 0;
  }
  if (!ok) {
    ClearReadOnly(temporary);
    DeleteFile(temporary);
  }
  return ok;
}

bool Win32Platform::MoveFileReplace(const std::string& from, const std::string& to) {
  if (IsReadOnlyFile(to)) {
    NoteError(ERROR_ACCESS_DENIED);
    return false;
  }
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const bool moved =
      TooLong(from) || TooLong(to)
          ? ::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(), flags) != 0
          : ::MoveFileExA(from.c_str(), to.c_str(), flags) != 0;
  if (!moved) NoteError();
  return moved;
}

bool Win32Platform::DeleteFile(const std::string& path) {
  if (IsReadOnlyFile(path)) return false;
  if (TooLong(path)) return ::DeleteFileW(ExtendedPath(path).c_str()) != 0;
  return ::DeleteFileA(path.c_str()) != 0;
}

bool Win32Platform::MayRewrite(const std::string& path, Rewrite how) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (IsMissing(error)) return true;
    NoteError(error);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Setting the attributes the file already has asks for the right to clear
  // the read-only one and changes nothing.
  if (readOnly && !SetAttributes(path, attributes)) {
    NoteError();
    return false;
  }
  // A replace deletes the old file; a patch writes into it. A read-only
  // file refuses both until the attribute is cleared: the right to clear it
  // is all that can be asked of it beforehand.
  if (readOnly) return true;
  const HANDLE file =
      OpenHandle(path, how == Rewrite::kInPlace ? GENERIC_WRITE : DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    NoteError();
    return false;
  }
  ::CloseHandle(file);
  return true;
}

std::unique_ptr<MappableFile> Win32Platform::OpenMappable(const std::string& path,
                                                          FileAccess access) {
  const bool writable = access == FileAccess::kReadWrite;
  if (writable && IsReadOnlyFile(path)) {
    NoteError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE file =
      OpenHandle(path, writable ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    NoteError();
    return nullptr;
  }
  return std::make_unique<Win32MappableFile>(file, writable);
}

std::unique_ptr<WritableFile> Win32Platform::NewWritableFile(const std::string& path) {
  if (IsReadOnlyFile(path)) {
    NoteError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE file = OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    NoteError();
    return nullptr;
  }
  return std::make_unique<Win32WritableFile>(file);
}

bool Win32Platform::TouchFile(const std::string& path) {
  if (IsReadOnlyFile(path)) {
    NoteError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::FILE* f = OpenStream(path, "a", L"a");
  if (f == nullptr) {
    NoteError();
    return false;
  }
  return std::fclose(f) == 0;
}

bool Win32Platform::ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                                   std::size_t* got) {
  *got = 0;
  std::FILE* f = OpenStream(path, "rb", L"rb");
  if (f == nullptr) return false;
  std::size_t r = std::fread(buffer, 1, n, f);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) return false;
  *got = r;
  return true;
}

bool Win32Platform::ListDirectory(const std::string& dir, std::vector<std::string>* names) {
  const std::string pattern = JoinPath(dir.empty() ? std::string(".") : dir, "*");
  WIN32_FIND_DATAA entry;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root directory has no "." entry and may have nothing else.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    names->clear();
    return true;
  }
  names->clear();
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  } while (::FindNextFileA(find, &entry));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) {
    names->clear();
    return false;
  }
  // The order of the entries depends on the file system; callers get a stable one.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace vq
