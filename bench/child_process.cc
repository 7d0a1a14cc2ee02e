#include "child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace vq::bench {

namespace fs = std::filesystem;

namespace {

std::uint64_t IoField(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == key + ":") return value;
  }
  return 0;
}

}  // namespace

// Runs args[0] with its arguments to the end and measures it, as a direct
// child of the calling process.
ProcessStats SpawnDirect(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const double start = NowSeconds();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ProcessStats stats;
  // Wait without reaping, so that the child's counters can still be read.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) Fail("waitid failed");
  stats.seconds = NowSeconds() - start;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::stringstream text;
  text << io.rdbuf();
  stats.writeBytes = IoField(text.str(), "write_bytes");
  if (std::getenv("VQ_BENCH_DEBUG_IO") != nullptr) std::fprintf(stderr, "%s", text.str().c_str());
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  stats.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  stats.peakRssMB = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is in KiB
  stats.cpuSeconds = CpuSecondsOf(usage);
  return stats;
}

std::string SelfPath() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) Fail("cannot find the benchmark's own path");
  return p.string();
}

// A forked child starts with its parent's peak resident size, which would
// count this process's generated data as the child's. So the measured
// process is started from a freshly executed launcher (`--launch`), whose
// own footprint is a few megabytes; it reports the figures on a pipe.
ProcessStats Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  std::vector<std::string> launch = {SelfPath(), "--launch"};
  launch.insert(launch.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : launch) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessStats stats;
  std::istringstream in(text);
  if (!(in >> stats.seconds >> stats.exitCode >> stats.writeBytes >> stats.peakRssMB >>
        stats.cpuSeconds) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("launcher failed for " + args[0]);
  }
  return stats;
}

ProcessStats MedianOf(const std::vector<ProcessStats>& runs) {
  std::vector<double> t, c, w, m;
  for (const ProcessStats& r : runs) {
    t.push_back(r.seconds);
    c.push_back(r.cpuSeconds);
    w.push_back(static_cast<double>(r.writeBytes));
    m.push_back(r.peakRssMB);
  }
  ProcessStats s;
  s.seconds = Median(t);
  s.cpuSeconds = Median(c);
  s.writeBytes = static_cast<std::uint64_t>(Median(w));
  s.peakRssMB = Median(m);
  s.exitCode = 0;
  return s;
}

}  // namespace vq::bench
