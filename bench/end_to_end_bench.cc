// Pair 6: whole update runs through UpDate, each in a process of its own,
// on a fresh copy of a generated installation, against `cp -r` of that
// installation. Time is wall time from fork to exit; bytes written are the
// child's write_bytes from /proc (pages it dirtied, mapped writes included);
// peak memory is its maximum resident set size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_groups.h"
#include "child_process.h"
#include "entry/update_run.h"
#include "harness.h"
#include "installation_gen.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/file_names.h"
#include "recordstore/fixed_table.h"
#include "recordstore/record_reader.h"
#include "recordstore/variable_list.h"
#include "storage/record_cipher.h"
#include "updaters/database_updater.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"
#include "vq_build_settings.h"
#include "vqupdate/vqupdate.h"
#include "support/test_env.h"

namespace vq::bench {

namespace {

namespace fs = std::filesystem;

constexpr char kGroup[] = "6 end to end through UpDate vs cp -r";
constexpr char kAnchor[] = "cp -r of the installation";
constexpr std::uint32_t kReplaced = 1000;
constexpr std::uint32_t kAppended = 1000;
// 6a's ratio to cp -r: twice as fast as the run was before the second round.
constexpr double kIncrementalTarget = 0.066;
// The 6b peak on 10,000,000 type-21 records over the peak on 1,000,000.
constexpr double kPeakScaleLimit = 1.2;
// Bump when the generated data changes, so that stale installations are
// generated again.
constexpr int kGeneratorVersion = 1;

struct FileState {
  std::int64_t mtimeNs;
  std::uint64_t size;
  std::uint64_t inode;  // a file written anew and renamed into place has a new one
};
using DirState = std::map<std::string, FileState>;

DirState Scan(const std::string& dir) {
  DirState state;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    state[e.path().filename().string()] = {
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
  }
  return state;
}

// A file a run created or changed.
struct ChangedFile {
  std::string name;
  std::uint64_t size = 0;  // after the run
  bool existed = false;    // before the run
  bool backedUp = false;   // a database's main file, which the run backs up
  bool inPlace = false;    // patched in place: same inode
};

std::vector<ChangedFile> ChangedFiles(const DirState& before, const DirState& after) {
  std::vector<ChangedFile> files;
  for (const auto& [name, state] : after) {
    auto it = before.find(name);
    if (it != before.end() && it->second.mtimeNs == state.mtimeNs && it->second.size == state.size)
      continue;
    ChangedFile f;
    f.name = name;
    f.size = state.size;
    f.existed = it != before.end();
    // Closed parts patched in place keep their inode; files written whole
    // are new files renamed into place.
    f.inPlace = f.existed && it->second.inode == state.inode;
    // Part files are patched or written without a backup; the stamp file
    // is replaced through a temporary of its own.
    const std::string extension = fs::path(name).extension().string();
    f.backedUp =
        f.existed && (extension == kCompanionTableExtension || extension == kMainTableExtension);
    files.push_back(f);
  }
  return files;
}

// The changed files summed up for the table.
std::string DescribeChanges(const std::vector<ChangedFile>& files) {
  std::uint64_t changedBytes = 0;
  int closedParts = 0;
  std::string others;
  std::vector<std::string> rewrittenParts;
  for (const ChangedFile& f : files) {
    changedBytes += f.size;
    if (f.name.rfind("vq100006.", 0) != 0 && f.name != kExtraTableName) continue;
    if (f.inPlace) {
      ++closedParts;
    } else if (f.name.find('_') != std::string::npos) {
      rewrittenParts.push_back(f.name);
    } else {
      others += (others.empty() ? "" : " ") + f.name;
    }
  }
  // The open part by name; many parts (a full package) by number.
  if (rewrittenParts.size() <= 2) {
    for (const std::string& name : rewrittenParts) others += (others.empty() ? "" : " ") + name;
  } else {
    others +=
        (others.empty() ? "" : " and ") + std::to_string(rewrittenParts.size()) + " part files";
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "%zu files changed (%.1f MB in all)", files.size(),
                static_cast<double>(changedBytes) / 1e6);
  std::string s = buf;
  s += "; type 21 rewrote " + (others.empty() ? std::string("nothing") : others);
  if (closedParts > 0)
    s += "; patched in place " + std::to_string(closedParts) + " closed part files";
  return s;
}

struct Scenario {
  std::string label;
  InstallationShape shape;
  std::string installRoot;
  std::string incrementalDir;
  std::string fullDir;  // empty: no full-package run
  std::vector<std::string> incrementalPackages;
  std::vector<std::string> fullPackages;
};

std::string Describe(const InstallationShape& s) {
  return "type21=" + std::to_string(s.type21Records) + " others=" + std::to_string(s.otherRecords) +
         " extra=" + std::to_string(s.extraRecords) +
         " generator=" + std::to_string(kGeneratorVersion) +
         " seed=" + std::to_string(settings::kChecksumSeed) +
         " phrase=" + settings::kCipherPassPhrase;
}

// The package main files in the order the generator wrote them (the order
// in which the run creates the updaters).
std::vector<std::string> MainFiles(const std::string& dir) {
  std::vector<std::string> mains;
  std::ifstream list(dir + "packages.txt");
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty()) mains.push_back(line);
  }
  return mains;
}

