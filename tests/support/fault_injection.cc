/*
 * Wraps a platform so that its file operations can be counted, logged and made to fail on demand.
 * An operation first goes through State::Fail, which numbers it, records it and decides its fate;
 * a call chosen to fail returns its failure value, and the others go on to the wrapped platform.
 * Files opened here are wrapped too and share the same State, so their reads, writes and mappings
 * fall into one numbering with the platform's own calls. Failures are armed through the setters
 * and stay armed until changed or cleared. LastError then answers from the injected error or from
 * the wrapped platform, depending on how the calling thread's latest operation ended.
 */
#include "support/fault_injection.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace vq {

// Calls come from several threads of one run: one lock numbers and logs them.
struct FaultInjectionPlatform::State {
  std::mutex mutex;
  // Number of the latest call. It is raised before any test, so the first call is 1.
  std::uint64_t calls = 0;
  std::uint64_t failed = 0;
  // Zero arms nothing, because call numbers start at 1.
  std::uint64_t failNth = 0;
  std::uint64_t failFrom = 0;
  std::array<bool, kPlatformCallKinds> failKind{};
  // Empty means the real figure is asked for; a stored 0 is an override that reports a full disk.
  std::optional<std::uint64_t> diskFree;
  std::vector<PlatformCallRecord> log;
  // Runs with the mutex held, so it must not call back into this platform or its files: the mutex
  // is not recursive.
  std::function<void(std::uint64_t, PlatformCall)> hook;
  // What LastError reports after an injected failure.
  SystemError injected{SystemErrorKind::kOther, 0};
  // Whether the last call on each thread failed here rather than below.
  static thread_local bool lastInjected;
  // Under the same restriction as the hook: it runs inside the lock.
  std::function<bool(std::uint64_t, const PlatformCallRecord&)> rule;

  // Counts and logs one call; true when it is to fail.
  bool Fail(PlatformCall kind, const std::string& path, const std::string& target = std::string()) {
    // Held for the decision and the logging only. The forwarded call happens after Fail returns,
    // so log order is the order of entry here, not the order in which the underlying operations
    // finish.
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    if (hook) hook(calls, kind);
    PlatformCallRecord record{kind, path, target, false};
    // With failNth 3 and failFrom 5, calls 1, 2 and 4 pass, while 3, 5 and all later ones fail. A
    // kind set in failKind fails whatever its number.
    record.failed = calls == failNth || (failFrom != 0 && calls >= failFrom) ||
                    failKind[static_cast<std::size_t>(kind)];
    // The rule is asked only about calls that nothing else has failed, so a rule that keeps its
    // own count does not see the rest. The record it gets still has failed set to false.
    if (!record.failed && rule) record.failed = rule(calls, record);
    if (record.failed) ++failed;
    // Written on success as well, so that a passing call hands LastError back to the wrapped
    // platform.
    lastInjected = record.failed;
    log.push_back(std::move(record));
    // The record has been moved into the log, so the answer is read from there.
    return log.back().failed;
  }
};

thread_local bool FaultInjectionPlatform::State::lastInjected = false;

namespace {

using State = FaultInjectionPlatform::State;

// Holds State by shared pointer, so logging still works if the file outlives the platform object
// that opened it.
class FaultyMappableFile : public MappableFile {
 public:
  FaultyMappableFile(std::unique_ptr<MappableFile> base, std::shared_ptr<State> state,
                     std::string path)
      : base_(std::move(base)), state_(std::move(state)), path_(std::move(path)) {}

  bool Size(std::uint64_t* size) override {
    // On an injected failure *size is left unwritten.
    if (state_->Fail(PlatformCall::kFileSize, path_)) return false;
    return base_->Size(size);
  }
  bool CreateMapping() override {
    if (state_->Fail(PlatformCall::kCreateMapping, path_)) return false;
    return base_->CreateMapping();
  }
  std::uint8_t* MapView() override {
    if (state_->Fail(PlatformCall::kMapView, path_)) return nullptr;
    return base_->MapView();
  }
  void UnmapView() override {
    // There is no result through which to report a failure, so the answer is ignored and the view
    // is unmapped regardless. A failure armed for this call still shows in the log, the failure
    // count and LastError.
    state_->Fail(PlatformCall::kUnmapView, path_);
    base_->UnmapView();
  }

 private:
  std::unique_ptr<MappableFile> base_;
  std::shared_ptr<State> state_;
  std::string path_;
};

// Counterpart of FaultyMappableFile for written files, with the same shared State.
class FaultyWritableFile : public WritableFile {
 public:
  FaultyWritableFile(std::unique_ptr<WritableFile> base, std::shared_ptr<State> state,
                     std::string path)
      : base_(std::move(base)), state_(std::move(state)), path_(std::move(path)) {}

