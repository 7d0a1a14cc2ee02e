#include "vqtool/diff.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/virus_exception.h"
#include "entry/stamps.h"
#include "entry/update_run.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "signing/manifest.h"
#include "updaters/databases.h"
#include "vqupdate/vqupdate.h"

namespace vq::tool {

namespace fs = std::filesystem;

const char* PlanKindName(PlanKind kind) {
  switch (kind) {
    case PlanKind::kNone:
      return "none";
    case PlanKind::kIncremental:
      return "incremental";
    case PlanKind::kFull:
      return "full";
  }
  return "?";
}

std::vector<std::string> InstallableProblems(const DatabaseDescriptor& s,
                                             const DatabaseRecords& db) {
  std::vector<std::string> problems;
  if (db.loadError != 0) {
    problems.push_back(db.loadErrorText + " (" + std::to_string(db.loadError) + " " +
                       CodeText(db.loadError) + ")");
    return problems;
  }
  if (db.main.size() != db.companion.size()) {
    problems.push_back("main table holds " + std::to_string(db.main.size()) +
                       " records, companion table " + std::to_string(db.companion.size()));
  }
  if (!s.IsSplit() && BaseOf(db.idMark) != 0) {
    problems.push_back("idMark " + std::to_string(db.idMark) +
                       " makes the updater look for ids from " + std::to_string(BaseOf(db.idMark)));
  }
  for (std::size_t i = 0; i < db.main.size(); ++i) {
    if (FixedId(db.main[i]) != i) {
      problems.push_back("main record " + std::to_string(i) + " has id " +
                         std::to_string(FixedId(db.main[i])) + "; ids must be dense from 0");
      break;
    }
  }
  return problems;
}

namespace {

// The positions an incremental package carries, gathered over every base.
struct Changes {
  // Per position of the new main table: the pair (fixed and split
  // companions) or the main record (list companions) differs in some base,
  // or some base lacks it.
  std::vector<std::uint8_t> main;
  // List companions only: the list record at this position differs in some base.
  std::vector<std::uint8_t> list;
  std::size_t smallestBase = static_cast<std::size_t>(-1);  // fewest main records of a base
};

// What the planning of one database keeps of the new records while it
// reads the bases: a fingerprint of every record, a fraction of the records'
// size, so that only one database's records are in memory at a time. A
// fingerprint that hides a change only costs a full package: every
// incremental package is tried and compared record by record.
struct NewSummary {
  std::vector<std::uint64_t> main, companion;
  RecordList extra;
  std::uint32_t idMark = 0;
};

std::uint64_t Fingerprint(const Bytes& record) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (std::uint8_t b : record) h = (h ^ b) * 1099511628211ull;
  return h ^ record.size();
}

NewSummary Summarize(const DatabaseRecords& to) {
  NewSummary n;
  n.main.reserve(to.main.size());
  for (const Bytes& r : to.main) n.main.push_back(Fingerprint(r));
  n.companion.reserve(to.companion.size());
  for (const Bytes& r : to.companion) n.companion.push_back(Fingerprint(r));
  n.extra = to.extra;
  n.idMark = to.idMark;
  return n;
}

bool SameFingerprints(const RecordList& records, const std::vector<std::uint64_t>& prints) {
  if (records.size() != prints.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (Fingerprint(records[i]) != prints[i]) return false;
  }
  return true;
}

void GatherChanges(const DatabaseDescriptor& s, const DatabaseRecords& from, const NewSummary& to,
                   Changes* changes) {
  const std::size_t old = from.main.size();
  changes->smallestBase = std::min(changes->smallestBase, old);
  for (std::size_t i = 0; i < to.main.size(); ++i) {
    const bool inBase = i < old && i < from.companion.size();
    if (!inBase || Fingerprint(from.main[i]) != to.main[i]) changes->main[i] = 1;
    if (!inBase || Fingerprint(from.companion[i]) != to.companion[i]) {
      if (s.IsList()) {
        changes->list[i] = 1;
      } else {
        changes->main[i] = 1;
      }
    }
  }
}

// The package records. A fixed-size or split companion: every flagged
// position with its own companion record. A list companion: the merge
// replaces a list record in place (the first of its id) or appends it, and
// an appended main record always appends its companion; so below the
// smallest base, changed main records and changed list records are paired
// in any order, the shorter side padded with a repeat, and every position
// from there on follows as a pair.
PackageRecords PackageOf(const DatabaseDescriptor& s, const Changes& changes,
                         const DatabaseRecords& to) {
  PackageRecords p;
  if (!s.IsList()) {
    for (std::size_t i = 0; i < to.main.size(); ++i) {
      if (!changes.main[i]) continue;
      p.main.push_back(to.main[i]);
      p.companion.push_back(to.companion[i]);
    }
    return p;
  }
  const std::size_t shared = std::min(changes.smallestBase, to.main.size());
  std::vector<std::size_t> mainChanged, listChanged;
  for (std::size_t i = 0; i < shared; ++i) {
    if (changes.main[i]) mainChanged.push_back(i);
    if (changes.list[i]) listChanged.push_back(i);
  }
  const std::size_t pairs = std::max(mainChanged.size(), listChanged.size());
  for (std::size_t j = 0; j < pairs; ++j) {
    const std::size_t m =
        j < mainChanged.size() ? mainChanged[j] : (mainChanged.empty() ? 0 : mainChanged.back());
    const std::size_t l =
        j < listChanged.size() ? listChanged[j] : (listChanged.empty() ? 0 : listChanged.back());
    p.main.push_back(to.main[m]);
    p.companion.push_back(to.companion[l]);
  }
  for (std::size_t i = shared; i < to.main.size(); ++i) {
    p.main.push_back(to.main[i]);
    p.companion.push_back(to.companion[i]);
  }
  return p;
}

bool SameRecords(const DatabaseDescriptor& s, const DatabaseRecords& a, const NewSummary& b) {
  return SameFingerprints(a.main, b.main) && SameFingerprints(a.companion, b.companion) &&
         (s.IsSplit() || a.idMark == b.idMark);
}

// Why a base needs the full package, or empty when an incremental one may
// take it to `to`.
std::string NeedsFull(const DatabaseDescriptor& s, const DatabaseRecords& from,
                      const NewSummary& to) {
  if (from.loadError != 0) return "the installed database cannot be read";
  if (to.main.size() < from.main.size()) return "records removed";
  if (!s.IsSplit() && from.idMark != to.idMark) return "idMark changes";
  if (!s.IsSplit() && BaseOf(from.idMark) != 0) return "installed ids do not start at 0";
  return "";
}

// Hands the memory of a base that was let go back to the system before the
// next is read: records come as many small blocks, which the allocator
// would otherwise keep beside the next base's.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Whether a comparison takes in type 21's extra table, which no package
// carries: a full set leaves every installation's own.
enum class Extra { kCompared, kLeftOut };

void EmptyDirectory(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(102, "cannot create " + dir + ": " + ec.message());
}

// Whether two database directories hold the same files of the database,
// byte for byte: then they hold the same records, and nothing need be
// loaded to tell.
bool SameFiles(const std::string& a, const std::string& b, const DatabaseDescriptor& s,
               Extra extra) {
  auto namesIn = [&](const std::string& dir) {
    std::vector<std::string> names = DatabaseFileNames(dir, s);
    if (extra == Extra::kLeftOut) std::erase(names, std::string(kExtraTableName));
    return names;
  };
  const std::vector<std::string> names = namesIn(a);
  if (names != namesIn(b)) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> x(kChunk), y(kChunk);
  for (const std::string& name : names) {
    std::error_code ec1, ec2;
    if (fs::file_size(a + name, ec1) != fs::file_size(b + name, ec2) || ec1 || ec2) return false;
    std::ifstream fa(a + name, std::ios::binary), fb(b + name, std::ios::binary);
    while (fa && fb) {
      fa.read(x.data(), kChunk);
      fb.read(y.data(), kChunk);
      if (fa.gcount() != fb.gcount() ||
          std::memcmp(x.data(), y.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
        return false;
      }
    }
    if (fa.bad() || fb.bad()) return false;
  }
  return true;
}

// The first differences between the records of one database in two
// directories; empty when they hold the same records.
std::vector<std::string> DifferentRecords(const std::string& got, const std::string& want,
                                          const DatabaseDescriptor& s, std::size_t limit,
                                          Extra extra = Extra::kCompared) {
  if (SameFiles(got, want, s, extra)) return {};
  DatabaseRecords a = ReadDatabase(got, s);
  DatabaseRecords b = ReadDatabase(want, s);
  if (extra == Extra::kLeftOut) {
    a.extra.clear();
    b.extra.clear();
  }
  return CompareDatabases(s, a, b, limit);
}

// The package at packagePath run on a copy of one base's files of the
// database, by the database's own updater as an update runs it: the reason
// it does not give `to`, or empty when it does; then *checksums holds the
// stored checksums of the two files it wrote.
std::string TryIncremental(const DatabaseDescriptor& s, const std::string& baseDir,
                           const std::string& packagePath, const std::string& newDir,
                           const std::string& trialDir,
                           std::pair<std::uint32_t, std::uint32_t>* checksums) {
  EmptyDirectory(trialDir);
  for (const std::string& name : DatabaseFileNames(baseDir, s)) {
    std::error_code ec;
    fs::copy_file(baseDir + name, trialDir + name, ec);
    if (ec) throw ToolError(102, "cannot copy " + baseDir + name + ": " + ec.message());
  }
  const char* dir = trialDir.c_str();
  try {
    const std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(ToolEnv(), s.typeId);
    if (!updater) throw ToolError(2007, std::string(s.stem) + " has no updater");
    updater->ApplyIncrementalPackage(dir, packagePath.c_str());
    if (!updater->VerifyDatabase()) return "the updater's check of the merged records fails";
    updater->SaveDatabase(dir);
    updater->FinishUpdate(dir, true);
  } catch (const CVirusException& e) {
    return "the update refuses the package: error " + std::to_string(e.code()) + " (" +
           CodeText(e.code()) + ")";
  }
  const std::vector<std::string> differences = DifferentRecords(trialDir, newDir, s, 1);
  if (!differences.empty()) return "the merge gives other records: " + differences.front();
  checksums->first = ReadStoredChecksum(*CurrentPlatform(), trialDir + s.MainName());
  checksums->second = ReadStoredChecksum(*CurrentPlatform(), trialDir + s.CompanionName());
  return "";
}

// A package of the database in its own modes.
PackageParams PackageParamsFor(const DatabaseDescriptor& s, PackageType type,
                               const PlanWork& work) {
  PackageParams params;
  params.typeId = s.typeId;
  params.type = type;
  params.vqiMode = s.vqiMode;
  params.vqrMode = s.vqrMode;
  params.compress = work.compress;
  return params;
}

std::uint64_t WriteIncrementalPackage(const DatabaseDescriptor& s, const PackageRecords& records,
                                      const PlanWork& work) {
  return WritePackage(work.packageDir + s.MainName(),
                      PackageParamsFor(s, PackageType::kIncremental, work), records);
}

}  // namespace

std::uint64_t WriteFullPackage(const DatabaseDescriptor& s, const DatabaseRecords& to,
                               const PlanWork& work) {
  PackageParams params = PackageParamsFor(s, PackageType::kFull, work);
  // A full package is one unsplit table; type 21 splits it when saving.
  params.idMark = s.IsSplit() ? 0 : to.idMark;
  return WritePackage(work.packageDir + s.MainName(), params,
                      PackageRecords{to.main, to.companion});
}

DatabasePlan PlanDatabase(const DatabaseDescriptor& s, const std::vector<std::string>& baseDirs,
                          const std::string& newDir, const PlanWork& work) {
  // Of the new records only their fingerprints are held while the bases are
  // read; they are read again for the package: one database's records at a
  // time beside the base's.
  std::optional<DatabaseRecords> newRecords(ReadDatabase(newDir, s));
  DatabasePlan plan;
  plan.typeId = s.typeId;
  plan.recordsAfter = newRecords->main.size();
  const std::vector<std::string> problems = InstallableProblems(s, *newRecords);
  if (!problems.empty())
    throw ToolError(
        2007, std::string(s.stem) + " of the new installation cannot be installed: " + problems[0]);
  const NewSummary to = Summarize(*newRecords);
  newRecords.reset();
  auto stage = [&](const std::string& what) {
    if (work.stage) work.stage(what);
  };
  auto full = [&](const std::string& reason) {
    plan.kind = PlanKind::kFull;
    plan.reason = reason;
    plan.replaced = 0;
    plan.appended = 0;
    stage("write the full package");
    if (!newRecords) newRecords.emplace(ReadDatabase(newDir, s));
    plan.packageBytes = WriteFullPackage(s, *newRecords, work);
    return plan;
  };
  auto whose = [&](std::size_t k, const std::string& reason) {
    return baseDirs.size() == 1 ? reason : reason + " (base " + std::to_string(k + 1) + ")";
  };

  // One base at a time beside the new records: the flags are all that is
  // kept of it.
  Changes changes;
  changes.main.assign(to.main.size(), 0);
  if (s.IsList()) changes.list.assign(to.main.size(), 0);
  bool allSame = true;
  std::string fullReason;
  for (std::size_t k = 0; k < baseDirs.size(); ++k) {
    ReturnFreedMemory();
    stage("read base " + std::to_string(k + 1) + " of " + std::to_string(baseDirs.size()));
    const DatabaseRecords from = ReadDatabase(baseDirs[k], s);
    plan.recordsBefore.push_back(from.main.size());
    if (s.IsSplit() && from.loadError == 0 && from.extra != to.extra) {
      throw ToolError(2007, std::string(s.stem) + ": the extra table " +
                                std::string(kExtraTableName) +
                                " differs; no package can carry it: use --full for a set of full "
                                "packages, which leaves every installation its own");
    }
    if (from.loadError == 0 && SameRecords(s, from, to)) continue;
    allSame = false;
    if (!fullReason.empty()) continue;
    fullReason = NeedsFull(s, from, to);
    if (fullReason.empty()) {
      GatherChanges(s, from, to, &changes);
    } else {
      fullReason = whose(k, fullReason);
    }
  }
  if (allSame) return plan;
  if (!fullReason.empty()) return full(fullReason);

  ReturnFreedMemory();
  newRecords.emplace(ReadDatabase(newDir, s));
  {
    const PackageRecords records = PackageOf(s, changes, *newRecords);
    plan.appended = to.main.size() - std::min(changes.smallestBase, to.main.size());
    plan.replaced = records.main.size() - plan.appended;
    stage("write the incremental package");
    plan.packageBytes = WriteIncrementalPackage(s, records, work);
  }
  changes = Changes{};
  newRecords.reset();
  ReturnFreedMemory();
  // Every base through the updater: the package must take each exactly to
  // the new records, and leave the same files behind, since the stamp file
  // holds one checksum per file.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> firstChecksums;
  for (std::size_t k = 0; k < baseDirs.size(); ++k) {
    stage("try on base " + std::to_string(k + 1) + " of " + std::to_string(baseDirs.size()));
    std::pair<std::uint32_t, std::uint32_t> checksums;
    const std::string why = TryIncremental(s, baseDirs[k], work.packageDir + s.MainName(), newDir,
                                           work.trialDir, &checksums);
    if (!why.empty()) return full(whose(k, why));
    if (!firstChecksums) {
      firstChecksums = checksums;
    } else if (*firstChecksums != checksums) {
      return full("the merged files differ between bases");
    }
  }
  EmptyDirectory(work.trialDir);
  plan.kind = PlanKind::kIncremental;
  return plan;
}

namespace {

std::vector<PackageEntry> Entries(const std::vector<std::string>& packages) {
  std::vector<PackageEntry> entries(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + packages[i]);
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::memcpy(entries[i].path, packages[i].data(), packages[i].size());
  }
  return entries;
}

void CheckRoot(const std::string& root) {
  if (root.size() + 20 >= VQ_PATH_CAPACITY) throw ToolError(121, "root path too long: " + root);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

namespace {

// The arguments of one update call as the host passes them.
struct HostCall {
  HostCall(const std::string& rootPath, const std::vector<std::string>& packages)
      : root(TrimRoot(rootPath)) {
    CheckRoot(root);
    entries = Entries(packages);
    options.packageCount = static_cast<std::uint32_t>(entries.size());
  }
  std::string root;
  std::vector<PackageEntry> entries;
  UpdateOptions options{};
};

}  // namespace

int CallUpDate(const std::string& root, const std::vector<std::string>& packages) {
  HostCall call(root, packages);
  return UpDate(call.root.c_str(), &call.options, call.entries.data(), 0, 0);
}

int CallRunUpdate(const std::string& root, const std::vector<std::string>& packages,
                  UpdateReport* report, const ProgressHook& progress) {
  HostCall call(root, packages);
  UpdateEnv env = ToolEnv();
  env.progress = progress;
  try {
    return RunUpdate(env, call.root.c_str(), &call.options, call.entries.data(), report);
  } catch (...) {
    // As the exports: whatever escapes the run is a failure.
    NoteEscapedFailure(report);
    return 1;
  }
}

int CallUpDateSlots(const std::string& root, const std::vector<std::string>& packages) {
  const std::string r = TrimRoot(root);
  CheckRoot(r);
  std::vector<PathSlot> slots(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + packages[i]);
    std::memset(&slots[i], 0, sizeof slots[i]);
    std::memcpy(slots[i].path, packages[i].data(), packages[i].size());
  }
  return vq110062_0000(r.c_str(), slots.data(), static_cast<std::uint32_t>(slots.size()), 0, 0);
}

std::vector<DiffBase> DistinctBases(const std::vector<std::string>& oldRoots,
                                    const std::string& version,
                                    std::vector<std::string>* sameVersionRoots) {
  auto notNewer = [&](const std::string& whose, const std::string& than) {
    return ToolError(123, "version " + version + " is not newer than " + whose + " " + than +
                              " in its first three numbers; the update would not apply it");
  };
  if (oldRoots.empty() && !IsNewerVersion(version, kDefaultVersion))
    throw notNewer("an empty installation's", kDefaultVersion);
  std::vector<DiffBase> bases;
  std::size_t listLength = 0;
  for (const std::string& root : oldRoots) {
    const std::string stamped =
        IniFileReadString(kHeaderSection, kVersionKey, "", 100, LocalStampOf(root));
    // The update compares the set with DataFileVersion, and its BaseVersions
    // with the version the records are at.
    DiffBase base{root, DataVersionOf(root)};
    for (const std::string& v :
         {stamped.empty() ? std::string(kDefaultVersion) : stamped, base.version}) {
      if (!IsNewerVersion(version, v)) throw notNewer(root + "'s", v);
    }
    const bool known = std::any_of(bases.begin(), bases.end(), [&](const DiffBase& b) {
      return !IsNewerVersion(b.version, base.version) && !IsNewerVersion(base.version, b.version);
    });
    if (known) {
      if (sameVersionRoots) sameVersionRoots->push_back(root);
      continue;
    }
    listLength += (bases.empty() ? 0 : 1) + base.version.size();
    bases.push_back(std::move(base));
  }
  if (bases.size() > kMaxBaseVersions || listLength >= kBaseVersionsBufferSize) {
    throw ToolError(123, std::to_string(bases.size()) +
                             " versions are more than a package stamp file can list (at most " +
                             std::to_string(kMaxBaseVersions) + ", " +
                             std::to_string(kBaseVersionsBufferSize - 1) + " characters)");
  }
  return bases;
}

namespace {

// The full package of a database of the new installation, whatever the
// bases hold.
DatabasePlan PlanFullDatabase(const DatabaseDescriptor& s, const std::string& newDir,
                              const PlanWork& work) {
  const DatabaseRecords to = ReadDatabase(newDir, s);
  const std::vector<std::string> problems = InstallableProblems(s, to);
  if (!problems.empty())
    throw ToolError(
        2007, std::string(s.stem) + " of the new installation cannot be installed: " + problems[0]);
  DatabasePlan plan;
  plan.typeId = s.typeId;
  plan.kind = PlanKind::kFull;
  plan.reason = "a full set";
  plan.recordsAfter = to.main.size();
  if (work.stage) work.stage("write the full package");
  plan.packageBytes = WriteFullPackage(s, to, work);
  return plan;
}

}  // namespace

DiffResult BuildPackageSet(const std::vector<std::string>& oldRoots, const std::string& newRoot,
                           const std::string& outDir, const DiffOptions& options) {
  QuickWrites quick;
  const ProgressFn& progress = options.progress;
  if (options.version.empty()) throw ToolError(123, "a package set needs a version");
  if (oldRoots.empty() && !options.full)
    throw ToolError(123, "a package set needs an old installation, or full packages");

  DiffResult result;
  result.bases = DistinctBases(oldRoots, options.version, &result.sameVersionRoots);
  std::vector<std::string> baseDirs;
  for (const DiffBase& b : result.bases) baseDirs.push_back(DatabaseDirOf(b.root));
  const std::string newDir = DatabaseDirOf(newRoot);

  // Packages go to a staging directory first and reach outDir only when
  // they are proven. The installations are read one database at a time, and
  // of the bases only one at once: memory follows one base beside the new
  // installation, whatever the number of bases.
  ScratchDir scratch("vqtool-diff");
  PlanWork work;
  work.packageDir = scratch.path() + "/pkg/";
  work.trialDir = scratch.path() + "/trial/";
  work.compress = options.compress;
  const std::string proofRoot = scratch.path() + "/old";
  fs::create_directories(work.packageDir);
  // The set is proven on every base; a full set made from none, on an
  // installation that holds nothing yet.
  std::vector<DiffBase> proofBases = result.bases;
  if (proofBases.empty()) {
    const std::string emptyRoot = scratch.path() + "/empty";
    fs::create_directories(DatabaseDirOf(emptyRoot));
    proofBases.push_back(DiffBase{emptyRoot, kDefaultVersion});
    result.provenOnEmpty = true;
  }
  const std::size_t baseCount = proofBases.size();
  const Extra extra = options.full ? Extra::kLeftOut : Extra::kCompared;
  if (options.full) result.notCarried.push_back(kExtraTableName);

  const auto& shapes = UpdatedDatabasesAscending();
  std::vector<PlanKind> kinds;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const DatabaseDescriptor& s = shapes[i];
    if (progress) progress("plan " + std::string(s.stem), i, shapes.size());
    work.stage = [&](const std::string& what) {
      if (progress) progress("plan " + std::string(s.stem) + ": " + what, i, shapes.size());
    };
    const auto start = std::chrono::steady_clock::now();
    const DatabasePlan plan =
        options.full ? PlanFullDatabase(s, newDir, work) : PlanDatabase(s, baseDirs, newDir, work);
    DiffDatabaseOutcome outcome;
    outcome.typeId = s.typeId;
    outcome.kind = plan.kind;
    outcome.reason = plan.reason;
    outcome.recordsBefore = plan.recordsBefore;
    outcome.recordsAfter = plan.recordsAfter;
    outcome.replaced = plan.replaced;
    outcome.appended = plan.appended;
    outcome.packageBytes = plan.packageBytes;
    outcome.buildSeconds = SecondsSince(start);
    result.databases.push_back(outcome);
  }
  work.stage = nullptr;