void SaveList(const std::string& dir, const std::vector<std::string>& mains) {
  std::ofstream list(dir + "packages.txt", std::ios::trunc);
  for (const std::string& m : mains) list << m << "\n";
}

// Generates the installation and its packages once; later runs reuse them
// while the marker says they were made the same way.
void Prepare(Scenario* s, bool withFull) {
  const std::string marker = s->installRoot + ".ok";
  std::string wanted = Describe(s->shape) + (withFull ? " full" : "");
  std::string have;
  {
    std::ifstream in(marker);
    std::getline(in, have);
  }
  if (have != wanted) {
    std::fprintf(stderr, "  generating %s (%s) ...\n", s->installRoot.c_str(), s->label.c_str());
    const double start = NowSeconds();
    fs::remove(marker);
    fs::remove_all(s->installRoot);
    fs::remove_all(s->incrementalDir);
    if (!s->fullDir.empty()) fs::remove_all(s->fullDir);
    GenerateInstallation(s->installRoot, s->shape);
    SaveList(s->incrementalDir,
             GenerateIncrementalPackages(s->incrementalDir, s->shape, kReplaced, kAppended));
    if (withFull) SaveList(s->fullDir, GenerateFullPackages(s->fullDir, s->shape));
    std::ofstream(marker, std::ios::trunc) << wanted << "\n";
    ::sync();
    std::fprintf(stderr, "  generated in %.1f s\n", NowSeconds() - start);
  }
  s->incrementalPackages = MainFiles(s->incrementalDir);
  if (withFull) s->fullPackages = MainFiles(s->fullDir);
}

struct RunFigures {
  ProcessStats ours;                      // medians
  ProcessStats anchor;                    // medians
  std::string changes;                    // of the last run
  std::vector<ChangedFile> changedFiles;  // of the last run
};

// The command of one update run on `root`: by default this benchmark as
// the host, calling UpDate in a process of its own.
using UpdateCommand =
    std::function<std::vector<std::string>(const std::string&, const std::vector<std::string>&)>;

RunFigures RunUpdates(const Scenario& s, const std::vector<std::string>& packages, int reps,
                      const UpdateCommand& command = {}) {
  const std::string run = GetOptions().workDir + "/e2e/run";
  const std::string self = SelfPath();
  std::vector<ProcessStats> ours;
  std::vector<ProcessStats> anchor;
  std::string changes;
  std::vector<ChangedFile> changedFiles;
  for (int i = 0; i < reps; ++i) {
    fs::remove_all(run);
    // The anchor's copy is the fresh installation the update then runs on.
    const ProcessStats copy = Spawn({"/bin/cp", "-r", s.installRoot, run});
    Check(copy.exitCode == 0, "cp -r failed");
    anchor.push_back(copy);
    // The copy's data goes to the disk before the update starts, so that the
    // update's own flushes do not wait for it.
    ::sync();
    const DirState before = Scan(run + "/VQ3");

    std::vector<std::string> args = {self, "--update-child", run};
    args.insert(args.end(), packages.begin(), packages.end());
    if (command) args = command(run, packages);
    const ProcessStats update = Spawn(args);
    Check(update.exitCode == 0,
          "UpDate returned " + std::to_string(update.exitCode) + " on " + s.label);
    const std::string version =
        IniFileReadString("HEADER", "DataFileVersion", "", 64, run + "/VQ3/vq120011.con");
    Check(version == kPackageVersion, "the update did not record the new version");
    ours.push_back(update);
    const DirState after = Scan(run + "/VQ3");
    changedFiles = ChangedFiles(before, after);
    changes = DescribeChanges(changedFiles);
  }
  fs::remove_all(run);
  return {MedianOf(ours), MedianOf(anchor), changes, changedFiles};
}

