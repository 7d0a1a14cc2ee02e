// The one door to the operating system. Everything the library needs of the
// file system, file locks and file mapping goes through a Platform that the
// caller passes in, so that tests can hand in a fault-injecting one. Paths are Windows paths in
// which both '\' and '/' separate; every implementation accepts both.
#ifndef VQ_PLATFORM_PLATFORM_H_
#define VQ_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vq {

// A file created or truncated for writing ("wb").
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Appends n bytes; false when they could not all be written.
  virtual bool Append(const void* data, std::size_t n) = 0;
  // Flushes the data to the disk (fsync, FlushFileBuffers).
  virtual bool Sync() = 0;
  // Closes the file; false when buffered data could not be written. Safe to
  // call twice; the destructor closes an open file.
  virtual bool Close() = 0;
};

// An open existing file that can be mapped whole (CreateFileA with share mode
// read|write|delete, then CreateFileMappingA / MapViewOfFile).
class MappableFile {
 public:
  virtual ~MappableFile() = default;
  // Size of the file; false when it cannot be taken.
  virtual bool Size(std::uint64_t* size) = 0;
  // Creates the mapping object for the whole file. Fails for an empty file.
  virtual bool CreateMapping() = 0;
  // Maps a view of the whole file (read-only or writable as opened); null on
  // failure or without a mapping. A new view replaces (unmaps) the old one.
  virtual std::uint8_t* MapView() = 0;
  // Unmaps the current view, flushing a writable view's changes to the file.
  virtual void UnmapView() = 0;
};

enum class FileAccess { kRead, kReadWrite };

enum class ReadStatus { kOk, kMissing, kFailed };

// How a file is rewritten: a finished sibling renamed over it (a save, a
// rollback), or its bytes changed where they lie (a patched part file).
enum class Rewrite { kRename, kInPlace };

// Holds a lock taken by Platform::LockFile; destroying it releases the lock.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// What the system said when a call failed, sorted for the reasons a run
// gives. The code is the system's own (errno, GetLastError).
enum class SystemErrorKind {
  kNone,     // no failure known
  kDenied,   // permission denied, a read-only file or file system
  kNoSpace,  // the disk or the quota is full
  kHeld,     // a lock or a share mode held by another handle
  kMissing,  // no such file or directory
  kOther,
};

struct SystemError {
  SystemErrorKind kind = SystemErrorKind::kNone;
  std::int32_t code = 0;
};

// What the system calls the code of a SystemError, for reports.
#ifdef _WIN32
inline constexpr char kSystemErrorCodeName[] = "GetLastError";
#else
inline constexpr char kSystemErrorCodeName[] = "errno";
#endif

// "permission denied", "no space left on the device", ... for reports.
const char* Describe(SystemErrorKind kind);
// The kind's words and the system's own code: "permission denied (system
// error 13)"; for reports.
std::string Describe(const SystemError& error);

class Platform {
 public:
  virtual ~Platform() = default;

  // Total free bytes of the volume holding `path` (not the caller's quota).
  virtual bool GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) = 0;

  // The whole contents of a file. kMissing when no file of that name exists
  // (nor its directory); kFailed when one exists but cannot be opened or read.
  virtual ReadStatus ReadWholeFile(const std::string& path, std::string* contents) = 0;

  // An exclusive lock on the file (created when missing), held until the
  // returned object is destroyed or the process ends, whichever comes first;
  // null at once when another holder has it or the file cannot be opened.
  // Two locks on one file conflict also within one process.
  virtual std::unique_ptr<FileLock> LockFile(const std::string& path) = 0;

  // The system's error of the last call of this platform that failed on
  // the calling thread. Only meaningful right after a failed call: a call
  // that succeeds leaves it as it was.
  virtual SystemError LastError() { return {}; }

  // The `_access(path, 0)` test: true when a file or directory of that name exists.
  virtual bool Exists(const std::string& path) = 0;
  // GetFileAttributesA: false when the file does not exist (or cannot be
  // queried); otherwise tells whether it carries the read-only attribute.
  virtual bool GetReadOnly(const std::string& path, bool* readOnly) = 0;
  // SetFileAttributesA without the read-only attribute; other attributes stay.
  virtual bool ClearReadOnly(const std::string& path) = 0;

  // CopyFileA in fail-if-exists mode: false, and nothing changed, when the
  // target exists or the source is missing.
  virtual bool CopyFileNoReplace(const std::string& from, const std::string& to) = 0;
  // MoveFileExA(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
  virtual bool MoveFileReplace(const std::string& from, const std::string& to) = 0;
  // DeleteFileA.
  virtual bool DeleteFile(const std::string& path) = 0;
  // Whether this process may rewrite the file at `path` as `how` says,
  // clearing its read-only attribute first when it has one; nothing is
  // changed. A missing file (or a directory there) passes: creating it is
  // the directory's business. POSIX also asks the directory for the write
  // and search permission that a new sibling and a rename need. False, with
  // LastError set, when the system would refuse.
  virtual bool MayRewrite(const std::string& path, Rewrite how) = 0;

  // Opens an existing file for mapping; null when it cannot be opened. Never
  // creates a file; never locks other users out.
  virtual std::unique_ptr<MappableFile> OpenMappable(const std::string& path,
                                                     FileAccess access) = 0;
  // Creates or truncates a file for writing ("wb"); null on failure.
  virtual std::unique_ptr<WritableFile> NewWritableFile(const std::string& path) = 0;
  // Opens for appending ("a") and closes at once: creates an empty file when
  // none exists, leaves an existing one unchanged.
  virtual bool TouchFile(const std::string& path) = 0;
  // Opens "rb" and reads up to n bytes from the start; false when the file
  // cannot be opened. *got receives the number of bytes read.
  virtual bool ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                              std::size_t* got) = 0;
  // Names (not paths) of the entries of a directory; false when it cannot be read.
  virtual bool ListDirectory(const std::string& dir, std::vector<std::string>* names) = 0;
};

// Whether the native platform flushes written files and directories to the
// disk before it reports them written. Always on in the product; tools and
// test suites that write thousands of throw-away files leave it to the
// kernel, since a killed process loses nothing the kernel holds. The Win32
// platform always flushes.
enum class Durability { kFlushToDisk, kLeaveToKernel };

// The native platform of this build (POSIX or Win32); one instance per
// durability, living as long as the process.
Platform* NativePlatform(Durability durability = Durability::kFlushToDisk);

// The platform the exports hand to a run: the native one unless replaced.
// In the library only the exports read it; everything below them takes its
// platform as a parameter. vqtool and the test support read it too, so that
// a test's replacement reaches the files they read and the runs they start.
Platform* CurrentPlatform();
// Replaces the current platform and returns the previous one; null restores
// the native platform. The caller keeps ownership.
Platform* SetCurrentPlatform(Platform* platform);

}  // namespace vq

#endif  // VQ_PLATFORM_PLATFORM_H_
