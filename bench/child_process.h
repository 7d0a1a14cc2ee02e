// Measured child processes of the benchmarks: wall and processor time,
// exit code, bytes written and peak resident size of one run.
#ifndef VQ_BENCH_CHILD_PROCESS_H_
#define VQ_BENCH_CHILD_PROCESS_H_

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vq::bench {

struct ProcessStats {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  int exitCode = -1;
  std::uint64_t writeBytes = 0;
  double peakRssMB = 0;
};

// The median of each figure over the runs; exitCode 0.
ProcessStats MedianOf(const std::vector<ProcessStats>& runs);

// User + system seconds of a resource usage.
inline double CpuSecondsOf(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs args[0] with its arguments to the end and measures it, as a direct
// child of the calling process.
ProcessStats SpawnDirect(const std::vector<std::string>& args);

// The benchmark's own executable.
std::string SelfPath();

// Runs args[0] through a freshly executed launcher (`--launch`), so that the
// child's peak resident size is its own and not its parent's.
ProcessStats Spawn(const std::vector<std::string>& args);

}  // namespace vq::bench

#endif  // VQ_BENCH_CHILD_PROCESS_H_
