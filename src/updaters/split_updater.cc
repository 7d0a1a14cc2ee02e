/*
 * Keeps a record database whose main and companion tables are cut into numbered part files of
 * kRecordsPerPart ids, each table with a summary file that holds header data only. Loading brings
 * just the last, open part into memory, and loadedPartBase_ marks the border: package records
 * below it are patched straight into closed part files, those from it on are merged in memory.
 * Saving writes the parts first and the summaries last, because a summary carries a checksum
 * folded from the parts on disk. A streamed full package has its files written while it is
 * applied, and streamed_ tells verify and save so. Part files are moved to backups before being
 * replaced, and FinishUpdate either drops those backups or moves them back.
 */
#include "updaters/split_updater.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "common/virus_exception.h"
#include "platform/make_writable.h"
#include "platform/platform.h"
#include "recordstore/record_file.h"
#include "vq_build_settings.h"

namespace vq {

// Walks each table's parts from number 0 to the first missing file, at most kMaxPartCount of them.
// One failure does not end the walk: the remaining parts are still repaired and the result is
// false.
bool RepairPartChecksums(Platform& platform, const std::string& databaseDir,
                         const DatabaseDescriptor& row) {
  bool ok = true;
  const struct {
    std::string summary;
    HeaderKind header;
  } tables[] = {{databaseDir + row.MainName(), HeaderKind::kLong},
                {databaseDir + row.CompanionName(), row.installedCompanionHeader}};
  for (const auto& table : tables) {
    for (std::uint32_t part = 0; part < kMaxPartCount; ++part) {
      const std::string path = PartFileName(table.summary, part);
      if (!platform.Exists(path)) break;
      // The call stands left of && so that it runs even when ok is already false.
      ok = RepairChecksumWord(platform, path, table.header) && ok;
    }
  }
  return ok;
}

SplitUpdater::SplitUpdater(const UpdateEnv& env, const DatabaseDescriptor& row,
                           std::string databaseDir)
    : FixedUpdater(env, row, std::move(databaseDir)), extraPath_(DatabaseDir() + kExtraTableName) {}

SplitUpdater::~SplitUpdater() {
  ResetTables();
  extraSet_.reset();
}

// The main file comes first because its header tells which layout is installed: a split summary
// leads on to the open part's two files, anything else is taken as a whole table with its
// companion. The extra table is loaded in both cases.
void SplitUpdater::LoadInstalledTables() {
  try {
    extraSet_ = std::make_unique<IndexedCompanionTable>(
        Env(), kExtraTableRecordSize, HeaderKind::kShort,
        TableIdentity{kFullCompanion, Row().typeId, Row().vqrMode});
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  IndexedRecordTable& main = *MainTable();
  IndexedCompanionTable& companion = *CompanionSet();
  main.Load(MainPath());
  main.SetBaseId(BaseIdOf(main));
  // Taken from the summary's header, before the load of the part below replaces that header. Every
  // later choice between patching a closed part and merging in memory compares an id with this
  // value.
  loadedPartBase_ = main.BaseId();
  if (IsSplitTable(main.Header().SplitState())) {
    // A summary: the records held in memory are those of the open part.
    const std::uint32_t part = loadedPartBase_ / kRecordsPerPart;
    main.Load(PartFileName(MainPath(), part));
    main.SetBaseId(BaseIdOf(main));
    companion.Load(PartFileName(CompanionPath(), part));
    // The open part's two files are written one after the other; a run
    // interrupted between them leaves one longer. Only the records both
    // hold count: the same package set appends the rest again.
    const std::size_t common = std::min(main.Count(), companion.Count());
    // With 12 main and 11 companion records both tables go down to 11, so the next id the open
    // part takes is that of the dropped record.
    main.TruncateRecords(common);
    companion.TruncateRecords(common);
  } else {
    companion.Load(CompanionPath());
    // Saving walks the companion records alongside the main ones.
    if (companion.Count() < main.Count()) {
      RaiseCountMismatch(Env().platform, MainPath(), main.Count(), CompanionPath(),
                         companion.Count());
    }
  }
  extraSet_->Load(extraPath_);
}

// Reads only the main file's header and file lengths, so it can run before any table is loaded.
// For a split database just the open part counts, as that is all LoadInstalledTables keeps. The
// extra table is added to the companion's share in both layouts.
DatabaseUpdater::TableBytes SplitUpdater::InstalledBytesEstimate() const {
  Platform& platform = Env().platform;
  const std::uint64_t extra = LoadedBodyLength(platform, extraPath_);
  TableHeader summary;
  TableBytes held;
  // A main file that cannot be read, has another header form or is no split summary is estimated
  // as whole tables by the base class.
  if (!ReadTableHeader(platform, MainPath(), &summary) || summary.Form() != HeaderKind::kLong ||
      !IsSplitTable(summary.rest.SplitState())) {
    held = FixedUpdater::InstalledBytesEstimate();
  } else {
    const std::uint32_t part = BaseIdOfMark(summary.rest.IdMark()) / kRecordsPerPart;
    held = {LoadedBodyLength(platform, PartFileName(MainPath(), part)),
            LoadedBodyLength(platform, PartFileName(CompanionPath(), part))};
  }
  held.companion += extra;
  return held;
}

// A full package is streamed a part at a time, so each table's share is capped at one part's worth
// of records, however long the package is. The extra table stays in memory whole and is added
// after the cap.
DatabaseUpdater::TableBytes SplitUpdater::FullPackageBytesEstimate(const std::string& path) const {
  TableBytes held = FixedUpdater::FullPackageBytesEstimate(path);
  held.main =
      std::min<std::uint64_t>(held.main, std::uint64_t{kRecordsPerPart} * Row().mainRecordSize);
  // The 64-bit product keeps the records-times-size sum from wrapping.
  held.companion = std::min<std::uint64_t>(
                       held.companion, std::uint64_t{kRecordsPerPart} * Row().companionRecordSize) +
                   LoadedBodyLength(Env().platform, extraPath_);
  return held;
}

// Backs up the installed files before the writer touches any, then starts from fresh empty tables.
// The writer puts parts and summaries on disk during this call, so a later rollback depends on the
// backups and on the lists SetAsidePart fills.
void SplitUpdater::ApplyFullPackage(const char* packagePath) {
  if (packagePath == nullptr) Raise(kArgumentNull);
  BackupFiles(MissingFiles::kCreateEmpty);
  streamed_.reset();
  ResetTables();
  MakeInstalledSets();
  // A part this run wrote or set aside already may go: its old contents are
  // in its backup, or it had none.
  auto setAside = [this](const std::string& path) {
    SetAsidePart(path);
    // False means the part could be neither moved aside nor noted as new, and the writer then
    // leaves a stale part where it is instead of deleting the only copy.
    return std::find(partsSetAside_.begin(), partsSetAside_.end(), path) != partsSetAside_.end() ||
           std::find(partsCreated_.begin(), partsCreated_.end(), path) != partsCreated_.end();
  };
  const StreamedSplitPackage streamed = WriteSplitFullPackage(
      Env(), {packagePath, FullCompanionPath(packagePath), MainPath(), CompanionPath()},
      MainTable(), CompanionSet(), setAside);
  loadedPartBase_ = streamed.openPartBase;
  // Set only after the writer has returned, so a fault leaves it empty. From here on SaveDatabase
  // writes just the extra table, until an incremental package clears it.
  streamed_ = streamed;
  MarkLoaded();
  MarkReplaced();
}

// After a streamed package the tables hold only the open part, so the answer is the one noted when
// the package's first record was read. Otherwise the first record in memory must carry the open
// part's base id; an unloaded or empty table passes.
bool SplitUpdater::VerifyDatabase() {
  if (streamed_) return streamed_->startsAtZero;
  if (!IsLoaded() || MainTable()->Count() == 0) return true;
  return FixedTable::IdOf(MainTable()->RecordAt(0)) == loadedPartBase_;
}

// Checks every record meant for a closed part before the first one is patched, so a package that
// fails here has changed no part file. It raises when a record has no companion at its position,
// when a cipher does not allow patching in place, or when a part file ends before the record's
// slot does.
void SplitUpdater::CheckClosedPartRecords(const RecordTable& main, const CompanionTable& companion,
                                          const std::string& packagePath,
                                          const std::string& companionPath) {
  // Main and companion file sizes by part number, so each part is opened once however many of its
  // records the package holds.
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> partSizes;
  Platform& platform = Env().platform;
  auto sizeOf = [&](const std::string& path) -> std::uint64_t {
    auto file = platform.OpenMappable(path, FileAccess::kRead);
    std::uint64_t size = 0;
    if (!file || !file->Size(&size)) {
      CVirusException error(kReadFileError,
                            "the part file cannot be read: " + Describe(platform.LastError()));
      error.NamePath(path);
      throw error;
    }
    return size;
  };
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint32_t id = FixedTable::IdOf(main.RecordAt(i));
    if (id >= loadedPartBase_) continue;
    if (i >= companion.Count()) {
      RaiseCountMismatch(platform, packagePath, main.Count(), companionPath, companion.Count());
    }
    if (!CanPatchInPlace(CipherOf(Row().vqiMode), Row().mainRecordSize) ||
        !CanPatchInPlace(CipherOf(Row().vqrMode), Row().companionRecordSize)) {
      Raise(kBadTypeOrMode);
    }
    // An id of 2 * kRecordsPerPart + 5 lies in part 2 at slot 5.
    const std::uint32_t part = id / kRecordsPerPart;
    const std::uint32_t slot = id % kRecordsPerPart;
    auto it = partSizes.find(part);
    if (it == partSizes.end()) {
      it = partSizes
               .emplace(part, std::make_pair(sizeOf(PartFileName(MainPath(), part)),
                                             sizeOf(PartFileName(CompanionPath(), part))))
               .first;
    }
    const std::uint64_t mainEnd = RecordEndOf(HeaderKind::kLong, Row().mainRecordSize, slot);
    const std::uint64_t companionEnd =
        RecordEndOf(Row().installedCompanionHeader, Row().companionRecordSize, slot);
    // When both files are too short, the main file is the one reported.
    const bool mainShort = it->second.first < mainEnd;
    if (mainShort || it->second.second < companionEnd) {
      CVirusException error(kReadFileError,
                            "the file is " +
                                std::to_string(mainShort ? it->second.first : it->second.second) +
                                " bytes, record " + std::to_string(id) + " needs " +
                                std::to_string(mainShort ? mainEnd : companionEnd) + " bytes");
      error.NamePath(PartFileName(mainShort ? MainPath() : CompanionPath(), part));
      throw error;
    }
  }
}

// One patcher per table, shared by all closed-part records of a package and closed together once
// the last record is through.
struct SplitUpdater::PatchFiles {
  explicit PatchFiles(const UpdateEnv& env) : main(env), companion(env) {}
  RecordFilePatcher main;
  RecordFilePatcher companion;
};

// Overwrites one existing slot in both of the part's files. It checks no bounds itself and relies
// on CheckClosedPartRecords having accepted the record.
void SplitUpdater::PatchClosedPart(const std::uint8_t* record, const std::uint8_t* companionRecord,
                                   PatchFiles* files) {
  const std::uint32_t id = FixedTable::IdOf(record);
  const std::uint32_t part = id / kRecordsPerPart;
  const std::uint32_t slot = id % kRecordsPerPart;
  files->main.Patch(PartFileName(MainPath(), part), HeaderKind::kLong, CipherOf(Row().vqiMode),
                    Row().mainRecordSize, slot, record);
  files->companion.Patch(PartFileName(CompanionPath(), part), Row().installedCompanionHeader,
                         CipherOf(Row().vqrMode), Row().companionRecordSize, slot, companionRecord);
}

// Works in three steps: look up companions, check the closed-part records, then patch or merge
// record by record. Closed-part records take the companion at the same position, open-part records
// take the first companion with the same id.
void SplitUpdater::ApplyPackageRecords(RecordTable& main, CompanionTable& companion,
                                       const std::string& packagePath,
                                       const std::string& companionPath) {
  // The open part is about to change: the save writes it and the summaries.
  streamed_.reset();
  // The first companion record of each id, as a scan from the front finds
  // it; built on first use, so that a package needs one pass, not one per
  // record.
  std::unordered_map<std::uint32_t, std::size_t> firstOfId;
  auto findCompanion = [&](std::uint32_t id) -> const std::uint8_t* {
    if (firstOfId.empty() && companion.Count() != 0) {
      try {
        firstOfId.reserve(companion.Count());
        for (std::size_t j = 0; j < companion.Count(); ++j) {
          // emplace keeps an entry that is already there, so of two companion records with one id
          // the earlier wins.
          firstOfId.emplace(FixedTable::IdOf(companion.RecordAt(j)), j);
        }
      } catch (const std::bad_alloc&) {
        Raise(kAllocMemoryError);
      }
    }
    const auto it = firstOfId.find(id);
    if (it == firstOfId.end()) {
      CVirusException error(kRecordNotFound, "the companion file holds no record of id " +
                                                 std::to_string(id) + " (it holds " +
                                                 std::to_string(companion.Count()) +
                                                 " records; its main file " + packagePath +
                                                 " holds " + std::to_string(main.Count()) + ")");
      error.NamePath(companionPath);
      throw error;
    }
    return companion.RecordAt(it->second);
  };
  // The results are dropped; the lookup is made for its error. With a filled extra table, a main
  // record without a companion of its id stops the package before any part is patched, closed-part
  // records included.
  if (extraSet_ && extraSet_->Count() > 0) {
    for (std::size_t i = 0; i < main.Count(); ++i)
      findCompanion(FixedTable::IdOf(main.RecordAt(i)));
  }
  CheckClosedPartRecords(main, companion, packagePath, companionPath);

  PatchFiles patchFiles(Env());
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint8_t* record = main.RecordAt(i);
    const std::uint32_t id = FixedTable::IdOf(record);
    if (id < loadedPartBase_) {
      PatchClosedPart(record, companion.RecordAt(i), &patchFiles);
      continue;
    }
    // The open part takes only the next id or one it holds: a gap means the
    // package was made for other installed records.
    const std::uint64_t next = std::uint64_t{loadedPartBase_} + MainTable()->Count();
    // Worked out anew for each record, since a merge may have appended one. With base B and 7
    // records held, next is B + 7: id B + 3 replaces, B + 7 appends, B + 8 raises. The 64-bit sum
    // cannot wrap.
    if (id > next) {
      Raise(kArgumentNull,
            std::string(Row().stem) + ": the package's record id " + std::to_string(id) +
                " cannot follow the installed records, whose next id is " + std::to_string(next) +
                " (the open part starts at id " + std::to_string(loadedPartBase_) + ")");
    }
    MergeRecord(record, findCompanion(id), loadedPartBase_);
  }
  // Both are closed before SaveDatabase reads the checksum words back from the part files.
  patchFiles.main.Close();
  patchFiles.companion.Close();
}