// The floor under a run: the file work it cannot do without, done plainly
// with system calls and no records, cipher or codec. Every main file the
// run changed is copied to a flushed backup; a file written anew is read
// whole and written to a flushed temporary renamed over it; a file patched
// in place gets one page written and flushed; the backups go at the end.
void CheckCall(bool ok, const std::string& what) { Check(ok, what + ": " + std::strerror(errno)); }

std::vector<char> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  CheckCall(fd >= 0, "open " + path);
  struct stat st {};
  CheckCall(::fstat(fd, &st) == 0, "fstat " + path);
  std::vector<char> data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    CheckCall(n > 0, "read " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return data;
}

void WriteFlushedAndRename(const std::string& path, const char* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CheckCall(fd >= 0, "open " + temporary);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    CheckCall(n > 0, "write " + temporary);
    done += static_cast<std::size_t>(n);
  }
  CheckCall(::fsync(fd) == 0, "fsync " + temporary);
  ::close(fd);
  CheckCall(::rename(temporary.c_str(), path.c_str()) == 0, "rename " + temporary);
}

void FlushDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  CheckCall(fd >= 0, "open " + dir);
  CheckCall(::fsync(fd) == 0, "fsync " + dir);
  ::close(fd);
}

// A patch in place touches only the pages of the records it replaces.
void RewriteFirstPage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  CheckCall(fd >= 0, "open " + path);
  char page[4096];
  const ssize_t n = ::pread(fd, page, sizeof page, 0);
  CheckCall(n >= 0, "pread " + path);
  CheckCall(::pwrite(fd, page, static_cast<std::size_t>(n), 0) == n, "pwrite " + path);
  CheckCall(::fsync(fd) == 0, "fsync " + path);
  ::close(fd);
}

void PlainFileWork(const std::string& dir, const std::vector<ChangedFile>& files) {
  for (const ChangedFile& f : files) {
    const std::string path = dir + "/" + f.name;
    if (!f.existed) {
      const std::vector<char> zeros(f.size);
      WriteFlushedAndRename(path, zeros.data(), zeros.size());
      continue;
    }
    if (f.backedUp) {
      const std::vector<char> data = ReadWhole(path);
      WriteFlushedAndRename(BackupPathOf(path), data.data(), data.size());
    }
    if (f.inPlace) {
      RewriteFirstPage(path);
      continue;
    }
    std::vector<char> data = ReadWhole(path);
    data.resize(f.size);
    WriteFlushedAndRename(path, data.data(), data.size());
  }
  FlushDirectory(dir);
  for (const ChangedFile& f : files) {
    if (f.backedUp) CheckCall(::unlink(BackupPathOf(dir + "/" + f.name).c_str()) == 0, "unlink");
  }
  FlushDirectory(dir);
}

double CpuSecondsOfSelf() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return CpuSecondsOf(usage);
}