  // The proof: the set applied to a copy of every base, through the entry
  // point the host calls, must give the new records exactly, and the same
  // stored checksum of every written file from every base. A database that
  // fails it gets its full package and the whole set is proven again;
  // planning ran the same updaters, so that is rare.
  const auto proofStart = std::chrono::steady_clock::now();
  auto staged = [&] {
    std::vector<std::string> packages;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (result.databases[i].kind != PlanKind::kNone)
        packages.push_back(work.packageDir + shapes[i].MainName());
    }
    return packages;
  };
  auto boundVersions = [&] {
    const bool bound =
        std::any_of(result.databases.begin(), result.databases.end(),
                    [](const DiffDatabaseOutcome& d) { return d.kind == PlanKind::kIncremental; });
    std::string list;
    for (const DiffBase& b : result.bases) list += (list.empty() ? "" : " ") + b.version;
    return bound ? list : std::string();
  };
  auto makeFull = [&](std::size_t i, const std::string& reason) {
    DiffDatabaseOutcome& d = result.databases[i];
    if (d.kind != PlanKind::kIncremental) return false;
    const DatabaseRecords to = ReadDatabase(newDir, shapes[i]);
    d.kind = PlanKind::kFull;
    d.reason = reason;
    d.replaced = 0;
    d.appended = 0;
    d.packageBytes = WriteFullPackage(shapes[i], to, work);
    return true;
  };
  const std::string stagedStamp = work.packageDir + kStampFileName;
  const std::string proofDir = DatabaseDirOf(proofRoot);
  for (;;) {
    const std::vector<std::string> packages = staged();
    result.baseVersions = boundVersions();
    {
      std::error_code ec;
      fs::remove(stagedStamp, ec);
      IniFile stamp(stagedStamp, *CurrentPlatform());
      stamp.Load();
      stamp.WriteString(kHeaderSection, kVersionKey, options.version);
      stamp.WriteString(kHeaderSection, kTimeKey, options.time);
      if (!result.baseVersions.empty())
        stamp.WriteString(kHeaderSection, kBaseVersionsKey, result.baseVersions);
      stamp.Save();
    }
    if (options.sign && !packages.empty()) options.sign(work.packageDir);
    result.checksums.clear();
    bool again = false;
    for (std::size_t k = 0; k < baseCount && !again && !packages.empty(); ++k) {
      const DiffBase& base = proofBases[k];
      const std::string on = "prove on " + base.version + " (base " + std::to_string(k + 1) +
                             " of " + std::to_string(baseCount) + ")";
      if (progress) progress(on + ": copy", 3 * k, 3 * baseCount);
      std::error_code ec;
      fs::remove_all(proofRoot, ec);
      CopyInstallation(base.root, proofRoot);
      if (progress) progress(on + ": apply", 3 * k + 1, 3 * baseCount);
      UpdateReport report;
      const int rc = CallRunUpdate(proofRoot, packages, &report);
      if (rc != 0) {
        const RolledBackRun failure = PartOf<RolledBackRun>(report);
        const std::size_t i =
            static_cast<std::size_t>(std::find_if(shapes.begin(), shapes.end(),
                                                  [&](const DatabaseDescriptor& s) {
                                                    return s.typeId == failure.chargedType;
                                                  }) -
                                     shapes.begin());
        if (report.OutcomeKind() == UpdateOutcome::kRolledBack && i < shapes.size() &&
            makeFull(i, "the update fails on " + base.version + ": error " +
                            std::to_string(failure.errorCode))) {
          again = true;
          break;
        }
        const std::string counts =
            IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, LocalStampOf(proofRoot));
        throw ToolError(2007, "proof failed: the package set does not apply to a copy of " +
                                  base.root + " (" + Describe(report.OutcomeKind()) + ", error " +
                                  std::to_string(failure.errorCode) + ", lasterror " + counts +
                                  ")");
      }
      if (progress) progress(on + ": compare", 3 * k + 2, 3 * baseCount);
      constexpr std::size_t kShownDifferences = 10;
      std::vector<std::string> differences;
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        const DatabaseDescriptor& s = shapes[i];
        const std::vector<std::string> lines =
            DifferentRecords(proofDir, newDir, s, kShownDifferences, extra);
        if (!lines.empty() && makeFull(i, "the update gives other records on " + base.version)) {
          again = true;
          continue;
        }
        for (const std::string& line : lines) {
          if (differences.size() < kShownDifferences)
            differences.push_back(std::string(s.stem) + ": " + line);
        }
        if (result.databases[i].kind == PlanKind::kNone) continue;
        for (const std::string& name : {s.MainName(), s.CompanionName()}) {
          const std::uint32_t value = ReadStoredChecksum(*CurrentPlatform(), proofDir + name);
          auto [it, first] = result.checksums.emplace(name, value);
          if (first || it->second == value) continue;
          if (makeFull(i, "the written files differ between bases")) {
            again = true;
          } else {
            differences.push_back(std::string(s.stem) + ": " + name +
                                  " carries another checksum from " + base.root);
          }
        }
      }
      if (!differences.empty()) {
        std::string text = "proof failed: applying the package set to a copy of " + base.root +
                           " does not give the records of " + newRoot + ":";
        for (const std::string& d : differences) text += "\n  " + d;
        throw ToolError(2007, text);
      }
    }
    if (!again) break;
  }
  {
    std::error_code ec;
    fs::remove_all(proofRoot, ec);
  }
  result.proofSeconds = SecondsSince(proofStart);
  if (progress) progress("prove", 1, 1);

  // Proven: the packages and then the stamp file go to outDir.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (result.databases[i].kind == PlanKind::kNone) continue;
    names.push_back(shapes[i].MainName());
    names.push_back(shapes[i].CompanionName());
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) throw ToolError(102, "cannot create " + outDir + ": " + ec.message());
  const std::string out = fs::path(outDir).string() + "/";
  std::vector<std::string> existing;
  for (const DatabaseDescriptor& s : shapes) {
    for (const std::string& name : {s.MainName(), s.CompanionName()}) {
      if (fs::exists(out + name)) existing.push_back(out + name);
    }
  }
  if (fs::exists(out + kStampFileName)) existing.push_back(out + kStampFileName);
  // The manifest of an earlier set would sign files this one replaces.
  if (fs::exists(out + signing::kManifestFileName))
    existing.push_back(out + signing::kManifestFileName);
  if (!existing.empty() && !options.force) {
    throw ToolError(123, existing.front() +
                             " exists; give --force to replace an earlier"
                             " package set");
  }
  for (const std::string& path : existing) fs::remove(path, ec);
  for (const std::string& name : names) {
    if ((out + name).size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + out + name);
    fs::copy_file(work.packageDir + name, out + name, fs::copy_options::overwrite_existing, ec);
    if (ec) throw ToolError(104, "cannot write " + out + name + ": " + ec.message());
  }
  for (const std::string& name : names) {
    if (name.back() == 'i') result.packages.push_back(out + name);
  }
  result.stampFile = out + kStampFileName;
  // Edited whole and saved once: one flushed replace instead of one per key.
  IniFile stamp(result.stampFile, *NativePlatform());
  bool ok = stamp.Load();
  stamp.WriteString(kHeaderSection, kVersionKey, options.version);
  stamp.WriteString(kHeaderSection, kTimeKey, options.time);
  if (!result.baseVersions.empty())
    stamp.WriteString(kHeaderSection, kBaseVersionsKey, result.baseVersions);
  for (const auto& [name, value] : result.checksums)
    stamp.WriteString(kChecksumSection, name, std::to_string(value));
  ok = ok && stamp.Save();
  if (!ok) throw ToolError(104, "cannot write " + result.stampFile);
  if (options.sign) options.sign(outDir);
  return result;
}

}  // namespace vq::tool