// Cuts the tables in memory into parts, the first starting at id `first`, which must be a multiple
// of kRecordsPerPart. With 2 * kRecordsPerPart + 3 records, two full parts and one of 3 records
// are written. The last part also takes whatever companion records remain. An empty main table
// writes nothing.
void SplitUpdater::SaveParts(std::uint32_t first) {
  const std::size_t mainCount = MainTable()->Count();
  const std::size_t companionCount = CompanionSet()->Count();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < mainCount) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::size_t mainEnd = std::min<std::size_t>(i + kRecordsPerPart, mainCount);
    const std::size_t companionEnd =
        mainEnd == mainCount ? companionCount
                             : std::min<std::size_t>(j + kRecordsPerPart, companionCount);
    const std::string mainPart = PartFileName(MainPath(), part);
    const std::string companionPart = PartFileName(CompanionPath(), part);
    // Both old files are moved aside before either new one is written, so a rollback finds the
    // pair as it was.
    SetAsidePart(mainPart);
    SetAsidePart(companionPart);
    MainTable()->MutableHeader().SetIdMark(first);
    MainTable()->MutableHeader().SetSplitState(kSplitPart);
    // Once compression does not pay for a part, the later parts and the
    // summary are stored as well.
    MainTable()->SetMode(MainTable()->Save(mainPart, true, i, mainEnd));
    CompanionSet()->SetMode(
        CompanionSet()->Save(companionPart, true, std::min(j, companionEnd), companionEnd));
    i = mainEnd;
    j = companionEnd;
    first += kRecordsPerPart;
  }
}