// Times the plain file work on fresh copies prepared as the runs' are.
ProcessStats RunPlainFileWork(const Scenario& s, const std::vector<ChangedFile>& files, int reps) {
  const std::string run = GetOptions().workDir + "/e2e/run";
  std::vector<ProcessStats> runs;
  for (int i = 0; i < reps; ++i) {
    fs::remove_all(run);
    Check(Spawn({"/bin/cp", "-r", s.installRoot, run}).exitCode == 0, "cp -r failed");
    ::sync();
    ProcessStats st;
    const double cpu = CpuSecondsOfSelf();
    const double start = NowSeconds();
    PlainFileWork(run + "/VQ3", files);
    st.seconds = NowSeconds() - start;
    st.cpuSeconds = CpuSecondsOfSelf() - cpu;
    runs.push_back(st);
  }
  fs::remove_all(run);
  return MedianOf(runs);
}

// The peak resident size of a run given no packages: the process itself.
double IdlePeakMB() {
  const std::string root = GetOptions().workDir + "/e2e/idle";
  fs::create_directories(root + "/VQ3");
  const ProcessStats idle = Spawn({SelfPath(), "--update-child", root});
  Check(idle.exitCode == 0, "UpDate without packages failed");
  return idle.peakRssMB;
}

// What a run that streams the split database would hold at the most: the
// largest other database in memory (its records as loaded), one part of
// type 21 (its main and companion part files' records), and 16 MB for the
// process itself and its buffers.
constexpr double kRunOverheadMB = 16;

template <class Set>
std::uint64_t LoadedBytesOf(const Set& set, const std::string& path) {
  RecordFileReader reader(test::FixtureEnv(), set);
  reader.Open(path);
  return reader.DecodedLength();
}

double PeakLimitMB(const std::string& root) {
  const UpdateEnv& env = test::FixtureEnv();
  const std::string dir = root + "/" + kDatabaseSubdir + "/";
  std::uint64_t largest = 0;
  std::uint64_t part = 0;
  for (const DatabaseDescriptor& d : UpdatedDatabases()) {
    const IndexedRecordTable main(env, d.mainRecordSize,
                                  TableIdentity{kFullMain, d.typeId, d.vqiMode});
    if (d.IsSplit()) {
      // The first part file holds a full part.
      const IndexedCompanionTable companion(env, d.companionRecordSize, d.installedCompanionHeader,
                                            TableIdentity{kFullCompanion, d.typeId, d.vqrMode});
      part = LoadedBytesOf(main, PartFileName(dir + d.MainName(), 0)) +
             LoadedBytesOf(companion, PartFileName(dir + d.CompanionName(), 0));
      continue;
    }
    std::uint64_t bytes = LoadedBytesOf(main, dir + d.MainName());
    if (d.IsList()) {
      const VariableRecordList list(env, d.layout,
                                    TableIdentity{kFullCompanion, d.typeId, d.vqrMode});
      bytes += LoadedBytesOf(list, dir + d.CompanionName());
    } else {
      const IndexedCompanionTable companion(env, d.companionRecordSize, d.installedCompanionHeader,
                                            TableIdentity{kFullCompanion, d.typeId, d.vqrMode});
      bytes += LoadedBytesOf(companion, dir + d.CompanionName());
    }
    largest = std::max(largest, bytes);
  }
  return static_cast<double>(largest + part) / 1e6 + kRunOverheadMB;
}

Result E2eRow(const std::string& name, const RunFigures& f, double installBytes,
              double largestTableBytes, double peakLimitMB) {
  Result r;
  r.group = kGroup;
  r.name = name;
  r.anchor = kAnchor;
  r.oursMBps = MBps(installBytes, f.ours.seconds);
  r.anchorMBps = MBps(installBytes, f.anchor.seconds);
  r.ratio = r.oursMBps / r.anchorMBps;
  r.seconds = f.ours.seconds;
  r.anchorSeconds = f.anchor.seconds;
  r.cpuSeconds = f.ours.cpuSeconds;
  r.anchorCpuSeconds = f.anchor.cpuSeconds;
  r.bytesWritten = f.ours.writeBytes;
  r.anchorBytesWritten = f.anchor.writeBytes;
  r.peakRssMB = f.ours.peakRssMB;
  r.anchorPeakRssMB = f.anchor.peakRssMB;
  r.peakLimitMB = peakLimitMB;
  const double limit = 2.5 * largestTableBytes / 1e6;
  char buf[160];
  std::snprintf(buf, sizeof buf, "peak RSS %s 2.5 x type-21 files (%.0f MB)",
                f.ours.peakRssMB <= limit ? "within" : "NOT within", limit);
  r.note = std::string(buf) + "; " + f.changes;
  return r;
}

