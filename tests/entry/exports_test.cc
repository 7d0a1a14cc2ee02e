/*
 * Tests the two exported entry points, UpDate and vq110062_0000, which take the same request in
 * different block layouts. ExportsTest calls them as linked functions over a RecordingPlatform,
 * while SharedLibraryTest loads the built library and calls them through looked-up pointers on the
 * real file system. Both feed on the Host helpers, which build argument blocks filled with a
 * pattern, and on StampedRoot, which lays out a product directory and a package directory with
 * version stamps. The results checked are the return code, 0 or 1, and the stamps left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry/recording_platform.h"
#include "entry/update_run.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "vqupdate/vqupdate.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#include <dlfcn.h>
#endif

namespace vq {
namespace {

using test::RecordingPlatform;
using test::TempDir;

using UpDateFunction = std::int32_t(VQ_CDECL*)(const char*, const UpdateOptions*,
                                               const PackageEntry*, std::uint32_t, std::uint32_t);
using SlotFunction = std::int32_t(VQ_STDCALL*)(const char*, const PathSlot*, std::uint32_t,
                                               std::uint32_t, std::uint32_t);

// The host's blocks: every byte the library must not read holds a pattern.
UpdateOptions HostOptions(std::uint32_t count) {
  // Only packageCount gets a meaningful value; a library that read another field would see 0xA5
  // bytes rather than a harmless zero.
  UpdateOptions options;
  std::memset(&options, 0xA5, sizeof options);
  options.packageCount = count;
  return options;
}

std::vector<PackageEntry> HostEntries(const std::vector<std::string>& paths) {
  std::vector<PackageEntry> entries(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::memset(&entries[i], 0x5A, sizeof entries[i]);
    // Copies the NUL only if it fits: a 259-character path takes 260 bytes with its terminator,
    // while a 300-character one fills the 260 bytes and leaves none.
    std::memcpy(entries[i].path, paths[i].c_str(), std::min<std::size_t>(paths[i].size() + 1, 260));
  }
  return entries;
}

std::vector<PathSlot> HostSlots(const std::vector<std::string>& paths) {
  std::vector<PathSlot> slots(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::memset(&slots[i], 0x5A, sizeof slots[i]);
    // The same cut as in HostEntries, so one path list gives both exports the same bytes.
    std::memcpy(slots[i].path, paths[i].c_str(), std::min<std::size_t>(paths[i].size() + 1, 260));
  }
  return slots;
}

// A product root with stamp files; versions null mean no such key.
struct StampedRoot {
  explicit StampedRoot(const char* localVersion, const char* packageVersion) {
    // The directories must exist before the stamp files can be written into them.
    mkdir((root + "/VQ3").c_str(), 0755);
    mkdir((root + "/pkg").c_str(), 0755);
    if (localVersion) Write(localStamp, "DataFileVersion", localVersion);
    if (packageVersion) Write(root + "/pkg/vq120011.con", "DataFileVersion", packageVersion);
  }
  static void Write(const std::string& path, const char* key, const char* value) {
    IniFileWriteString("HEADER", key, value, path);
  }
  std::string Read(const char* key) const {
    return IniFileReadString("HEADER", key, "<none>", 1024, localStamp);
  }

  TempDir dir;
  // Drops the last character of the directory's path, so that the later "/VQ3" and "\\pkg" pieces
  // supply the separator. The member order matters: root is built from dir, and localStamp from
  // root.
  std::string root = dir.path().substr(0, dir.path().size() - 1);
  std::string localStamp = root + "/VQ3/vq120011.con";
};

// The paths are a function because each export runs on a root of its own, whose name is known only
// at run time.
struct Scenario {
  const char* name;
  const char* localVersion;
  const char* packageVersion;
  // The package paths for a root.
  std::function<std::vector<std::string>(const std::string&)> paths;
  int result;
};

std::vector<std::string> OnePackage(const std::string& root) {
  return {root + "\\pkg\\vq100006.vqi"};
}

// Expected results by version and path shape. "1.2.3.000001" against "1.2.3.000002" counts as
// equal, as only the first three numbers are compared.
std::vector<Scenario> Scenarios() {
  return {
      {"equal versions", "1.2.3.000001", "1.2.3.000002", OnePackage, 0},
      {"local newer", "1.2.4.000000", "1.2.3.000000", OnePackage, 1},
      {"package newer", "1.2.3.000000", "1.2.4.000000", OnePackage, 1},
      {"no package version", "1.2.3.000000", nullptr, OnePackage, 1},
      {"no packages", "1.2.3.000000", "1.0.0.000000",
       [](const std::string&) { return std::vector<std::string>{}; }, 0},
      {"first path without separator", "1.2.4.000000", "1.2.3.000000",
       [](const std::string& root) {
         // The first path has no directory part, and 1 is expected although the second path has
         // one.
         return std::vector<std::string>{"vq100006.vqi", root + "\\pkg\\x.vqi"};
       },
       1},
      {"path of 259 characters", "1.2.3.000000", "1.2.3.000000",
       [](const std::string& root) {
         const std::string dir = root + "/pkg/";
         // Padding with 259 - dir.size() characters makes the whole path exactly 259 long, the
         // longest that still leaves room for its NUL.
         return std::vector<std::string>{dir + std::string(259 - dir.size(), 'p')};
       },
       0},
      // Equal versions: a cut path would be used and give 0.
      {"path without NUL in 260 characters", "1.2.3.000000", "1.2.3.000000",
       [](const std::string& root) {
         const std::string dir = root + "/pkg/";
         return std::vector<std::string>{dir + std::string(300 - dir.size(), 'p')};
       },
       1},
  };
}

class ExportsTest : public testing::Test {
 protected:
  // Stays installed as the current platform while the fixture lives, which is how it reaches
  // exports that have no platform parameter.
  RecordingPlatform platform_;
};

TEST_F(ExportsTest, SlotExportGivesTheSameResultAndStampsAsUpDate) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    // Two roots with the same stamps, because a run can rewrite the local stamp and would change
    // the starting point of the second call.
    StampedRoot viaUpDate(s.localVersion, s.packageVersion);
    StampedRoot viaSlots(s.localVersion, s.packageVersion);

    const std::vector<std::string> paths = s.paths(viaUpDate.root);
    const UpdateOptions options = HostOptions(static_cast<std::uint32_t>(paths.size()));
    const std::vector<PackageEntry> entries = HostEntries(paths);
    // The last two arguments get arbitrary values; the expected result takes no account of them.
    EXPECT_EQ(UpDate(viaUpDate.root.c_str(), &options, entries.data(), 0xDEADBEEF, 7), s.result);

    const std::vector<PathSlot> slots = HostSlots(s.paths(viaSlots.root));
    EXPECT_EQ(vq110062_0000(viaSlots.root.c_str(), slots.data(),
                            static_cast<std::uint32_t>(slots.size()), 0xDEADBEEF, 7),
              s.result);

    for (const char* key : {"DataFileVersion", "lasterror"}) {
      EXPECT_EQ(viaSlots.Read(key), viaUpDate.Read(key)) << key;
    }
  }
}

TEST_F(ExportsTest, NullArguments) {
  const UpdateOptions options = HostOptions(1);
  const std::vector<PackageEntry> entries = HostEntries({"C:\\Down\\a.vqi"});
  const std::vector<PathSlot> slots = HostSlots({"C:\\Down\\a.vqi"});
  EXPECT_EQ(UpDate(nullptr, &options, entries.data(), 0, 0), 1);
  EXPECT_EQ(UpDate("C:\\App", nullptr, entries.data(), 0, 0), 1);
  EXPECT_EQ(UpDate("C:\\App", &options, nullptr, 0, 0), 1);
  EXPECT_EQ(vq110062_0000(nullptr, slots.data(), 1, 0, 0), 1);
  EXPECT_EQ(vq110062_0000("C:\\App", nullptr, 1, 0, 0), 1);
  // A null slot array is accepted when the count is 0, since there is nothing to read from it.
  EXPECT_EQ(vq110062_0000("C:\\App", nullptr, 0, 0, 0), 0);
  // None of the calls above, including the one that returns 0, may have reached the platform.
  EXPECT_EQ(platform_.CallCount(), 0u);
}

TEST_F(ExportsTest, NoExceptionReachesTheHost) {
  // Equal versions give 0 in the scenarios above, so the 1 expected below can be put down to the
  // exception.
  StampedRoot root("1.0.0.000000", "1.0.0.000000");
  platform_.throwOnDiskFree = true;
  const std::vector<std::string> paths = OnePackage(root.root);
  const UpdateOptions options = HostOptions(1);
  const std::vector<PackageEntry> entries = HostEntries(paths);
  const std::vector<PathSlot> slots = HostSlots(paths);
  const TestEnv env(platform_);
  // Proves first that the exception really leaves RunUpdate; without this, the checks on the
  // exports could pass with nothing thrown.
  ASSERT_THROW(RunUpdate(env, root.root.c_str(), &options, entries.data()), std::runtime_error);
  EXPECT_EQ(UpDate(root.root.c_str(), &options, entries.data(), 0, 0), 1);
  EXPECT_EQ(vq110062_0000(root.root.c_str(), slots.data(), 1, 0, 0), 1);
}

// The built library, loaded the way the host loads it.
class SharedLibraryTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can use both pointers
  // without checking them.
  void SetUp() override {
#ifdef _WIN32
    handle_ = LoadLibraryA(VQ_SHARED_LIBRARY);
    ASSERT_NE(handle_, nullptr) << VQ_SHARED_LIBRARY;
    // Through void*: FARPROC is a stdcall pointer on 32-bit Windows, and a
    // direct cast to the cdecl UpDate is a warning there.
    upDate_ = reinterpret_cast<UpDateFunction>(
        reinterpret_cast<void*>(GetProcAddress(handle_, "UpDate")));
    slots_ = reinterpret_cast<SlotFunction>(
        reinterpret_cast<void*>(GetProcAddress(handle_, "vq110062_0000")));
#else
    // RTLD_NOW resolves undefined functions at load time, so a missing one fails here and not at
    // the first call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
    // loaded later.
    handle_ = dlopen(VQ_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    upDate_ = reinterpret_cast<UpDateFunction>(dlsym(handle_, "UpDate"));
    slots_ = reinterpret_cast<SlotFunction>(dlsym(handle_, "vq110062_0000"));
#endif
    ASSERT_NE(upDate_, nullptr);
    ASSERT_NE(slots_, nullptr);
  }
  // GoogleTest calls TearDown even after SetUp has failed, hence the null checks.
  void TearDown() override {
#ifdef _WIN32
    if (handle_ != nullptr) FreeLibrary(handle_);
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
  }

#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  // Both pointers lead into the loaded library and are valid only until TearDown unloads it.
  UpDateFunction upDate_ = nullptr;
  SlotFunction slots_ = nullptr;
};

TEST_F(SharedLibraryTest, ExportsAnswerHandBuiltBlocks) {
  const UpdateOptions none = HostOptions(0);
  // With a count of 0 the entry array may be null.
  EXPECT_EQ(upDate_("C:\\App", &none, nullptr, 0xFFFFFFFF, 0xFFFFFFFF), 0);
  EXPECT_EQ(slots_("C:\\App", nullptr, 0, 0xFFFFFFFF, 0xFFFFFFFF), 0);

  // Refused before anything is touched.
  const UpdateOptions one = HostOptions(1);
  // A bare file name has no directory to take the package stamp from, so the run is refused.
  const std::vector<PackageEntry> entries = HostEntries({"vq100006.vqi"});
  const std::vector<PathSlot> slots = HostSlots({"vq100006.vqi"});
  EXPECT_EQ(upDate_("C:\\App", &one, entries.data(), 1, 2), 1);
  EXPECT_EQ(upDate_(nullptr, &one, entries.data(), 1, 2), 1);
  EXPECT_EQ(slots_("C:\\App", slots.data(), 1, 1, 2), 1);
  EXPECT_EQ(slots_("C:\\App", nullptr, 1, 1, 2), 1);
  // 300 characters fill all 260 bytes of the slot, so no NUL is left in it.
  const std::vector<PathSlot> unterminated = HostSlots({std::string(300, 'p')});
  EXPECT_EQ(slots_("C:\\App", unterminated.data(), 1, 1, 2), 1);
}

TEST_F(SharedLibraryTest, ReadsTheStampFiles) {
  StampedRoot equal("1.2.3.000001", "1.2.3.000002");
  std::uint64_t freeBytes = 0;
  // The loaded library works on the real disk, so the outcome depends on its free space; 184549376
  // is 176 * 1024 * 1024. If the query itself fails, the test goes on.
  if (NativePlatform()->GetDiskFreeBytes(equal.root, &freeBytes) && freeBytes < 184549376) {
    GTEST_SKIP() << "the temporary directory's volume has less than 176 MiB free";
  }
  const std::vector<std::string> paths = OnePackage(equal.root);
  const UpdateOptions options = HostOptions(1);
  // The temporary vector lives until the end of the full expression, so data() stays valid for the
  // whole call.
  EXPECT_EQ(upDate_(equal.root.c_str(), &options, HostEntries(paths).data(), 0, 0), 0);
  EXPECT_EQ(slots_(equal.root.c_str(), HostSlots(paths).data(), 1, 0, 0), 0);

  StampedRoot older("1.2.4.000000", "1.2.3.000000");
  EXPECT_EQ(upDate_(older.root.c_str(), &options, HostEntries(OnePackage(older.root)).data(), 0, 0),
            1);
  // The local stamp goes from 1.2.4 down to the package's 1.2.3 although the call returned 1, so
  // the return code alone does not tell whether the stamp changed.
  EXPECT_EQ(older.Read("DataFileVersion"), "1.2.3.000000");
}

}  // namespace
}  // namespace vq