// Moves the parts aside rather than deleting them, so a rollback can bring them back; a commit
// removes their backups. It stops at the first number with neither file, or after
// kMaxStalePartsPerSave parts.
void SplitUpdater::DeleteStaleParts(std::uint32_t first) {
  Platform& platform = Env().platform;
  for (int n = 0; n < kMaxStalePartsPerSave; ++n) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::string mainPart = PartFileName(MainPath(), part);
    const std::string companionPart = PartFileName(CompanionPath(), part);
    // A pair whose main file went while its companion stayed (a failed
    // delete) is still stale.
    if (!platform.Exists(mainPart) && !platform.Exists(companionPart)) break;
    SetAsidePart(mainPart);
    SetAsidePart(companionPart);
    first += kRecordsPerPart;
  }
}

// Only the first call for a path that succeeds counts. A second write of the same part in one run
// returns early; moving it again would put the run's own output over the backup of the installed
// file. A path with no file yet is noted as created, so that a rollback deletes it.
void SplitUpdater::SetAsidePart(const std::string& path) {
  if (std::find(partsSetAside_.begin(), partsSetAside_.end(), path) != partsSetAside_.end() ||
      std::find(partsCreated_.begin(), partsCreated_.end(), path) != partsCreated_.end()) {
    return;
  }
  Platform& platform = Env().platform;
  try {
    if (!platform.Exists(path)) {
      partsCreated_.push_back(path);
      return;
    }
    // A part that cannot be moved aside stays: a replaced one is written
    // over, a stale one is found again by the next save.
    if (platform.MoveFileReplace(path, BackupPathOf(path))) partsSetAside_.push_back(path);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

// Settles the part files after the base class has settled its own. A failure is remembered but
// does not stop the loop, so every part is tried. The lists are emptied at the end, ready for
// another run.
bool SplitUpdater::FinishUpdate(bool commit) {
  bool result = FixedUpdater::FinishUpdate(commit);
  Platform& platform = Env().platform;
  for (const std::string& path : partsSetAside_) {
    const std::string backup = BackupPathOf(path);
    // As for the summaries: a part moved aside keeps its read-only attribute.
    if (commit) {
      MakeWritable(platform, backup);
      result = platform.DeleteFile(backup) && result;
    } else {
      MakeWritable(platform, path);
      result = platform.MoveFileReplace(backup, path) && result;
    }
  }
  if (!commit) {
    // The result is ignored because a listed path may have no file: a stale pair with one half
    // missing lists that half as created.
    for (const std::string& path : partsCreated_) platform.DeleteFile(path);
  }
  partsSetAside_.clear();
  partsCreated_.clear();
  return result;
}

// Folds the checksum words of the parts that hold ids 0 to total - 1, in order. Returns false at
// the first word that cannot be read and leaves *value unset.
bool CombinedPartChecksum(Platform& platform, const std::string& summary, std::uint32_t total,
                          HeaderKind header, std::uint32_t* value) {
  const std::uint32_t seed = settings::kChecksumSeed;
  std::uint32_t acc = seed;
  // The 64-bit counter lets the loop end even when total is near the top of the 32-bit range.
  for (std::uint64_t id = 0; id < total; id += kRecordsPerPart) {
    std::uint32_t word = 0;
    if (!ReadChecksumWord(platform,
                          PartFileName(summary, static_cast<std::uint32_t>(id / kRecordsPerPart)),
                          header, &word)) {
      return false;
    }
    // With seed 5 and words 1 and 2, acc goes 5, 1, 6: the seed cancels out after an odd number of
    // parts and stays in after an even one. No parts at all give the seed itself.
    acc = word ^ acc ^ seed;
  }
  *value = acc;
  return true;
}

// The order matters: parts, stale parts, checksums read back from disk, then the summaries. The
// tables are emptied on the way, so the counts are taken before that.
void SplitUpdater::SaveDatabase() {
  if (!IsLoaded()) return;
  if (streamed_) {
    // The package's parts and summaries are written as it was read.
    if (extraSet_) extraSet_->Save(extraPath_);
    return;
  }
  const std::uint32_t first = MainTable()->BaseId();
  const std::uint32_t total = first + static_cast<std::uint32_t>(MainTable()->Count());
  // A failure passes on: the apply phase rolls every touched database back.
  SaveParts(first);
  // Rounds the count up to whole parts: 0 records give first, exactly kRecordsPerPart give the
  // next part, one more gives the part after that.
  const std::uint32_t after =
      first + static_cast<std::uint32_t>((MainTable()->Count() + kRecordsPerPart - 1) /
                                         kRecordsPerPart * kRecordsPerPart);
  DeleteStaleParts(after);

  // The summaries carry the combined checksum of their parts from the
  // start: each is written once, whole, never patched after its save.
  std::uint32_t mainChecksum = 0;
  std::uint32_t companionChecksum = 0;
  for (const auto& [summary, header, checksum] :
       {std::tuple{&MainPath(), HeaderKind::kLong, &mainChecksum},
        std::tuple{&CompanionPath(), Row().installedCompanionHeader, &companionChecksum}}) {
    // Reads all parts from number 0, not just those saved above, so closed parts patched by this
    // package are counted with their present words.
    if (!CombinedPartChecksum(Env().platform, *summary, total, header, checksum)) {
      CVirusException error(kReadFileError, "a part file of the table cannot be read back");
      error.NamePath(*summary);
      throw error;
    }
  }
  // The mark is the id after the last record, from which a later load finds the open part: 3 *
  // kRecordsPerPart + 7 leads to part 3.
  MainTable()->MutableHeader().SetIdMark(total);
  MainTable()->MutableHeader().SetSplitState(kSplitSummary);
  // The save below writes to the end of the table, so the records, already in their parts, must go
  // first for the summary to hold none.
  MainTable()->ClearRecords();
  MainTable()->Save(MainPath(), false, 0, FixedTable::kToEnd, mainChecksum);
  CompanionSet()->ClearRecords();
  CompanionSet()->Save(CompanionPath(), false, 0, FixedTable::kToEnd, companionChecksum);

  // The run commits every database in one step, after checking the files.
  if (extraSet_) extraSet_->Save(extraPath_);
}

}  // namespace vq