// A full package for every database. Each database is released once saved,
// so what the run holds at the least is the process itself and one database.
Result FullRow(const std::string& name, const RunFigures& f, double installBytes,
               double largestTableBytes, double peakLimitMB) {
  Result row = E2eRow(name, f, installBytes, largestTableBytes, peakLimitMB);
  char idle[96];
  std::snprintf(idle, sizeof idle, "; a run given no packages %.1f MB", IdlePeakMB());
  row.note.insert(row.note.find(';'), idle);
  return row;
}

// The 32-bit DLL under Wine's 32-bit loader: a prefix of its own in the
// work directory, and a server started persistent with its output closed
// (a server Wine starts by itself keeps the first program's output open).
constexpr char kWine32Loader[] = "/usr/lib/wine/wine";

std::string WinePath(const std::string& path) {
  std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

class Wine32 {
 public:
  // False, with the reason, when the build or the loader is not there.
  bool Start(const std::string& build, std::string* why) {
    dll_ = build + "/vqupdate.dll";
    host_ = build + "/tests/vq_host.exe";
    for (const std::string& path : {dll_, host_, std::string(kWine32Loader)}) {
      if (!fs::exists(path)) {
        *why = path + " is missing";
        return false;
      }
    }
    const std::string prefix = GetOptions().workDir + "/e2e/wineprefix32";
    fs::create_directories(prefix);
    ::setenv("WINEPREFIX", fs::absolute(prefix).c_str(), 1);
    ::setenv("WINEARCH", "win32", 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    server_ = fs::path(kWine32Loader).parent_path() / "wineserver";
    if (!fs::exists(server_)) server_ = "wineserver";
    Quiet({server_, "-p"});
    if (Quiet({kWine32Loader, "wineboot", "--init"}) != 0) {
      *why = "Wine's 32-bit loader does not start here";
      Quiet({server_, "-k"});
      return false;
    }
    return true;
  }
  ~Wine32() {
    if (!server_.empty()) Quiet({server_, "-k"});
  }

  // The host's run of UpDate on `root`; its exit code is the result, its
  // "result N" line would mix with the launcher's figures. The shell execs
  // the loader, so the figures are the loader's.
  std::vector<std::string> Update(const std::string& root,
                                  const std::vector<std::string>& packages) const {
    std::vector<std::string> args = {kWine32Loader, host_, WinePath(dll_), "UpDate",
                                     WinePath(root)};
    for (const std::string& p : packages) args.push_back(WinePath(p));
    return {"/bin/sh", "-c", Command(args) + " </dev/null >/dev/null"};
  }

 private:
  // The words quoted for the shell.
  static std::string Command(const std::vector<std::string>& args) {
    std::string command = "exec";
    for (const std::string& a : args) command += " '" + a + "'";
    return command;
  }
  // Runs a command with no input and its output thrown away.
  static int Quiet(const std::vector<std::string>& args) {
    return SpawnDirect({"/bin/sh", "-c", Command(args) + " </dev/null >/dev/null 2>&1"}).exitCode;
  }

  std::string dll_;
  std::string host_;
  std::string server_;
};

}  // namespace

int RunLauncher(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  const ProcessStats stats = SpawnDirect(args);
  std::printf("%.6f %d %llu %.3f %.6f\n", stats.seconds, stats.exitCode,
              static_cast<unsigned long long>(stats.writeBytes), stats.peakRssMB, stats.cpuSeconds);
  return 0;
}

int RunUpdateChild(int argc, char** argv) {
  if (argc < 3) return 2;
  if (const char* v = std::getenv("VQ_BENCH_NO_FLUSH"); v != nullptr && v[0] == '1')
    SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel));
  const std::string root = argv[2];
  std::vector<PackageEntry> entries(static_cast<std::size_t>(argc - 3));
  for (int i = 3; i < argc; ++i) {
    PackageEntry& e = entries[static_cast<std::size_t>(i - 3)];
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.path, argv[i], sizeof e.path - 1);
  }
  UpdateOptions options{};
  options.packageCount = static_cast<std::uint32_t>(entries.size());
  return UpDate(root.c_str(), &options, entries.data(), 0, 0);
}

