/*
 * Times pairs of workloads, collects one row per measurement in a single process-wide list, and
 * prints that list as a text table, JSON or Markdown. A typical row goes from TimePair, which
 * takes median times, through PairRow, which turns them into speeds and a ratio, to Report, which
 * echoes it on stderr and stores it. The output functions then work on a sorted copy, so they can
 * run in any order once the rows are in. Options are read from shared state at each use and have
 * to be set before timing starts. Nothing here locks, so the rows and options belong to one
 * thread.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "entry/update_report_text.h"

namespace vq::bench {

namespace {

std::vector<Result>& MutableResults() {
  static std::vector<Result> results;
  return results;
}

// The precision comes from the argument through "%.*f"; snprintf cuts text beyond 63 characters
// rather than overrun the buffer.
std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Three significant digits or so, whatever the magnitude.
std::string Figure(double v) {
  // 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23" and 0.1234 gives "0.123". The branch
  // is picked before rounding, so 99.96 comes out as "100.0".
  if (v >= 100) return Fixed(v, 0);
  if (v >= 10) return Fixed(v, 1);
  if (v >= 1) return Fixed(v, 2);
  return Fixed(v, 3);
}

std::string Verdict(const Result& r) {
  if (!r.target) return "";
  // Compares the unrounded ratio: 1.996 against a target of at least 2 is printed as 2.00 and
  // still gets "NO".
  const bool met = r.bound == Result::Bound::kAtMost ? r.ratio <= *r.target : r.ratio >= *r.target;
  return met ? "yes" : "NO";
}

std::string TargetText(const Result& r) {
  if (!r.target) return "";
  return (r.bound == Result::Bound::kAtMost ? "<= " : ">= ") + Figure(*r.target);
}

std::string SizeMB(std::uint64_t bytes) { return Figure(static_cast<double>(bytes) / 1e6) + " MB"; }

// The extra figures of a row (sizes, end-to-end measures), one string.
std::string Details(const Result& r) {
  std::string s;
  // Puts the separator in front of a part only when something precedes it, so absent figures leave
  // no stray "; ".
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += "; ";
    s += part;
  };
  // Sizes appear only when both sides have one. The measures below need just our figure and append
  // the anchor's if present; an anchor figure on its own is not shown.
  if (r.oursBytes && r.anchorBytes) {
    add("size " + std::to_string(*r.oursBytes) + " vs " + std::to_string(*r.anchorBytes));
  }
  if (r.seconds) {
    std::string t = "time " + Fixed(*r.seconds, 3) + " s";
    if (r.anchorSeconds) t += " vs " + Fixed(*r.anchorSeconds, 3) + " s";
    add(t);
  }
  if (r.cpuSeconds) {
    std::string t = "cpu " + Fixed(*r.cpuSeconds, 3) + " s";
    if (r.anchorCpuSeconds) t += " vs " + Fixed(*r.anchorCpuSeconds, 3) + " s";
    add(t);
  }
  if (r.bytesWritten) {
    std::string w = "written " + SizeMB(*r.bytesWritten);
    if (r.anchorBytesWritten) w += " vs " + SizeMB(*r.anchorBytesWritten);
    add(w);
  }
  if (r.peakRssMB) {
    std::string m = "peak RSS " + Figure(*r.peakRssMB) + " MB";
    if (r.anchorPeakRssMB) m += " vs " + Figure(*r.anchorPeakRssMB) + " MB";
    // The limit applies to our peak, not the anchor's, and a peak equal to the limit counts as
    // within.
    if (r.peakLimitMB) {
      m += " (limit " + Figure(*r.peakLimitMB) +
           " MB: " + (*r.peakRssMB <= *r.peakLimitMB ? "within" : "NOT within") + ")";
    }
    add(m);
  }
  if (!r.note.empty()) add(r.note);
  return s;
}

std::string JsonNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

Options& GetOptions() {
  static Options options;
  return options;
}

bool Selected(const std::string& group, const std::string& name) {
  // The match may span group and name and is not tied to the start: "3: " selects group 3 but
  // would also select a group 13.
  const std::string& f = GetOptions().filter;
  return f.empty() || (group + ": " + name).find(f) != std::string::npos;
}

// Rows grouped in the order of the groups' names (1-2, 3, 4, ...), each
// group in the order its rows were measured.
std::vector<Result> Ordered() {
  // Sorts a copy, so Results() keeps the order of measurement. The sort has to be stable to keep
  // that order inside a group; groups compare as strings, so "10" would come before "2".
  std::vector<Result> rows = MutableResults();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Result& a, const Result& b) { return a.group < b.group; });
  return rows;
}

void Report(Result result) {
  // Progress goes to stderr to keep stdout for the table. It has to be printed before the move
  // below, which empties the row's strings.
  std::fprintf(stderr, "  %-56s %8s MB/s  %-28s %8s MB/s  ratio %6s %s\n", result.name.c_str(),
               Figure(result.oursMBps).c_str(), result.anchor.c_str(),
               Figure(result.anchorMBps).c_str(), Figure(result.ratio).c_str(),
               Verdict(result).c_str());
  MutableResults().push_back(std::move(result));
}

// A live view in measured order. A later Report may reallocate the list and invalidate references
// to its rows.
const std::vector<Result>& Results() { return MutableResults(); }

void PrintTable() {
  std::printf("\n%-56s %10s  %-30s %11s %7s %8s %4s  %s\n", "benchmark", "ours MB/s", "anchor",
              "anchor MB/s", "ratio", "target", "met", "details");
  std::string group;
  for (const Result& r : Ordered()) {
    // One heading per group relies on Ordered() keeping equal groups together. Rows with an empty
    // group sort first and get no heading, as they equal the initial value.
    if (r.group != group) {
      group = r.group;
      std::printf("-- %s\n", group.c_str());
    }
    std::printf("%-56s %10s  %-30s %11s %7s %8s %4s  %s\n", r.name.c_str(),
                Figure(r.oursMBps).c_str(), r.anchor.c_str(), Figure(r.anchorMBps).c_str(),
                Figure(r.ratio).c_str(), TargetText(r).c_str(), Verdict(r).c_str(),
                Details(r).c_str());
  }
  std::fflush(stdout);
}

bool WriteJson(const std::string& path) {
  std::ostringstream out;
  out << "[\n";
  const std::vector<Result> results = Ordered();
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    out << "  {\"name\": " << JsonQuote(r.name) << ", \"ours_MBps\": " << JsonNumber(r.oursMBps)
        << ", \"anchor\": " << JsonQuote(r.anchor)
        << ", \"anchor_MBps\": " << JsonNumber(r.anchorMBps)
        << ", \"ratio\": " << JsonNumber(r.ratio);
    // An unset figure leaves its key out instead of writing null. A target without
    // "target_at_most" is therefore a lower bound.
    if (r.target) out << ", \"target_ratio\": " << JsonNumber(*r.target);
    if (r.target && r.bound == Result::Bound::kAtMost) out << ", \"target_at_most\": true";
    // Byte counts are written as integers to stay exact; JsonNumber keeps six digits and would
    // turn 12345678 into 1.23457e+07.
    if (r.oursBytes) out << ", \"ours_bytes\": " << *r.oursBytes;
    if (r.anchorBytes) out << ", \"anchor_bytes\": " << *r.anchorBytes;
    if (r.seconds) out << ", \"seconds\": " << JsonNumber(*r.seconds);
    if (r.bytesWritten) out << ", \"bytes_written\": " << *r.bytesWritten;
    if (r.peakRssMB) out << ", \"peak_rss_MB\": " << JsonNumber(*r.peakRssMB);
    if (r.peakLimitMB) out << ", \"peak_limit_MB\": " << JsonNumber(*r.peakLimitMB);
    if (r.anchorSeconds) out << ", \"anchor_seconds\": " << JsonNumber(*r.anchorSeconds);
    if (r.cpuSeconds) out << ", \"cpu_seconds\": " << JsonNumber(*r.cpuSeconds);
    if (r.anchorCpuSeconds) out << ", \"anchor_cpu_seconds\": " << JsonNumber(*r.anchorCpuSeconds);
    if (r.anchorBytesWritten) out << ", \"anchor_bytes_written\": " << *r.anchorBytesWritten;
    if (r.anchorPeakRssMB) out << ", \"anchor_peak_rss_MB\": " << JsonNumber(*r.anchorPeakRssMB);
    if (!r.note.empty()) out << ", \"note\": " << JsonQuote(r.note);
    // JSON allows no comma after the last element. With no rows the loop is skipped and the file
    // holds an empty array.
    out << "}" << (i + 1 < results.size() ? "," : "") << "\n";
  }
  out << "]\n";
  std::ofstream file(path, std::ios::trunc);
  file << out.str();
  // A file that could not be opened leaves the stream in a failed state, which is returned as
  // false.
  return static_cast<bool>(file);
}

bool WriteMarkdown(const std::string& path, const std::string& header) {
  std::ostringstream out;
  out << header << "\n";
  out << "| benchmark | ours MB/s | anchor | anchor MB/s | ratio | target | met | details |\n";
  out << "|---|---:|---|---:|---:|---|---|---|\n";
  for (const Result& r : Ordered()) {
    out << "| " << r.name << " | " << Figure(r.oursMBps) << " | " << r.anchor << " | "
        << Figure(r.anchorMBps) << " | " << Figure(r.ratio) << " | " << TargetText(r) << " | "
        << Verdict(r) << " | " << Details(r) << " |\n";
  }
  std::ofstream file(path, std::ios::trunc);
  file << out.str();
  return static_cast<bool>(file);
}

double NowSeconds() {
  using Clock = std::chrono::steady_clock;
  // The steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
  // differences between two readings mean anything.
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // {3, 1, 2} gives 2; {4, 1, 2, 3} averages the sorted elements 1 and 2, (2 + 3) / 2 = 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double TimeRun(const std::function<void()>& work) {
  const double start = NowSeconds();
  double now = start;
  long calls = 0;
  // The body runs before the test, so calls is at least 1 and the division holds even for a zero
  // minimum. Work of 0.03 s with a minimum of 0.2 s runs 7 times: 0.21 / 7 = 0.03.
  do {
    work();
    ++calls;
    now = NowSeconds();
  } while (now - start < GetOptions().minRunSeconds);
  return (now - start) / static_cast<double>(calls);
}

PairTiming TimePair(const std::function<void()>& ours, const std::function<void()>& anchor) {
  ours();
  anchor();
  std::vector<double> a;
  std::vector<double> b;
  // Needs reps of at least 1: with no runs both medians are 0 and no speed can be derived from
  // them.
  for (int i = 0; i < GetOptions().reps; ++i) {
    a.push_back(TimeRun(ours));
    b.push_back(TimeRun(anchor));
  }
  return {Median(a), Median(b)};
}

Result PairRow(const std::string& group, const std::string& name, const std::string& anchor,
               double bytes, const PairTiming& t, std::optional<double> target) {
  Result r;
  r.group = group;
  r.name = name;
  r.anchor = anchor;
  r.oursMBps = MBps(bytes, t.ours);
  r.anchorMBps = MBps(bytes, t.anchor);
  // The byte count cancels out, leaving anchor time over our time. 10 MB in 0.05 s against 0.1 s
  // is 200 and 100 MB/s, ratio 2: above 1 means ours is faster.
  r.ratio = r.oursMBps / r.anchorMBps;
  // The bound stays at its default, at least; a row with an upper bound needs it set before
  // Report.
  r.target = target;
  return r;
}

void Fail(const std::string& message) {
  // Pushes out buffered table text first, so that the message follows it when both streams go to
  // one place.
  std::fflush(stdout);
  std::fprintf(stderr, "vq_bench: %s\n", message.c_str());
  std::exit(2);
}

std::vector<std::string>& MutableProblems() {
  static std::vector<std::string> problems;
  return problems;
}

void NoteProblem(const std::string& message) {
  std::fprintf(stderr, "vq_bench: %s\n", message.c_str());
  MutableProblems().push_back(message);
}

const std::vector<std::string>& Problems() { return MutableProblems(); }

void Check(bool condition, const std::string& message) {
  // Returns only if the condition holds, so callers may rely on it in the lines that follow.
  if (!condition) Fail(message);
}

}  // namespace vq::bench
