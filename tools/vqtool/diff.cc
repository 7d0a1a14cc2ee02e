#include "vqtool/diff.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <utility>

#include "entry/stamps.h"
#include "entry/update_run.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "signing/manifest.h"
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

std::vector<std::string> InstallableProblems(const DatabaseShape& s, const DatabaseRecords& db) {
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

bool PositionTest(std::uint32_t k, std::size_t n, std::uint32_t mainSize, bool* append,
                  std::string* why) {
  if (mainSize == 28) {
    const std::int32_t sk = static_cast<std::int32_t>(k);
    const std::int32_t sn = static_cast<std::int32_t>(n);
    if (sk > sn) {
      *why = "a record id lies beyond the next free id";
      return false;
    }
    *append = sk == sn;
    return true;
  }
  if (k > n) {
    *why = "a record id lies beyond the next free id";
    return false;
  }
  *append = k == n;
  return true;
}

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// First position of each id in a table that the merge changes as it goes,
// so that finding a record by id does not scan the table. Built on the first
// lookup: most merges find their records by position and never need it.
class FirstPositions {
 public:
  using IdFn = std::function<std::uint32_t(const Bytes&)>;
  FirstPositions(const RecordList& table, IdFn idOf) : table_(table), idOf_(std::move(idOf)) {}

  // The first position holding `id`, or kNoPosition.
  std::size_t Find(std::uint32_t id) {
    if (!built_) Build();
    auto it = first_.find(id);
    return it == first_.end() ? kNoPosition : it->second;
  }
  // REQUIRES: table[position] was overwritten; `before` is the id it held.
  void Replaced(std::size_t position, std::uint32_t before) {
    if (!built_) return;
    const std::uint32_t after = idOf_(table_[position]);
    if (after == before) return;
    auto it = first_.find(before);
    if (it != first_.end() && it->second == position) {
      // Rare: ids repeat or stand away from their positions.
      it->second = kNoPosition;
      for (std::size_t i = position + 1; i < table_.size(); ++i) {
        if (idOf_(table_[i]) == before) {
          it->second = i;
          break;
        }
      }
      if (it->second == kNoPosition) first_.erase(it);
    }
    auto [jt, inserted] = first_.emplace(after, position);
    if (!inserted && position < jt->second) jt->second = position;
  }
  // REQUIRES: a record was pushed onto the table.
  void Appended() {
    if (built_) first_.emplace(idOf_(table_.back()), table_.size() - 1);
  }

 private:
  void Build() {
    first_.reserve(table_.size());
    for (std::size_t i = 0; i < table_.size(); ++i) first_.emplace(idOf_(table_[i]), i);
    built_ = true;
  }

  const RecordList& table_;
  IdFn idOf_;
  bool built_ = false;
  std::unordered_map<std::uint32_t, std::size_t> first_;
};

// Get of an installed fixed-size companion table: a key below the count is
// a position, otherwise the first record with that id.
std::size_t IndexedGet(const RecordList& table, FirstPositions& index, std::uint32_t key) {
  if (!table.empty() && key < table.size()) return key;
  return index.Find(key);
}

// Stores a companion record where IndexedGet put it; false when it named no
// stored record.
bool PutIndexed(RecordList& table, FirstPositions& index, const Bytes& c) {
  const std::size_t position = IndexedGet(table, index, FixedId(c));
  if (position == kNoPosition) return false;
  const std::uint32_t before = FixedId(table[position]);
  table[position] = c;
  index.Replaced(position, before);
  return true;
}

std::optional<MergedTables> SimulateTable(const DatabaseShape& s, const DatabaseRecords& from,
                                          const PackageRecords& pkg, std::string* why) {
  if (from.main.size() != from.companion.size()) {
    *why = "the installed tables hold different numbers of records";
    return std::nullopt;
  }
  if (pkg.main.size() != pkg.companion.size()) {
    *why = "the package tables hold different numbers of records";
    return std::nullopt;
  }
  MergedTables t{from.main, from.companion};
  const std::uint32_t base = BaseOf(from.idMark);
  FirstPositions companionIndex(
      t.companion, [&s](const Bytes& x) { return s.IsList() ? ListId(s.layout, x) : FixedId(x); });
  for (std::size_t i = 0; i < pkg.main.size(); ++i) {
    const Bytes& r = pkg.main[i];
    const Bytes& c = pkg.companion[i];
    bool append = false;
    if (!PositionTest(FixedId(r), t.main.size(), s.mainRecordSize, &append, why))
      return std::nullopt;
    if (append) {
      t.main.push_back(r);
      t.companion.push_back(c);
      companionIndex.Appended();
      continue;
    }
    const std::uint32_t position = FixedId(r) - base;
    if (position >= t.main.size()) {
      *why = "a replaced record's id names no stored record";
      return std::nullopt;
    }
    t.main[position] = r;
    if (s.IsList()) {
      // The first list record of the same id; a replacement keeps the id.
      const std::size_t at = companionIndex.Find(ListId(s.layout, c));
      if (at != kNoPosition) {
        t.companion[at] = c;
      } else {
        t.companion.push_back(c);
        companionIndex.Appended();
      }
    } else if (!PutIndexed(t.companion, companionIndex, c)) {
      *why = "a companion record's id names no stored record";
      return std::nullopt;
    }
  }
  return t;
}

std::optional<MergedTables> SimulateSplit(const DatabaseRecords& from, const PackageRecords& pkg,
                                          std::string* why) {
  if (from.main.size() != from.companion.size()) {
    *why = "the installed tables hold different numbers of records";
    return std::nullopt;
  }
  const std::uint32_t partBase = from.openPartBase;
  // Records below the open part stay in their part files on disk.
  const std::size_t closed = from.split ? std::min<std::size_t>(partBase, from.main.size()) : 0;
  RecordList closedMain(from.main.begin(), from.main.begin() + closed);
  RecordList closedComp(from.companion.begin(), from.companion.begin() + closed);
  RecordList openMain(from.main.begin() + closed, from.main.end());
  RecordList openComp(from.companion.begin() + closed, from.companion.end());

  // The package's first companion record of each id.
  std::unordered_map<std::uint32_t, std::size_t> packageCompanions;
  packageCompanions.reserve(pkg.companion.size());
  for (std::size_t i = 0; i < pkg.companion.size(); ++i)
    packageCompanions.emplace(FixedId(pkg.companion[i]), i);
  auto companionById = [&](std::uint32_t id) -> const Bytes* {
    auto it = packageCompanions.find(id);
    return it == packageCompanions.end() ? nullptr : &pkg.companion[it->second];
  };
  FirstPositions openIndex(openComp, FixedId);
  if (!from.extra.empty()) {
    for (const Bytes& r : pkg.main) {
      if (companionById(FixedId(r)) == nullptr) {
        *why = "a package record has no companion record of its id";
        return std::nullopt;
      }
    }
  }
  for (std::size_t i = 0; i < pkg.main.size(); ++i) {
    const Bytes& r = pkg.main[i];
    const std::uint32_t id = FixedId(r);
    if (id < partBase) {
      if (i >= pkg.companion.size() || id >= closedMain.size()) {
        *why = "a record of a closed part cannot be patched";
        return std::nullopt;
      }
      closedMain[id] = r;
      closedComp[id] = pkg.companion[i];
      continue;
    }
    bool append = false;
    if (!PositionTest(id - partBase, openMain.size(), 32, &append, why)) return std::nullopt;
    const Bytes* c = companionById(id);
    if (c == nullptr) {
      *why = "a package record has no companion record of its id";
      return std::nullopt;
    }
    if (append) {
      openMain.push_back(r);
      openComp.push_back(*c);
      openIndex.Appended();
    } else {
      openMain[id - partBase] = r;
      if (!PutIndexed(openComp, openIndex, *c)) {
        *why = "a companion record's id names no stored record";
        return std::nullopt;
      }
    }
  }
  if (!openMain.empty() && FixedId(openMain.front()) != partBase) {
    *why = "the open part would not start at its base id";
    return std::nullopt;
  }
  MergedTables t;
  t.main = std::move(closedMain);
  t.main.insert(t.main.end(), openMain.begin(), openMain.end());
  t.companion = std::move(closedComp);
  t.companion.insert(t.companion.end(), openComp.begin(), openComp.end());
  return t;
}

// Package records for a fixed-size or split companion: every changed
// position and every new one, each with its own companion record.
PackageRecords PositionPairs(const DatabaseRecords& from, const DatabaseRecords& to) {
  PackageRecords p;
  const std::size_t old = from.main.size();
  for (std::size_t i = 0; i < to.main.size(); ++i) {
    const bool changed = i >= old || from.main[i] != to.main[i] || i >= from.companion.size() ||
                         from.companion[i] != to.companion[i];
    if (!changed) continue;
    p.main.push_back(to.main[i]);
    p.companion.push_back(to.companion[i]);
  }
  return p;
}

// Package records for a list companion. The merge replaces a list record in
// place (the first of the same id) or appends it, and an appended main
// record always appends its companion; so changed main records and changed
// list records are paired in any order, the shorter side padded with a
// repeat, and the new records follow.
PackageRecords ListPairs(const DatabaseRecords& from, const DatabaseRecords& to) {
  PackageRecords p;
  const std::size_t old = from.main.size();
  std::vector<std::size_t> mainChanged, listChanged;
  for (std::size_t i = 0; i < old && i < to.main.size(); ++i) {
    if (from.main[i] != to.main[i]) mainChanged.push_back(i);
    if (i < from.companion.size() && i < to.companion.size() &&
        from.companion[i] != to.companion[i]) {
      listChanged.push_back(i);
    }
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
  for (std::size_t i = old; i < to.main.size(); ++i) {
    p.main.push_back(to.main[i]);
    p.companion.push_back(to.companion[i]);
  }
  return p;
}

bool SameRecords(const DatabaseShape& s, const DatabaseRecords& a, const DatabaseRecords& b) {
  return a.main == b.main && a.companion == b.companion && (s.IsSplit() || a.idMark == b.idMark);
}

}  // namespace

std::optional<MergedTables> SimulateIncremental(const DatabaseShape& s, const DatabaseRecords& from,
                                                const PackageRecords& package, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (from.loadError != 0) {
    *why = "the installed database cannot be read";
    return std::nullopt;
  }
  return s.IsSplit() ? SimulateSplit(from, package, why) : SimulateTable(s, from, package, why);
}

DatabasePlan PlanDatabase(const DatabaseShape& s, const DatabaseRecords& from,
                          const DatabaseRecords& to) {
  DatabasePlan plan;
  plan.typeId = s.typeId;
  const std::vector<std::string> problems = InstallableProblems(s, to);
  if (!problems.empty())
    throw ToolError(2007, s.stem + " of the new installation cannot be installed: " + problems[0]);
  if (s.IsSplit() && from.loadError == 0 && from.extra != to.extra) {
    throw ToolError(2007, s.stem + ": the extra table " + std::string(kExtraTableName) +
                              " differs; no package can carry it");
  }
  if (from.loadError == 0 && SameRecords(s, from, to)) return plan;

  auto full = [&](const std::string& reason) {
    plan.kind = PlanKind::kFull;
    plan.reason = reason;
    plan.records = PackageRecords{to.main, to.companion};
    // A full package is one unsplit table; type 21 splits it when saving.
    plan.idMark = s.IsSplit() ? 0 : to.idMark;
    plan.replaced = 0;
    plan.appended = 0;
    return plan;
  };
  if (from.loadError != 0) return full("the installed database cannot be read");
  if (to.main.size() < from.main.size()) return full("records removed");
  if (!s.IsSplit() && from.idMark != to.idMark) return full("idMark changes");
  if (!s.IsSplit() && BaseOf(from.idMark) != 0) return full("installed ids do not start at 0");

  PackageRecords pkg = s.IsList() ? ListPairs(from, to) : PositionPairs(from, to);
  std::string why;
  std::optional<MergedTables> merged = SimulateIncremental(s, from, pkg, &why);
  if (!merged) return full("not reachable incrementally: " + why);
  if (merged->main != to.main || merged->companion != to.companion) {
    return full(s.IsList() ? "the companion list's order cannot be reached by a merge"
                           : "companion records cannot be placed by their ids");
  }
  plan.kind = PlanKind::kIncremental;
  plan.appended = to.main.size() - from.main.size();
  plan.replaced = pkg.main.size() - plan.appended;
  plan.records = std::move(pkg);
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
                  UpdateReport* report) {
  HostCall call(root, packages);
  try {
    return RunUpdate(ToolEnv(), call.root.c_str(), &call.options, call.entries.data(), report);
  } catch (...) {
    // As the exports: whatever escapes the run is a failure.
    report->result = 1;
    report->outcome = UpdateOutcome::kRolledBack;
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

DiffResult BuildPackageSet(const std::string& oldRoot, const std::string& newRoot,
                           const std::string& outDir, const DiffOptions& options) {
  QuickWrites quick;
  const ProgressFn& progress = options.progress;
  if (options.version.empty()) throw ToolError(123, "a package set needs a version");

  // Both installations are read one database at a time, and the new one
  // again for the proof: holding them whole would take memory in proportion
  // to both, on top of the update the proof runs.
  const std::string fromVersion =
      IniFileReadString(kHeaderSection, kVersionKey, "", 100, LocalStampOf(oldRoot));
  const std::string installed = fromVersion.empty() ? kDefaultVersion : fromVersion;
  if (!IsNewerVersion(options.version, installed)) {
    throw ToolError(123, "version " + options.version + " is not newer than the installed " +
                             installed + "; the update would not apply it");
  }

  std::vector<DatabasePlan> plans;
  std::vector<std::size_t> recordsBefore, recordsAfter;
  const auto& shapes = AllShapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (progress) progress("plan " + shapes[i].stem, i, shapes.size());
    const DatabaseRecords before = ReadDatabase(DatabaseDirOf(oldRoot), shapes[i]);
    const DatabaseRecords after = ReadDatabase(DatabaseDirOf(newRoot), shapes[i]);
    plans.push_back(PlanDatabase(shapes[i], before, after));
    recordsBefore.push_back(before.main.size());
    recordsAfter.push_back(after.main.size());
  }

  // Packages go to a staging directory first and reach outDir only when
  // they are proven.
  ScratchDir scratch("vqtool-diff");
  const std::string staging = scratch.path() + "/pkg/";
  const std::string scratchRoot = scratch.path() + "/old";
  fs::create_directories(staging);
  CopyInstallation(oldRoot, scratchRoot);

  DiffResult result;
  std::vector<std::string> staged;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    DatabasePlan& plan = plans[i];
    const DatabaseShape& s = shapes[i];
    DiffDatabaseOutcome outcome;
    outcome.typeId = s.typeId;
    outcome.kind = plan.kind;
    outcome.reason = plan.reason;
    outcome.recordsBefore = recordsBefore[i];
    outcome.recordsAfter = recordsAfter[i];
    outcome.replaced = plan.replaced;
    outcome.appended = plan.appended;
    if (plan.kind != PlanKind::kNone) {
      if (progress) progress("package " + s.stem, i, plans.size());
      const auto start = std::chrono::steady_clock::now();
      PackageParams params;
      params.typeId = s.typeId;
      params.type = plan.kind == PlanKind::kFull ? PackageType::kFull : PackageType::kIncremental;
      params.vqiMode = s.vqiMode;
      params.vqrMode = s.vqrMode;
      params.compress = options.compress;
      params.idMark = plan.idMark;
      const std::string path = staging + s.MainName();
      outcome.packageBytes = WritePackage(path, params, plan.records);
      plan.records = PackageRecords{};  // written; a full package holds every record
      outcome.buildSeconds = SecondsSince(start);
      staged.push_back(path);
      names.push_back(s.MainName());
      names.push_back(s.CompanionName());
    }
    result.databases.push_back(outcome);
  }

  // The proof: the set applied to a copy of the old installation, through
  // the exported entry point, must give the new records exactly.
  const auto proofStart = std::chrono::steady_clock::now();
  const std::string stagedStamp = staging + kStampFileName;
  {
    IniFile stamp(stagedStamp, *CurrentPlatform());
    stamp.Load();
    stamp.WriteString(kHeaderSection, kVersionKey, options.version);
    stamp.WriteString(kHeaderSection, kTimeKey, options.time);
    stamp.Save();
  }
  if (options.sign && !staged.empty()) options.sign(staging);
  if (!staged.empty()) {
    if (progress) progress("prove: apply", 0, 2);
    const int rc = CallUpDate(scratchRoot, staged);
    if (rc != 0) {
      const std::string counts =
          IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, LocalStampOf(scratchRoot));
      throw ToolError(2007, "proof failed: the package set does not apply to a copy of " + oldRoot +
                                " (UpDate returned " + std::to_string(rc) + ", lasterror " +
                                counts + ")");
    }
  }
  if (progress) progress("prove: compare", 1, 2);
  constexpr std::size_t kShownDifferences = 10;
  std::vector<std::string> differences;
  for (const DatabaseShape& s : shapes) {
    if (differences.size() >= kShownDifferences) break;
    const DatabaseRecords applied = ReadDatabase(DatabaseDirOf(scratchRoot), s);
    const DatabaseRecords expected = ReadDatabase(DatabaseDirOf(newRoot), s);
    for (const std::string& line : CompareDatabases(s, applied, expected, kShownDifferences)) {
      if (differences.size() >= kShownDifferences) break;
      differences.push_back(s.stem + ": " + line);
    }
  }
  if (!differences.empty()) {
    std::string text = "proof failed: applying the package set to a copy of " + oldRoot +
                       " does not give the records of " + newRoot + ":";
    for (const std::string& d : differences) text += "\n  " + d;
    throw ToolError(2007, text);
  }
  const std::string scratchDir = DatabaseDirOf(scratchRoot);
  for (const std::string& name : names)
    result.checksums[name] = ReadStoredChecksum(*CurrentPlatform(), scratchDir + name);
  result.proofSeconds = SecondsSince(proofStart);
  if (progress) progress("prove", 2, 2);

  // Proven: the packages and then the stamp file go to outDir.
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) throw ToolError(102, "cannot create " + outDir + ": " + ec.message());
  const std::string out = fs::path(outDir).string() + "/";
  std::vector<std::string> existing;
  for (const DatabaseShape& s : shapes) {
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
    fs::copy_file(staging + name, out + name, fs::copy_options::overwrite_existing, ec);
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
  for (const auto& [name, value] : result.checksums)
    stamp.WriteString(kChecksumSection, name, std::to_string(value));
  ok = ok && stamp.Save();
  if (!ok) throw ToolError(104, "cannot write " + result.stampFile);
  if (options.sign) options.sign(outDir);
  return result;
}

}  // namespace vq::tool
