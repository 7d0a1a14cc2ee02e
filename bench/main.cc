// vq_bench: prints one table of our throughput against an anchor's on the
// same bytes, and writes it as JSON (and Markdown).
//
//   vq_bench [--reps N] [--min-time SECONDS] [--filter TEXT] [--work DIR]
//            [--json PATH] [--markdown PATH] [--large] [--win32 BUILD_DIR]
//
// With --win32 the 10,000,000-record runs are made once more through the
// 32-bit DLL of that Windows build, under Wine's 32-bit loader.
// The end-to-end runs also use an installation whose type 21 holds
// 10,000,000 records (about 560 MB, and as much again for the copy each run
// works on) when the work directory's volume has 4 GB free; --large or
// VQ_BENCH_LARGE=1 asks for it regardless, --no-large or VQ_BENCH_LARGE=0
// skips it.
#include <openssl/crypto.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_groups.h"
#include "harness.h"

namespace {

using vq::bench::GetOptions;

// Takes the first processor's entry. Without a readable file or such a line the result is "unknown
// CPU".
std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      // Skips the colon and the space after it.
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

// The compiler version is fixed at build time, while OpenSSL and zlib report the libraries loaded
// at run time. The time comes from gmtime to agree with the UTC label.
std::string Machine() {
  struct utsname u {};
  uname(&u);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::string s = CpuModel() + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
                  " cores online, Linux " + u.release + ", " + u.machine;
  s += "; g++ " __VERSION__;
  s += "; " + std::string(OpenSSL_version(OPENSSL_VERSION));
  s += "; zlib " + std::string(zlibVersion());
  s += "; " + std::string(date);
  return s;
}

void Usage() {
  std::fprintf(stderr,
               "usage: vq_bench [--reps N] [--min-time SECONDS] [--filter TEXT] [--work DIR]\n"
               "                [--json PATH] [--markdown PATH] [--large | --no-large]\n"
               "                [--win32 BUILD_DIR]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--update-child") == 0) {
    return vq::bench::RunUpdateChild(argc, argv);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--launch") == 0) {
    return vq::bench::RunLauncher(argc, argv);
  }
  vq::bench::Options& o = GetOptions();
  o.workDir = "bench-work";
  std::string command = "vq_bench";
  int large = -1;  // -1: when there is room
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    command += " " + arg;
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      command += std::string(" ") + argv[i + 1];
      return argv[++i];
    };
    if (arg == "--reps") {
      o.reps = std::atoi(value().c_str());
    } else if (arg == "--min-time") {
      o.minRunSeconds = std::atof(value().c_str());
    } else if (arg == "--filter") {
      o.filter = value();
    } else if (arg == "--work") {
      o.workDir = value();
    } else if (arg == "--json") {
      o.outJson = value();
    } else if (arg == "--markdown") {
      o.outMarkdown = value();
    } else if (arg == "--large") {
      large = 1;
    } else if (arg == "--no-large") {
      large = 0;
    } else if (arg == "--win32") {
      o.win32Build = value();
    } else {
      Usage();
    }
  }
  if (const char* v = std::getenv("VQ_BENCH_LARGE"); v != nullptr && large < 0) {
    if (v[0] == '1') large = 1;
    if (v[0] == '0') large = 0;
  }
  if (o.reps < 1) Usage();
  std::filesystem::create_directories(o.workDir);
  if (large < 0) {
    struct statvfs vfs {};
    const double freeBytes =
        statvfs(o.workDir.c_str(), &vfs) == 0
            ? static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize)
            : 0;
    large = freeBytes >= 4e9 ? 1 : 0;
    if (large == 0) std::fprintf(stderr, "less than 4 GB free: no 10,000,000-record runs\n");
  }
  o.large = large == 1;

  const std::string machine = Machine();
  std::fprintf(stderr, "vq_bench on %s\nmedian of %d runs each\n", machine.c_str(), o.reps);
  const double start = vq::bench::NowSeconds();
  vq::bench::RunCipherBenches();
  vq::bench::RunCodecBenches();
  vq::bench::RunRecordFileBenches();
  vq::bench::RunEndToEndBenches();
  vq::bench::RunDiffBenches();
  const double total = vq::bench::NowSeconds() - start;

  vq::bench::PrintTable();
  std::printf("\n%d rows in %.0f s; machine: %s\n", static_cast<int>(vq::bench::Results().size()),
              total, machine.c_str());
  bool ok = true;
  if (!o.outJson.empty()) {
    ok = vq::bench::WriteJson(o.outJson) && ok;
    std::printf("wrote %s\n", o.outJson.c_str());
  }
  if (!o.outMarkdown.empty()) {
    const std::string header = "Machine: " + machine + "  \nCommand: `" + command +
                               "` (median of " + std::to_string(o.reps) + " runs each)\n";
    ok = vq::bench::WriteMarkdown(o.outMarkdown, header) && ok;
    std::printf("wrote %s\n", o.outMarkdown.c_str());
  }
  for (const std::string& problem : vq::bench::Problems())
    std::printf("PROBLEM: %s\n", problem.c_str());
  return ok && vq::bench::Problems().empty() ? 0 : 1;
}