  bool Append(const void* data, std::size_t n) override {
    // An injected failure writes nothing at all; partial writes are not imitated.
    if (state_->Fail(PlatformCall::kAppend, path_)) return false;
    return base_->Append(data, n);
  }
  bool Sync() override {
    if (state_->Fail(PlatformCall::kSync, path_)) return false;
    return base_->Sync();
  }
  bool Close() override {
    // The wrapped file is not asked to close here; it stays owned by this object until
    // destruction.
    if (state_->Fail(PlatformCall::kClose, path_)) return false;
    return base_->Close();
  }

 private:
  std::unique_ptr<WritableFile> base_;
  std::shared_ptr<State> state_;
  std::string path_;
};

}  // namespace

const char* PlatformCallName(PlatformCall kind) {
  switch (kind) {
    case PlatformCall::kDiskFree:
      return "DiskFree";
    case PlatformCall::kReadFile:
      return "ReadFile";
    case PlatformCall::kLock:
      return "Lock";
    case PlatformCall::kExists:
      return "Exists";
    case PlatformCall::kGetAttributes:
      return "GetAttributes";
    case PlatformCall::kSetAttributes:
      return "SetAttributes";
    case PlatformCall::kCopy:
      return "Copy";
    case PlatformCall::kMove:
      return "Move";
    case PlatformCall::kDelete:
      return "Delete";
    case PlatformCall::kOpenMappable:
      return "OpenMappable";
    case PlatformCall::kFileSize:
      return "FileSize";
    case PlatformCall::kCreateMapping:
      return "CreateMapping";
    case PlatformCall::kMapView:
      return "MapView";
    case PlatformCall::kUnmapView:
      return "UnmapView";
    case PlatformCall::kNewWritable:
      return "NewWritable";
    case PlatformCall::kAppend:
      return "Append";
    case PlatformCall::kSync:
      return "Sync";
    case PlatformCall::kClose:
      return "Close";
    case PlatformCall::kTouch:
      return "Touch";
    case PlatformCall::kReadPrefix:
      return "ReadPrefix";
    case PlatformCall::kListDirectory:
      return "ListDirectory";
    case PlatformCall::kMayRewrite:
      return "MayRewrite";
  }
  // Reached only for a value outside the enumerators above. With no default label, compilers that
  // check enum switches can point out a missing kind.
  return "?";
}

FaultInjectionPlatform::FaultInjectionPlatform(Platform* base)
    : PlatformWrapper(base), state_(std::make_shared<State>()) {}

FaultInjectionPlatform::~FaultInjectionPlatform() = default;

// Counted from the last ResetCalls, not from this call: after four calls, passing 5 fails the next
// one.
void FaultInjectionPlatform::FailNthCall(std::uint64_t n) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failNth = n;
}
void FaultInjectionPlatform::FailCallsFrom(std::uint64_t n) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failFrom = n;
}
void FaultInjectionPlatform::FailKind(PlatformCall kind, bool fail) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failKind[static_cast<std::size_t>(kind)] = fail;
}
void FaultInjectionPlatform::FailWhen(
    std::function<bool(std::uint64_t, const PlatformCallRecord&)> rule) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->rule = std::move(rule);
}
// Disarms the failures and restores the default injected error. The call hook, the disk-free
// override, the counters and the log are kept.
void FaultInjectionPlatform::ClearFailures() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failNth = 0;
  state_->failFrom = 0;
  state_->failKind.fill(false);
  state_->injected = SystemError{SystemErrorKind::kOther, 0};
  state_->rule = nullptr;
}

void FaultInjectionPlatform::SetCallHook(std::function<void(std::uint64_t, PlatformCall)> hook) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hook = std::move(hook);
}

void FaultInjectionPlatform::SetDiskFreeBytes(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->diskFree = bytes;
}
void FaultInjectionPlatform::ClearDiskFreeBytes() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->diskFree.reset();
}

std::uint64_t FaultInjectionPlatform::CallCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}
std::uint64_t FaultInjectionPlatform::FailedCallCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->failed;
}
// Counts failed calls as well as passed ones, since the log holds both.
std::size_t FaultInjectionPlatform::CountOf(PlatformCall kind) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::size_t n = 0;
  for (const PlatformCallRecord& record : state_->log) n += record.kind == kind ? 1 : 0;
  return n;
}
const std::vector<PlatformCallRecord>& FaultInjectionPlatform::Calls() const { return state_->log; }
// Numbering restarts at 1 while armed failures stay, so an nth-call failure that has already
// struck can strike again.
void FaultInjectionPlatform::ResetCalls() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->calls = 0;
  state_->failed = 0;
  state_->log.clear();
}

