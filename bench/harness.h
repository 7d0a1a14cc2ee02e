// A small benchmark harness: pairs of workloads (ours and an anchor doing
// the same amount of work on the same bytes) timed alternately in one
// process, each figure the median of several runs, and the table they make.
#ifndef VQ_BENCH_HARNESS_H_
#define VQ_BENCH_HARNESS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vq::bench {

struct Options {
  int reps = 5;                // runs per figure; the median counts
  double minRunSeconds = 0.2;  // a run repeats its workload at least this long
  std::string filter;          // only rows whose name contains it
  std::string workDir;         // scratch and generated installations
  std::string outJson;
  std::string outMarkdown;
  bool large = false;  // also the 10,000,000-record installation
  // A 32-bit Windows build (its vqupdate.dll and tests/vq_host.exe), whose
  // rows run under Wine's 32-bit loader; empty for none.
  std::string win32Build;
};
Options& GetOptions();
// Whether a row runs: the filter is a substring of "group: name".
bool Selected(const std::string& group, const std::string& name);

// One row of the table. Throughputs are in MB/s (10^6 bytes per second).
struct Result {
  std::string group;
  std::string name;
  double oursMBps = 0;
  std::string anchor;
  double anchorMBps = 0;
  double ratio = 0;  // ours / anchor
  // The ratio this row has to reach (or stay within, kAtMost); none for rows
  // shown for information.
  std::optional<double> target;
  enum class Bound { kAtLeast, kAtMost };
  Bound bound = Bound::kAtLeast;
  // Sizes of what each side produced (compressors).
  std::optional<std::uint64_t> oursBytes;
  std::optional<std::uint64_t> anchorBytes;
  // End-to-end runs.
  std::optional<double> seconds;
  std::optional<double> anchorSeconds;
  // Processor time (user + system) of the same runs: under contention from
  // other processes it varies less than wall time.
  std::optional<double> cpuSeconds;
  std::optional<double> anchorCpuSeconds;
  std::optional<std::uint64_t> bytesWritten;
  std::optional<std::uint64_t> anchorBytesWritten;
  std::optional<double> peakRssMB;
  std::optional<double> anchorPeakRssMB;
  // What the run's peak may reach (end-to-end runs).
  std::optional<double> peakLimitMB;
  std::string note;
};

void Report(Result result);
const std::vector<Result>& Results();
// Table on stdout; JSON and Markdown files when their paths are set.
void PrintTable();
bool WriteJson(const std::string& path);
bool WriteMarkdown(const std::string& path, const std::string& header);

double NowSeconds();
double Median(std::vector<double> values);

// Seconds per call of `work`: calls it until minRunSeconds have passed.
double TimeRun(const std::function<void()>& work);

struct PairTiming {
  double ours;    // median seconds per call
  double anchor;  // median seconds per call
};
// One warm-up call of each, then reps runs of each, alternating so that both
// see the same machine state.
PairTiming TimePair(const std::function<void()>& ours, const std::function<void()>& anchor);

inline double MBps(double bytes, double seconds) { return bytes / 1e6 / seconds; }

// Fills in the throughputs and the ratio of a row from a timing.
Result PairRow(const std::string& group, const std::string& name, const std::string& anchor,
               double bytes, const PairTiming& t, std::optional<double> target);

// Stops the program with a message: a benchmark that computes a wrong
// result measures nothing.
[[noreturn]] void Fail(const std::string& message);
// Records a broken promise (such as a changed output byte) that does not
// stop the measurements; the program then exits with status 1.
void NoteProblem(const std::string& message);
const std::vector<std::string>& Problems();
void Check(bool condition, const std::string& message);

}  // namespace vq::bench

#endif  // VQ_BENCH_HARNESS_H_
