// A whole update through the exported UpDate on a scratch installation made
// once per process. The input is split into the main package file, its
// companion file and the package stamp file (see SplitUpdateInput); after
// each call the database directory is put back exactly as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "support/installation.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  Require(static_cast<bool>(out));
}

struct Scratch {
  Scratch() {
    for (std::uint8_t type : vq::fuzz::kScratchTypes)
      inst.InstallType(type, vq::fuzz::kScratchRecords);
    inst.SplitType21();
    start = inst.Files();
  }

  // Rewrites only what the run changed: files it wrote, files it added
  // (backups, parts, temporaries) and files it removed.
  void Reset() {
    namespace fs = std::filesystem;
    vq::test::Snapshot now = inst.Files();
    for (const auto& entry : fs::directory_iterator(inst.DatabaseDir())) {
      const std::string name = entry.path().filename().string();
      if (start.count(name) == 0 || !entry.is_regular_file()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(entry.path());
      }
    }
    for (const auto& [name, bytes] : start) {
      auto it = now.find(name);
      if (it != now.end() && it->second == bytes) continue;
      const std::string path = inst.DatabaseDir() + name;
      std::error_code ec;
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
      WriteFile(path, bytes);
    }
  }

  vq::test::Installation inst{vq::fuzz::kScratchVersion};
  vq::test::Snapshot start;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vq::fuzz::SetUpProcess();
  TheScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& scratch = TheScratch();
  const vq::fuzz::UpdateInput input = vq::fuzz::SplitUpdateInput(data, size);
  const std::string main = scratch.inst.PackageDir() + "update.vqi";
  const std::string companion = scratch.inst.PackageDir() + "update.vqr";
  WriteFile(main, input.main);
  WriteFile(companion, input.companion);
  WriteFile(scratch.inst.PackageStamp(), input.stamp);
  const int result = scratch.inst.Run({main});
  Require(result == 0 || result == 1);
  scratch.Reset();
  return 0;
}
