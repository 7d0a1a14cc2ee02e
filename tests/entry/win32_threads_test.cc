// The threads of a run are the run's alone: when UpDate returns, the process
// has the threads it had before. A thread left behind would keep a host
// that unloads the DLL, or exits, waiting on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "entry/work_pool.h"
#include "platform/platform_wrapper.h"
#include "platform/win32_headers.h"
#include "support/fault_injection.h"
#include "support/update_scenario.h"

#include <tlhelp32.h>

namespace vq {
namespace {

// The threads of this process, as the system lists them; -1 when it cannot.
int ProcessThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return count;
}

// Notes which threads open files and how many threads the process has
// meanwhile, so that a test knows the run worked on several.
class ThreadWatch : public PlatformWrapper {
 public:
  explicit ThreadWatch(Platform* target) : PlatformWrapper(target) {}

  ReadStatus ReadWholeFile(const std::string& path, std::string* contents) override {
    Note();
    return PlatformWrapper::ReadWholeFile(path, contents);
  }
  std::unique_ptr<MappableFile> OpenMappable(const std::string& path, FileAccess access) override {
    Note();
    return PlatformWrapper::OpenMappable(path, access);
  }
  std::unique_ptr<WritableFile> NewWritableFile(const std::string& path) override {
    Note();
    return PlatformWrapper::NewWritableFile(path);
  }

  std::size_t Callers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callers_.size();
  }
  int MostThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostThreads_;
  }

 private:
  void Note() {
    const int threads = ProcessThreadCount();
    std::lock_guard<std::mutex> lock(mutex_);
    callers_.insert(GetCurrentThreadId());
    mostThreads_ = std::max(mostThreads_, threads);
  }

  std::mutex mutex_;
  std::set<DWORD> callers_;
  int mostThreads_ = 0;
};

// Through the export (as many threads as the machine allows) and through the
// run with four threads asked for: the pool's threads come and go with the
// run. The count before is taken before the scenario's own runs, so that a
// pool kept alive from one run to the next counts too.
TEST(Win32ThreadsTest, UpdateLeavesNoThreadBehind) {
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(threads == 0 ? "UpDate" : "four threads");
    if (UpdateThreadCount(threads) < 2) {
      GTEST_SKIP() << "one core: UpDate runs on the caller's thread alone";
    }
    const int before = ProcessThreadCount();
    ASSERT_GT(before, 0);
    test::UpdateScenario scenario(threads);
    scenario.inst.Restore(scenario.start);
    ThreadWatch watch(CurrentPlatform());
    {
      ScopedPlatform scope(&watch);
      ASSERT_EQ(scenario.inst.Run(scenario.packages), 0);
    }
    EXPECT_GT(watch.Callers(), 1u) << "the run did not use the pool";
    EXPECT_GT(watch.MostThreads(), before);
    EXPECT_EQ(ProcessThreadCount(), before);
  }
}

}  // namespace
}  // namespace vq
