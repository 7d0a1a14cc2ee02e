// A Platform that forwards to another one and can make chosen calls fail,
// so that tests can drive every error path of the callers: the n-th call,
// every call from the n-th on, every call of chosen kinds, or the calls a
// rule picks. It counts and
// logs every call, including the calls on the files it hands out, and can
// report a chosen amount of free disk space. Calls may come from several
// threads; they are numbered in the order they reach the platform.
//
// A failed call does nothing and returns what the real call returns on
// failure: false, null, or kFailed. A failed Append writes nothing; a
// failed Close returns false and leaves the closing to the file's destructor.
// UnmapView has no way to report failure: it is counted and logged, and
// always performed.
//
// Typical use:
//   FaultInjectionPlatform faults;
//   ScopedPlatform scope(&faults);
//   faults.FailNthCall(3);
//   ... run the code under test; CallCount() and Calls() tell what it did.
#ifndef VQ_TESTS_SUPPORT_FAULT_INJECTION_H_
#define VQ_TESTS_SUPPORT_FAULT_INJECTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_wrapper.h"

namespace vq {

enum class PlatformCall {
  kDiskFree,
  kReadFile,  // ReadWholeFile
  kLock,      // LockFile
  kExists,
  kGetAttributes,  // GetReadOnly
  kSetAttributes,  // ClearReadOnly
  kCopy,
  kMove,
  kDelete,
  kOpenMappable,
  kFileSize,       // MappableFile::Size
  kCreateMapping,  // MappableFile::CreateMapping
  kMapView,        // MappableFile::MapView
  kUnmapView,      // MappableFile::UnmapView (never fails)
  kNewWritable,
  kAppend,  // WritableFile::Append
  kSync,    // WritableFile::Sync
  kClose,   // WritableFile::Close
  kTouch,
  kReadPrefix,
  kListDirectory,
  kMayRewrite,
};
inline constexpr std::size_t kPlatformCallKinds =
    static_cast<std::size_t>(PlatformCall::kMayRewrite) + 1;

const char* PlatformCallName(PlatformCall kind);

struct PlatformCallRecord {
  PlatformCall kind;
  std::string path;    // the file the call is about (the source of a copy or move)
  std::string target;  // the target of a copy or move, else empty
  bool failed = false;
};

class FaultInjectionPlatform : public PlatformWrapper {
 public:
  // `base` must outlive this object and the files it hands out.
  explicit FaultInjectionPlatform(Platform* base = NativePlatform(Durability::kLeaveToKernel));
  ~FaultInjectionPlatform() override;

  // Calls are numbered from 1 since construction or the last ResetCalls().
  // 0 turns the rule off.
  void FailNthCall(std::uint64_t n);
  void FailCallsFrom(std::uint64_t n);
  void FailKind(PlatformCall kind, bool fail = true);
  // Fails every call for which `rule` returns true. It is given the call's
  // number and record (`failed` still false) under the platform's lock, so
  // it may keep state of its own but must not call the platform. Null
  // turns it off.
  void FailWhen(std::function<bool(std::uint64_t, const PlatformCallRecord&)> rule);
  // Turns every failure rule off (the disk-space value stays).
  void ClearFailures();

  // GetDiskFreeBytes reports this value instead of asking the base platform.
  // Called with the call's number (from 1) and kind before each call is
  // carried out; a crash test kills the process from here.
  void SetCallHook(std::function<void(std::uint64_t, PlatformCall)> hook);

  // What LastError() says after a failure made here ({kOther, 0} unless told).
  void SetInjectedError(SystemError error);

  void SetDiskFreeBytes(std::uint64_t bytes);
  void ClearDiskFreeBytes();

  std::uint64_t CallCount() const;
  std::uint64_t FailedCallCount() const;
  std::size_t CountOf(PlatformCall kind) const;
  // REQUIRES: no call in progress (the run has returned).
  const std::vector<PlatformCallRecord>& Calls() const;
  // Restarts the numbering and empties the log; failure rules stay.
  void ResetCalls();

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

  // Shared with the files handed out, so that they can count their calls.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Installs a platform as the current one for its lifetime and then restores
// the one before.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* platform) : previous_(SetCurrentPlatform(platform)) {}
  ~ScopedPlatform() { SetCurrentPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace vq

#endif  // VQ_TESTS_SUPPORT_FAULT_INJECTION_H_
