// Group 7: `vqtool diff` at several scales between a sample installation
// and (a) its next version, every database with 2 % of its records replaced
// and 1 % appended, or (b) the sample of the same seed at 1.2 times the
// scale (20 % appended); (c) one set from 1, 2 or 4 versions of a lineage
// at scale 10; each run in a process of its own, against `cp -r` of the old installation
// (which diff copies for its proof). Per million records of the two
// installations the time and the peak resident size should stay flat as
// the scale grows: diff has to be linear in the size of the installations.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_groups.h"
#include "child_process.h"
#include "harness.h"
#include "installation_gen.h"
#include "platform/platform.h"
#include "vq_build_settings.h"
#include "vqtool/sample.h"

namespace vq::bench {

namespace {

namespace fs = std::filesystem;

constexpr char kGroup[] = "7 vqtool diff vs cp -r";
constexpr char kAnchor[] = "cp -r of the old installation";
constexpr std::uint64_t kOldSeed = 7;
constexpr std::uint64_t kChangeSeed = 8;
constexpr char kNewVersion[] = "1.0.1.000000";
// Bump when the generated data changes, so that stale samples are made again.
constexpr int kGeneratorVersion = 1;

constexpr double kGrowth = 1.2;

struct Pair {
  double scale;
  bool grown;  // (b): the new installation is a larger sample
  std::string name;
  std::string oldRoot;
  std::string newRoot;
  std::size_t records = 0;  // of both installations
};

// Generates the old sample and its next version once; later runs reuse them
// while the marker says they were made the same way.
void Prepare(Pair* p) {
  const std::string marker = p->oldRoot + ".ok";
  const std::string wanted =
      "scale=" + std::to_string(p->scale) + (p->grown ? " grown" : " next") +
      " seeds=" + std::to_string(kOldSeed) + "," + std::to_string(kChangeSeed) +
      " generator=" + std::to_string(kGeneratorVersion) +
      " seed=" + std::to_string(settings::kChecksumSeed) + " phrase=" + settings::kCipherPassPhrase;
  std::string have;
  std::size_t records = 0;
  {
    std::ifstream in(marker);
    std::getline(in, have);
    in >> records;
  }
  if (have == wanted && records > 0) {
    p->records = records;
    return;
  }
  std::fprintf(stderr, "  generating diff samples at scale %g ...\n", p->scale);
  const double start = NowSeconds();
  fs::remove(marker);
  fs::remove_all(p->oldRoot);
  fs::remove_all(p->newRoot);
  tool::SampleOptions options;
  options.seed = kOldSeed;
  options.scale = p->scale;
  const tool::InstallationRecords old = tool::WriteSample(p->oldRoot, options);
  tool::InstallationRecords changed;
  if (p->grown) {
    options.scale = p->scale * kGrowth;
    options.version = kNewVersion;
    changed = tool::WriteSample(p->newRoot, options);
  } else {
    tool::NextVersionOptions next;
    next.seed = kChangeSeed;
    next.version = kNewVersion;
    changed = tool::NextVersion(old, next);
    tool::WriteInstallation(p->newRoot, changed);
  }
  p->records = old.TotalRecords() + changed.TotalRecords();
  std::ofstream(marker, std::ios::trunc) << wanted << "\n" << p->records << "\n";
  std::fprintf(stderr, "  generated in %.1f s\n", NowSeconds() - start);
}

// A row of vqtool diff against cp -r: throughput over `bytes` (the anchor's
// over `anchorBytes`), times and peaks of both.
Result DiffRow(const std::string& name, const ProcessStats& o, const ProcessStats& a, double bytes,
               double anchorBytes) {
  Result r;
  r.group = kGroup;
  r.name = name;
  r.anchor = kAnchor;
  r.oursMBps = MBps(bytes, o.seconds);
  r.anchorMBps = MBps(anchorBytes, a.seconds);
  r.ratio = r.oursMBps / r.anchorMBps;
  r.seconds = o.seconds;
  r.anchorSeconds = a.seconds;
  r.cpuSeconds = o.cpuSeconds;
  r.anchorCpuSeconds = a.cpuSeconds;
  r.peakRssMB = o.peakRssMB;
  r.anchorPeakRssMB = a.peakRssMB;
  return r;
}

void RunPair(const Pair& p, int reps) {
  const std::string out = GetOptions().workDir + "/diff/out";
  const std::string copy = GetOptions().workDir + "/diff/copy";
  std::vector<ProcessStats> ours, anchor;
  for (int i = 0; i < reps; ++i) {
    fs::remove_all(copy);
    const ProcessStats c = Spawn({"/bin/cp", "-r", p.oldRoot, copy});
    Check(c.exitCode == 0, "cp -r failed");
    anchor.push_back(c);
    fs::remove_all(out);
    const ProcessStats d = Spawn(
        {VQ_BENCH_VQTOOL, "diff", p.oldRoot, p.newRoot, out, "--version", kNewVersion, "--quiet"});
    Check(d.exitCode == 0, "vqtool diff exited with " + std::to_string(d.exitCode) + " at scale " +
                               std::to_string(p.scale));
    ours.push_back(d);
  }
  fs::remove_all(copy);
  fs::remove_all(out);
  const ProcessStats o = MedianOf(ours);
  const ProcessStats a = MedianOf(anchor);
  const double bytes = static_cast<double>(TreeBytes(p.oldRoot) + TreeBytes(p.newRoot));
  const double millions = static_cast<double>(p.records) / 1e6;

  Result r = DiffRow(p.name, o, a, bytes, bytes);
  char note[192];
  std::snprintf(note, sizeof note,
                "%.2f M records in both installations (%.0f MB); per million records: "
                "%.2f s, %.2f cpu s, %.0f MB peak RSS",
                millions, bytes / 1e6, o.seconds / millions, o.cpuSeconds / millions,
                o.peakRssMB / millions);
  r.note = note;
  Report(r);
}

// (c) One set for several bases: a lineage of next versions at scale 10,
// v1 -> v2 -> v3 -> v4 -> new; diff from the last 1, 2 or 4 of them. Time
// should grow with the number of bases, peak memory should not.
constexpr double kLineageScale = 10.0;
constexpr int kLineageBases = 4;
constexpr char kLineageNewVersion[] = "1.0.9.000000";

struct Lineage {
  std::vector<std::string> bases;  // oldest first
  std::string newRoot;
  std::uint64_t oneInstallationBytes = 0;  // the newest base's files
};

Lineage PrepareLineage() {
  const std::string dir = GetOptions().workDir + "/diff/lineage/";
  Lineage l;
  for (int i = 0; i < kLineageBases; ++i) l.bases.push_back(dir + "v" + std::to_string(i + 1));
  l.newRoot = dir + "new";
  const std::string marker = dir + "ok";
  const std::string wanted =
      "scale=" + std::to_string(kLineageScale) + " bases=" + std::to_string(kLineageBases) +
      " generator=" + std::to_string(kGeneratorVersion) +
      " seed=" + std::to_string(settings::kChecksumSeed) + " phrase=" + settings::kCipherPassPhrase;
  std::string have;
  {
    std::ifstream in(marker);
    std::getline(in, have);
  }
  if (have != wanted) {
    std::fprintf(stderr, "  generating a lineage of %d versions at scale %g ...\n",
                 kLineageBases + 1, kLineageScale);
    const double start = NowSeconds();
    fs::remove_all(dir);
    fs::create_directories(dir);
    tool::SampleOptions options;
    options.seed = kOldSeed;
    options.scale = kLineageScale;
    options.version = "1.0.1.000000";
    tool::InstallationRecords current = tool::WriteSample(l.bases[0], options);
    for (int i = 1; i <= kLineageBases; ++i) {
      tool::NextVersionOptions next;
      next.seed = kChangeSeed + static_cast<std::uint64_t>(i);
      next.version =
          i == kLineageBases ? kLineageNewVersion : "1.0." + std::to_string(i + 1) + ".000000";
      current = tool::NextVersion(current, next);
      tool::WriteInstallation(i == kLineageBases ? l.newRoot : l.bases[i], current);
    }
    std::ofstream(marker, std::ios::trunc) << wanted << "\n";
    std::fprintf(stderr, "  generated in %.1f s\n", NowSeconds() - start);
  }
  l.oneInstallationBytes = TreeBytes(l.bases.back());
  return l;
}

void RunLineage(const Lineage& l, int bases, int reps) {
  const std::string out = GetOptions().workDir + "/diff/out";
  const std::string copy = GetOptions().workDir + "/diff/copy";
  std::vector<std::string> args = {VQ_BENCH_VQTOOL, "diff"};
  for (int i = kLineageBases - bases; i < kLineageBases; ++i) args.push_back(l.bases[i]);
  args.insert(args.end(), {l.newRoot, out, "--version", kLineageNewVersion, "--quiet"});
  std::vector<ProcessStats> ours, anchor;
  for (int i = 0; i < reps; ++i) {
    fs::remove_all(copy);
    const ProcessStats c = Spawn({"/bin/cp", "-r", l.bases.back(), copy});
    Check(c.exitCode == 0, "cp -r failed");
    anchor.push_back(c);
    fs::remove_all(out);
    const ProcessStats d = Spawn(args);
    Check(d.exitCode == 0, "vqtool diff exited with " + std::to_string(d.exitCode) + " from " +
                               std::to_string(bases) + " bases");
    ours.push_back(d);
  }
  fs::remove_all(copy);
  fs::remove_all(out);
  const ProcessStats o = MedianOf(ours);
  const ProcessStats a = MedianOf(anchor);
  const double one = static_cast<double>(l.oneInstallationBytes);
  const double bytes = one * (bases + 1);

  char name[64];
  std::snprintf(name, sizeof name, "7c diff, scale %g, %d base%s", kLineageScale, bases,
                bases == 1 ? "" : "s");
  Result r = DiffRow(name, o, a, bytes, one);
  const double limitMB = 2.5 * one / 1e6;
  char note[256];
  std::snprintf(note, sizeof note,
                "one installation %.0f MB; per base %.2f s, %.2f cpu s; peak RSS %.0f MB %s "
                "2.5 x one installation's files (%.0f MB)",
                one / 1e6, o.seconds / bases, o.cpuSeconds / bases, o.peakRssMB,
                o.peakRssMB <= limitMB ? "within" : "NOT within", limitMB);
  r.note = note;
  Report(r);
}

}  // namespace

void RunDiffBenches() {
  std::vector<Pair> pairs;
  for (bool grown : {false, true}) {
    for (double scale : {2.0, 5.0, 10.0}) {
      char name[64], label[32];
      if (grown) {
        std::snprintf(name, sizeof name, "7b diff, scale %g to %g", scale, scale * kGrowth);
      } else {
        std::snprintf(name, sizeof name, "7a diff, scale %g, next version", scale);
      }
      std::snprintf(label, sizeof label, "%g%s", scale, grown ? "-grown" : "");
      const std::string base = GetOptions().workDir + "/diff/";
      Pair p{scale, grown, name, base + "old-" + label, base + "new-" + label};
      if (Selected(kGroup, p.name)) pairs.push_back(p);
    }
  }
  std::vector<int> lineageRows;
  for (int bases : {1, 2, 4}) {
    char name[64];
    std::snprintf(name, sizeof name, "7c diff, scale %g, %d base%s", kLineageScale, bases,
                  bases == 1 ? "" : "s");
    if (Selected(kGroup, name)) lineageRows.push_back(bases);
  }
  if (pairs.empty() && lineageRows.empty()) return;
  // Generating is not measured: no flushing to the disk for it.
  SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel));
  fs::create_directories(GetOptions().workDir + "/diff/");
  for (Pair& p : pairs) {
    Prepare(&p);
    RunPair(p, GetOptions().reps);
  }
  if (lineageRows.empty()) return;
  const Lineage lineage = PrepareLineage();
  for (int bases : lineageRows) RunLineage(lineage, bases, GetOptions().reps);
}

}  // namespace vq::bench