bool FaultInjectionPlatform::GetDiskFreeBytes(const std::string& path, std::uint64_t* freeBytes) {
  // An armed failure wins over the disk-free override.
  if (state_->Fail(PlatformCall::kDiskFree, path)) return false;
  std::optional<std::uint64_t> diskFree;
  {
    // Fail has released the mutex by now, so it is taken again for a copy of the override and
    // dropped before the wrapped platform is called.
    std::lock_guard<std::mutex> lock(state_->mutex);
    diskFree = state_->diskFree;
  }
  if (diskFree) {
    *freeBytes = *diskFree;
    return true;
  }
  return PlatformWrapper::GetDiskFreeBytes(path, freeBytes);
}

ReadStatus FaultInjectionPlatform::ReadWholeFile(const std::string& path, std::string* contents) {
  if (state_->Fail(PlatformCall::kReadFile, path)) {
    // Cleared so that the caller cannot mistake earlier contents for data that was read.
    contents->clear();
    return ReadStatus::kFailed;
  }
  return PlatformWrapper::ReadWholeFile(path, contents);
}

void FaultInjectionPlatform::SetInjectedError(SystemError error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->injected = error;
}

SystemError FaultInjectionPlatform::LastError() {
  // The flag is per thread, so one thread's injected failure does not hide another's real error.
  // LastError itself is neither counted nor logged.
  if (!State::lastInjected) return PlatformWrapper::LastError();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->injected;
}

std::unique_ptr<FileLock> FaultInjectionPlatform::LockFile(const std::string& path) {
  if (state_->Fail(PlatformCall::kLock, path)) return nullptr;
  return PlatformWrapper::LockFile(path);
}

bool FaultInjectionPlatform::Exists(const std::string& path) {
  // The result alone looks the same as a missing file; LastError tells them apart.
  if (state_->Fail(PlatformCall::kExists, path)) return false;
  return PlatformWrapper::Exists(path);
}

bool FaultInjectionPlatform::GetReadOnly(const std::string& path, bool* readOnly) {
  if (state_->Fail(PlatformCall::kGetAttributes, path)) return false;
  return PlatformWrapper::GetReadOnly(path, readOnly);
}

bool FaultInjectionPlatform::ClearReadOnly(const std::string& path) {
  if (state_->Fail(PlatformCall::kSetAttributes, path)) return false;
  return PlatformWrapper::ClearReadOnly(path);
}

bool FaultInjectionPlatform::MayRewrite(const std::string& path, Rewrite how) {
  if (state_->Fail(PlatformCall::kMayRewrite, path)) return false;
  return PlatformWrapper::MayRewrite(path, how);
}

bool FaultInjectionPlatform::CopyFileNoReplace(const std::string& from, const std::string& to) {
  // Both paths go into the record, so a rule can pick a call by its source or its target.
  if (state_->Fail(PlatformCall::kCopy, from, to)) return false;
  return PlatformWrapper::CopyFileNoReplace(from, to);
}

bool FaultInjectionPlatform::MoveFileReplace(const std::string& from, const std::string& to) {
  if (state_->Fail(PlatformCall::kMove, from, to)) return false;
  return PlatformWrapper::MoveFileReplace(from, to);
}

bool FaultInjectionPlatform::DeleteFile(const std::string& path) {
  if (state_->Fail(PlatformCall::kDelete, path)) return false;
  return PlatformWrapper::DeleteFile(path);
}

std::unique_ptr<MappableFile> FaultInjectionPlatform::OpenMappable(const std::string& path,
                                                                   FileAccess access) {
  if (state_->Fail(PlatformCall::kOpenMappable, path)) return nullptr;
  std::unique_ptr<MappableFile> file = PlatformWrapper::OpenMappable(path, access);
  // A real failure of the wrapped platform is logged as passed, and LastError asks that platform
  // for the reason.
  if (!file) return nullptr;
  return std::make_unique<FaultyMappableFile>(std::move(file), state_, path);
}

std::unique_ptr<WritableFile> FaultInjectionPlatform::NewWritableFile(const std::string& path) {
  if (state_->Fail(PlatformCall::kNewWritable, path)) return nullptr;
  std::unique_ptr<WritableFile> file = PlatformWrapper::NewWritableFile(path);
  if (!file) return nullptr;
  return std::make_unique<FaultyWritableFile>(std::move(file), state_, path);
}

bool FaultInjectionPlatform::TouchFile(const std::string& path) {
  if (state_->Fail(PlatformCall::kTouch, path)) return false;
  return PlatformWrapper::TouchFile(path);
}

bool FaultInjectionPlatform::ReadFilePrefix(const std::string& path, void* buffer, std::size_t n,
                                            std::size_t* got) {
  if (state_->Fail(PlatformCall::kReadPrefix, path)) {
    *got = 0;
    return false;
  }
  return PlatformWrapper::ReadFilePrefix(path, buffer, n, got);
}

bool FaultInjectionPlatform::ListDirectory(const std::string& dir,
                                           std::vector<std::string>* names) {
  if (state_->Fail(PlatformCall::kListDirectory, dir)) return false;
  return PlatformWrapper::ListDirectory(dir, names);
}

}  // namespace vq
