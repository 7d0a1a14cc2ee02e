#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace vq {
namespace {

// errno of the last call of this platform that failed on this thread.
thread_local int t_lastError = 0;

// Keeps errno (or code) as the calling thread's last error.
void NoteError(int code = errno) { t_lastError = code; }

bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Renames `from` to `to` unless `to` exists, atomically where the file
// system can (RENAME_NOREPLACE), else by a check and a rename.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Reads until n bytes or the end of the file; -1 on a read error.
ssize_t ReadFully(int fd, void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// fsync when flushing is on; 0 (success) otherwise.
int DurableSync(int fd, bool flush) { return flush ? ::fsync(fd) : 0; }

void SyncDirectoryOf(const std::string& path, bool flush) {
  if (!flush) return;
  int fd = OpenRetrying(DirectoryPart(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  DurableSync(fd, flush);
  ::close(fd);
}

// The Windows read-only attribute: an existing regular file without the owner
// write bit. Such a file refuses to be written, replaced or deleted.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

class PosixMappableFile : public MappableFile {
 public:
  PosixMappableFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~PosixMappableFile() override {
    UnmapView();
    ::close(fd_);
  }

  bool Size(std::uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  bool CreateMapping() override {
    std::uint64_t size = 0;
    if (!Size(&size) || size == 0 || size > SIZE_MAX) return false;
    // Like a Windows mapping object, the mapping keeps the size the file had
    // when it was made.
    mappingSize_ = static_cast<std::size_t>(size);
    return true;
  }

  std::uint8_t* MapView() override {
    if (mappingSize_ == 0) return nullptr;
    UnmapView();
    int protection = writable_ ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* p = ::mmap(nullptr, mappingSize_, protection, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return nullptr;
    view_ = static_cast<std::uint8_t*>(p);
    return view_;
  }

  void UnmapView() override {
    if (view_ == nullptr) return;
    if (writable_) ::msync(view_, mappingSize_, MS_SYNC);
    ::munmap(view_, mappingSize_);
    view_ = nullptr;
  }

 private:
  int fd_;
  bool writable_;
  std::size_t mappingSize_ = 0;
  std::uint8_t* view_ = nullptr;
};

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, bool flush) : fd_(fd), flush_(flush) {}
  ~PosixWritableFile() override { Close(); }

  bool Append(const void* data, std::size_t n) override {
    if (fd_ >= 0 && WriteAll(fd_, data, n)) return true;
    NoteError();
    return false;
  }
  bool Sync() override { return fd_ >= 0 && DurableSync(fd_, flush_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
  const bool flush_;
};

}  // namespace

bool PosixPlatform::GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) {
  std::string p = path.empty() ? std::string(".") : NormalizePath(path);
  // The volume of a path that does not exist yet is that of its nearest
  // existing ancestor.
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(p.c_str(), &vfs) == 0) {
      *freeBytes =
          static_cast<std::uint64_t>(vfs.f_bfree) * static_cast<std::uint64_t>(vfs.f_frsize);
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string parent = DirectoryPart(p);
    if (parent == p) return false;
    p = parent;
  }
}

ReadStatus PosixPlatform::ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  int fd = OpenRetrying(NormalizePath(path).c_str(), O_RDONLY);
  if (fd < 0) {
    NoteError();
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  while (ok) {
    const ssize_t r = ReadFully(fd, buffer, sizeof buffer);
    if (r < 0) {
      NoteError();
      ok = false;
    }
    if (r <= 0) break;
    contents->append(buffer, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!ok) contents->clear();
  return ok ? ReadStatus::kOk : ReadStatus::kFailed;
}

namespace {

// flock locks belong to the open file description: a second open of the same
// file conflicts even in the same process, and the kernel drops the lock
// when the process dies, so a killed run leaves no stale lock.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> PosixPlatform::LockFile(const std::string& path) {
  int fd = OpenRetrying(NormalizePath(path).c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    NoteError();
    return nullptr;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    NoteError();
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFileLock>(fd);
}

SystemError SystemErrorFromErrno(int code) {
  SystemError error;
  error.code = code;
  switch (code) {
    case 0:
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      error.kind = SystemErrorKind::kDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      error.kind = SystemErrorKind::kNoSpace;
      break;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
      error.kind = SystemErrorKind::kHeld;
      break;
    case ENOENT:
    case ENOTDIR:
      error.kind = SystemErrorKind::kMissing;
      break;
    default:
      error.kind = SystemErrorKind::kOther;
  }
  return error;
}

SystemError PosixPlatform::LastError() { return SystemErrorFromErrno(t_lastError); }

bool PosixPlatform::Exists(const std::string& path) {
  return ::access(NormalizePath(path).c_str(), F_OK) == 0;
}

bool PosixPlatform::GetReadOnly(const std::string& path, bool* readOnly) {
  struct stat st;
  if (::stat(NormalizePath(path).c_str(), &st) != 0) return false;
  *readOnly = (st.st_mode & S_IWUSR) == 0;
  return true;
}

bool PosixPlatform::ClearReadOnly(const std::string& path) {
  const std::string p = NormalizePath(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool PosixPlatform::CopyFileNoReplace(const std::string& from, const std::string& to) {
  const std::string source = NormalizePath(from);
  const std::string target = NormalizePath(to);
  struct stat existing;
  if (::lstat(target.c_str(), &existing) == 0) return false;
  int in = OpenRetrying(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // The copy is written to a temporary sibling and moved into place whole:
  // a backup torn by a kill would later be restored over a sound file.
  const std::string temporary = target + kTemporarySuffix;
  ::unlink(temporary.c_str());
  int out = OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ReadFully(in, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  // The copy carries the source's attributes and last-write time, as CopyFileA does.
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ok = ok && DurableSync(out, flush_) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  ok = ok && MoveNoReplace(temporary, target);
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncDirectoryOf(target, flush_);
  return true;
}

bool PosixPlatform::MoveFileReplace(const std::string& from, const std::string& to) {
  const std::string source = NormalizePath(from);
  const std::string target = NormalizePath(to);
  if (IsReadOnlyFile(target)) {
    NoteError(EACCES);
    return false;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    NoteError();
    return false;
  }
  // Write-through: the rename is on the disk before the call returns.
  SyncDirectoryOf(target, flush_);
  if (DirectoryPart(source) != DirectoryPart(target)) SyncDirectoryOf(source, flush_);
  return true;
}

bool PosixPlatform::DeleteFile(const std::string& path) {
  const std::string p = NormalizePath(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return false;
  return ::unlink(p.c_str()) == 0;
}

bool PosixPlatform::MayRewrite(const std::string& path, Rewrite how) {
  const std::string p = NormalizePath(path);
  const std::string dir = DirectoryPart(p);
  // AT_EACCESS: the process's effective ids decide, as for the calls that write.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    NoteError();
    return false;
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    NoteError();
    return false;
  }
  if (!S_ISREG(st.st_mode)) return true;
  const uid_t self = ::geteuid();
  const bool owner = self == 0 || st.st_uid == self;
  // The read-only attribute is the owner's write bit, which only the owner
  // may set again (chmod).
  if (!owner && (st.st_mode & S_IWUSR) == 0) {
    NoteError(EPERM);
    return false;
  }
  // In a sticky directory only the file's or the directory's owner may
  // rename over the file.
  struct stat dirStat;
  if (!owner && ::stat(dir.c_str(), &dirStat) == 0 && (dirStat.st_mode & S_ISVTX) != 0 &&
      dirStat.st_uid != self) {
    NoteError(EPERM);
    return false;
  }
  // The owner may always give itself the write bit.
  if (how == Rewrite::kInPlace && !owner &&
      ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) {
    NoteError();
    return false;
  }
  return true;
}

std::unique_ptr<MappableFile> PosixPlatform::OpenMappable(const std::string& path,
                                                          FileAccess access) {
  const std::string p = NormalizePath(path);
  const bool writable = access == FileAccess::kReadWrite;
  if (writable && IsReadOnlyFile(p)) {
    NoteError(EACCES);
    return nullptr;
  }
  int fd = OpenRetrying(p.c_str(), writable ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    NoteError();
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixMappableFile>(fd, writable);
}

std::unique_ptr<WritableFile> PosixPlatform::NewWritableFile(const std::string& path) {
  const std::string p = NormalizePath(path);
  if (IsReadOnlyFile(p)) {
    NoteError(EACCES);
    return nullptr;
  }
  int fd = OpenRetrying(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    NoteError();
    return nullptr;
  }
  return std::make_unique<PosixWritableFile>(fd, flush_);
}

bool PosixPlatform::TouchFile(const std::string& path) {
  const std::string p = NormalizePath(path);
  if (IsReadOnlyFile(p)) {
    NoteError(EACCES);
    return false;
  }
  int fd = OpenRetrying(p.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) {
    NoteError();
    return false;
  }
  return ::close(fd) == 0;
}

bool PosixPlatform::ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                                   std::size_t* got) {
  *got = 0;
  int fd = OpenRetrying(NormalizePath(path).c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ssize_t r = ReadFully(fd, buffer, n);
  ::close(fd);
  if (r < 0) return false;
  *got = static_cast<std::size_t>(r);
  return true;
}

bool PosixPlatform::ListDirectory(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(NormalizePath(dir).c_str());
  if (d == nullptr) return false;
  names->clear();
  while (const dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  }
  ::closedir(d);
  // readdir's order depends on the file system; callers get a stable one.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace vq