void RunEndToEndBenches() {
  const bool wantIncremental = Selected(kGroup, "6a");
  const bool wantFull = Selected(kGroup, "6b");
  const bool wantWin32 = !GetOptions().win32Build.empty() && Selected(kGroup, "6c");
  if (!wantIncremental && !wantFull && !wantWin32) return;
  // Generating is not measured: no flushing to the disk for it.
  SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel));
  const std::string base = GetOptions().workDir + "/e2e/";
  fs::create_directories(base);
  const int reps = GetOptions().reps;

  Scenario one{"type 21 1,000,000 records",
               {1000000, 100000, 1000},
               base + "install-1M",
               base + "packages-1M-inc/",
               base + "packages-1M-full/",
               {},
               {}};
  Prepare(&one, true);
  const double oneBytes = static_cast<double>(TreeBytes(one.installRoot));
  const double oneType21 = static_cast<double>(Type21Bytes(one.installRoot));
  const double oneLimit = PeakLimitMB(one.installRoot);

  RunFigures incrementalOne;
  if (wantIncremental) {
    incrementalOne = RunUpdates(one, one.incrementalPackages, reps);
    Result row =
        E2eRow("6a incremental, type 21 1M records", incrementalOne, oneBytes, oneType21, oneLimit);
    row.target = kIncrementalTarget;
    Report(row);

    const ProcessStats plain = RunPlainFileWork(one, incrementalOne.changedFiles, reps);
    Result floor;
    floor.group = kGroup;
    floor.name = "6a vs its file work done plainly";
    floor.anchor = "backups, reads, writes, flushes, renames";
    floor.oursMBps = MBps(oneBytes, incrementalOne.ours.seconds);
    floor.anchorMBps = MBps(oneBytes, plain.seconds);
    floor.ratio = floor.oursMBps / floor.anchorMBps;
    floor.seconds = incrementalOne.ours.seconds;
    floor.anchorSeconds = plain.seconds;
    floor.cpuSeconds = incrementalOne.ours.cpuSeconds;
    floor.anchorCpuSeconds = plain.cpuSeconds;
    char note[200];
    std::snprintf(note, sizeof note,
                  "the same %zu files; the plain work alone is %.3f of cp -r (the 6a target is "
                  "%.3f)",
                  incrementalOne.changedFiles.size(), incrementalOne.anchor.seconds / plain.seconds,
                  kIncrementalTarget);
    floor.note = note;
    Report(floor);
  }
  RunFigures fullOne;
  if (wantFull) {
    fullOne = RunUpdates(one, one.fullPackages, reps);
    Report(FullRow("6b full, type 21 1M records", fullOne, oneBytes, oneType21, oneLimit));
  }

  if (!GetOptions().large) return;
  Scenario ten{"type 21 10,000,000 records",
               {10000000, 100000, 1000},
               base + "install-10M",
               base + "packages-10M-inc/",
               "",
               {},
               {}};
  Prepare(&ten, false);
  const double tenBytes = static_cast<double>(TreeBytes(ten.installRoot));
  const double tenType21 = static_cast<double>(Type21Bytes(ten.installRoot));
  const double tenLimit = PeakLimitMB(ten.installRoot);
  if (wantIncremental) {
    const RunFigures incrementalTen = RunUpdates(ten, ten.incrementalPackages, reps);
    Report(E2eRow("6a incremental, type 21 10M records", incrementalTen, tenBytes, tenType21,
                  tenLimit));

    // The same changes on a database ten times larger: the ratio of the
    // times, as throughputs over the smaller installation.
    Result scale;
    scale.group = kGroup;
    scale.name = "6a 10M vs 1M, same changes (time ratio)";
    scale.anchor = "6a on 1M";
    scale.oursMBps = MBps(oneBytes, incrementalTen.ours.seconds);
    scale.anchorMBps = MBps(oneBytes, incrementalOne.ours.seconds);
    scale.ratio = scale.oursMBps / scale.anchorMBps;
    scale.target = 1 / 1.2;
    scale.seconds = incrementalTen.ours.seconds;
    scale.anchorSeconds = incrementalOne.ours.seconds;
    scale.cpuSeconds = incrementalTen.ours.cpuSeconds;
    scale.anchorCpuSeconds = incrementalOne.ours.cpuSeconds;
    scale.bytesWritten = incrementalTen.ours.writeBytes;
    scale.anchorBytesWritten = incrementalOne.ours.writeBytes;
    char cpu[96];
    std::snprintf(cpu, sizeof cpu, "; by cpu time %.3f",
                  incrementalOne.ours.cpuSeconds / incrementalTen.ours.cpuSeconds);
    scale.note = "ratio = time on 1M / time on 10M (at least 1/1.2: less than 20% slower)" +
                 std::string(cpu);
    Report(scale);
  }
  if (wantFull) {
    // The same full packages as on 1M: a body holds at most
    // kMaxCompressedLength bytes, so no full package carries 10,000,000
    // type-21 records. They replace every database of the larger
    // installation, whose 100 parts are set aside.
    const RunFigures fullTen = RunUpdates(ten, one.fullPackages, reps);
    Report(FullRow("6b full, type 21 10M records, the 1M packages", fullTen, tenBytes, tenType21,
                   tenLimit));

    // One database in memory at a time, and the split one a part at a time:
    // ten times the records of type 21 leave the peak where it was.
    Result peak;
    peak.group = kGroup;
    peak.name = "6b 10M / 1M peak";
    peak.anchor = "6b peak on 1M";
    peak.oursMBps = fullTen.ours.peakRssMB;
    peak.anchorMBps = fullOne.ours.peakRssMB;
    peak.ratio = peak.oursMBps / peak.anchorMBps;
    peak.target = kPeakScaleLimit;
    peak.bound = Result::Bound::kAtMost;
    peak.seconds = fullTen.ours.seconds;
    peak.anchorSeconds = fullOne.ours.seconds;
    peak.peakRssMB = fullTen.ours.peakRssMB;
    peak.anchorPeakRssMB = fullOne.ours.peakRssMB;
    peak.peakLimitMB = tenLimit;
    peak.note = "ratio = peak RSS on 10M / on 1M (the MB columns are peak RSS MB, not MB/s)";
    Report(peak);
  }
  if (wantWin32) {
    Wine32 wine;
    std::string why;
    if (!wine.Start(GetOptions().win32Build, &why)) {
      std::printf("  6c skipped: %s\n", why.c_str());
      return;
    }
    const UpdateCommand command = [&wine](const std::string& root,
                                          const std::vector<std::string>& packages) {
      return wine.Update(root, packages);
    };
    // Wine itself: the host given no packages. It stands in the limit for
    // the process a native run is.
    const std::string idleRoot = GetOptions().workDir + "/e2e/idle";
    fs::create_directories(idleRoot + "/VQ3");
    const ProcessStats idle = Spawn(wine.Update(idleRoot, {}));
    Check(idle.exitCode == 0, "the 32-bit DLL failed without packages");
    const double wineLimit = tenLimit - IdlePeakMB() + idle.peakRssMB;
    const struct {
      const char* name;
      const std::vector<std::string>& packages;
    } runs[] = {{"6c 32-bit DLL, incremental, type 21 10M records", ten.incrementalPackages},
                {"6c 32-bit DLL, full, type 21 10M records, the 1M packages", one.fullPackages}};
    for (const auto& run : runs) {
      const RunFigures figures = RunUpdates(ten, run.packages, reps, command);
      Result row = E2eRow(run.name, figures, tenBytes, tenType21, wineLimit);
      char note[160];
      std::snprintf(note, sizeof note,
                    "under Wine's 32-bit loader; Wine given no packages %.1f MB, in the limit in "
                    "place of the native process; ",
                    idle.peakRssMB);
      row.note = note + row.note;
      Report(row);
    }
  }
}

}  // namespace vq::bench
