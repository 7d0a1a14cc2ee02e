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

std::string PartFileName(const std::string& tablePath, std::uint32_t part) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02u", part);
  return tablePath + suffix;
}

bool RepairPartChecksums(Platform& platform, const std::string& databaseDir,
                         const DatabaseDescriptor& row) {
  bool ok = true;
  const struct {
    std::string summary;
    HeaderKind header;
  } tables[] = {{databaseDir + row.MainName(), HeaderKind::kLong},
                {databaseDir + row.CompanionName(), row.installedCompanionHeader}};
  for (const auto& table : tables) {
    // Parts are numbered from 0 without gaps; ids stay below 0x80000000.
    for (std::uint32_t part = 0; part <= 0x80000000u / kRecordsPerPart; ++part) {
      const std::string path = PartFileName(table.summary, part);
      if (!platform.Exists(path)) break;
      ok = RepairChecksumWord(platform, path, table.header) && ok;
    }
  }
  return ok;
}

SplitUpdater::~SplitUpdater() {
  vqiSet_.reset();
  vqrSet_.reset();
  extraSet_.reset();
}

void SplitUpdater::LoadDatabase(const char* directory, MissingFiles missing) {
  BackupFiles(directory, missing);
  MakeInstalledSets();
  try {
    extraSet_ = std::make_unique<IndexedCompanionTable>(
        Env(), kExtraTableRecordSize, HeaderKind::kShort,
        TableIdentity{kFullCompanion, row_.typeId, VqrMode()});
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  SetInstalledPaths(directory);
  extraPath_ = JoinName(directory, ExtraName());

  vqiSet_->Load(vqiPath_);
  vqiSet_->SetBaseId(BaseIdOf(*vqiSet_));
  loadedPartBase_ = vqiSet_->BaseId();
  if ((vqiSet_->Header().SplitState() & 0xFF) != 0) {
    // A summary: the records held in memory are those of the open part.
    const std::uint32_t part = loadedPartBase_ / kRecordsPerPart;
    vqiSet_->Load(PartFileName(vqiPath_, part));
    vqiSet_->SetBaseId(BaseIdOf(*vqiSet_));
    vqrSet_->Load(PartFileName(vqrPath_, part));
    // The open part's two files are written one after the other; a run
    // interrupted between them leaves one longer. Only the records both
    // hold count: the same package set appends the rest again.
    const std::size_t common = std::min(vqiSet_->Count(), vqrSet_->Count());
    vqiSet_->TruncateRecords(common);
    vqrSet_->TruncateRecords(common);
  } else {
    vqrSet_->Load(vqrPath_);
    // Saving walks the companion records alongside the main ones.
    if (vqrSet_->Count() < vqiSet_->Count()) {
      RaiseCountMismatch(Env().platform, vqiPath_, vqiSet_->Count(), vqrPath_, vqrSet_->Count());
    }
  }
  extraSet_->Load(extraPath_);
  loaded_ = true;
}

void SplitUpdater::ApplyFullPackage(const char* directory, const char* packagePath) {
  if (packagePath == nullptr || directory == nullptr) Raise(kArgumentNull);
  BackupFiles(directory, MissingFiles::kCreateEmpty);
  streamed_.reset();
  vqiSet_.reset();
  vqrSet_.reset();
  MakeInstalledSets();
  SetInstalledPaths(directory);
  // A part this run wrote or set aside already may go: its old contents are
  // in its backup, or it had none.
  auto setAside = [this](const std::string& path) {
    SetAsidePart(path);
    return std::find(partsSetAside_.begin(), partsSetAside_.end(), path) != partsSetAside_.end() ||
           std::find(partsCreated_.begin(), partsCreated_.end(), path) != partsCreated_.end();
  };
  const StreamedSplitPackage streamed = WriteSplitFullPackage(
      Env(), {packagePath, FullCompanionPath(packagePath), vqiPath_, vqrPath_}, vqiSet_.get(),
      vqrSet_.get(), setAside);
  loadedPartBase_ = streamed.openPartBase;
  streamed_ = streamed;
  loaded_ = true;
  MarkReplaced();
}

bool SplitUpdater::VerifyDatabase() {
  if (streamed_) return streamed_->startsAtZero;
  if (!IsLoaded() || vqiSet_->Count() == 0) return true;
  return FixedTable::IdOf(vqiSet_->RecordAt(0)) == loadedPartBase_;
}

void SplitUpdater::CheckClosedPartRecords(const RecordTable& main, const CompanionTable& companion,
                                          const std::string& packagePath,
                                          const std::string& companionPath) {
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
    if (!CanPatchInPlace(CipherOf(VqiMode()), row_.mainRecordSize) ||
        !CanPatchInPlace(CipherOf(VqrMode()), row_.companionRecordSize)) {
      Raise(kBadTypeOrMode);
    }
    const std::uint32_t part = id / kRecordsPerPart;
    const std::uint32_t slot = id % kRecordsPerPart;
    auto it = partSizes.find(part);
    if (it == partSizes.end()) {
      it = partSizes
               .emplace(part, std::make_pair(sizeOf(PartFileName(vqiPath_, part)),
                                             sizeOf(PartFileName(vqrPath_, part))))
               .first;
    }
    const std::uint64_t mainEnd = RecordEndOf(HeaderKind::kLong, row_.mainRecordSize, slot);
    const std::uint64_t companionEnd =
        RecordEndOf(row_.installedCompanionHeader, row_.companionRecordSize, slot);
    const bool mainShort = it->second.first < mainEnd;
    if (mainShort || it->second.second < companionEnd) {
      CVirusException error(kReadFileError,
                            "the file is " +
                                std::to_string(mainShort ? it->second.first : it->second.second) +
                                " bytes, record " + std::to_string(id) + " needs " +
                                std::to_string(mainShort ? mainEnd : companionEnd) + " bytes");
      error.NamePath(PartFileName(mainShort ? vqiPath_ : vqrPath_, part));
      throw error;
    }
  }
}

struct SplitUpdater::PatchFiles {
  explicit PatchFiles(const UpdateEnv& env) : main(env), companion(env) {}
  RecordFilePatcher main;
  RecordFilePatcher companion;
};

void SplitUpdater::PatchClosedPart(const std::uint8_t* record, const std::uint8_t* companionRecord,
                                   PatchFiles* files) {
  const std::uint32_t id = FixedTable::IdOf(record);
  const std::uint32_t part = id / kRecordsPerPart;
  const std::uint32_t slot = id % kRecordsPerPart;
  files->main.Patch(PartFileName(vqiPath_, part), HeaderKind::kLong, CipherOf(VqiMode()),
                    row_.mainRecordSize, slot, record);
  files->companion.Patch(PartFileName(vqrPath_, part), row_.installedCompanionHeader,
                         CipherOf(VqrMode()), row_.companionRecordSize, slot, companionRecord);
}

void SplitUpdater::ApplyIncrementalPackage(const char* directory, const char* packagePath) {
  if (packagePath == nullptr || directory == nullptr) Raise(kArgumentNull);
  if (Replaced()) return;
  if (!loaded_) LoadDatabase(directory, MissingFiles::kCreateEmpty);
  // The open part is about to change: the save writes it and the summaries.
  streamed_.reset();
  RecordTable main(Env(), row_.mainRecordSize, RecordTable::PackageIdentity(row_.typeId));
  CompanionTable companion(Env(), row_.companionRecordSize, row_.packageCompanionHeader,
                           row_.typeId);
  const std::string companionPath = IncrementalCompanionPath(packagePath);
  main.Load(packagePath);
  companion.Load(companionPath);

  // The first companion record of each id, as a scan from the front finds
  // it; built on first use, so that a package needs one pass, not one per
  // record.
  std::unordered_map<std::uint32_t, std::size_t> firstOfId;
  auto findCompanion = [&](std::uint32_t id) -> const std::uint8_t* {
    if (firstOfId.empty() && companion.Count() != 0) {
      try {
        firstOfId.reserve(companion.Count());
        for (std::size_t j = 0; j < companion.Count(); ++j) {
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
    const std::uint64_t next = std::uint64_t{loadedPartBase_} + vqiSet_->Count();
    if (id > next) {
      Raise(kArgumentNull,
            std::string(row_.stem) + ": the package's record id " + std::to_string(id) +
                " cannot follow the installed records, whose next id is " + std::to_string(next) +
                " (the open part starts at id " + std::to_string(loadedPartBase_) + ")");
    }
    const Placement placement =
        PositionTest(id - loadedPartBase_, vqiSet_->Count(), row_.mainRecordSize);
    if (placement == Placement::kAppend) {
      vqiSet_->Add(record);
      const std::uint8_t* c = findCompanion(id);
      if (!vqrSet_->Ready()) Raise(kNotInitialized);
      vqrSet_->AppendRecord(c);
    } else {
      vqiSet_->Update(record);
      const std::uint8_t* c = findCompanion(id);
      if (!vqrSet_->Ready()) Raise(kNotInitialized);
      std::memcpy(vqrSet_->Get(FixedTable::IdOf(c)), c, row_.companionRecordSize);
    }
  }
  patchFiles.main.Close();
  patchFiles.companion.Close();
}

void SplitUpdater::SaveParts(std::uint32_t first) {
  const std::size_t mainCount = vqiSet_->Count();
  const std::size_t companionCount = vqrSet_->Count();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < mainCount) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::size_t mainEnd = std::min<std::size_t>(i + kRecordsPerPart, mainCount);
    const std::size_t companionEnd =
        mainEnd == mainCount ? companionCount
                             : std::min<std::size_t>(j + kRecordsPerPart, companionCount);
    const std::string mainPart = PartFileName(vqiPath_, part);
    const std::string companionPart = PartFileName(vqrPath_, part);
    SetAsidePart(mainPart);
    SetAsidePart(companionPart);
    vqiSet_->MutableHeader().SetIdMark(first);
    vqiSet_->MutableHeader().SetSplitState(kSplitPart);
    // Once compression does not pay for a part, the later parts and the
    // summary are stored as well.
    vqiSet_->SetMode(vqiSet_->Save(mainPart, true, i, mainEnd));
    vqrSet_->SetMode(vqrSet_->Save(companionPart, true, std::min(j, companionEnd), companionEnd));
    i = mainEnd;
    j = companionEnd;
    first += kRecordsPerPart;
  }
}

void SplitUpdater::DeleteStaleParts(std::uint32_t first) {
  Platform& platform = Env().platform;
  for (int n = 0; n < 50; ++n) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::string mainPart = PartFileName(vqiPath_, part);
    const std::string companionPart = PartFileName(vqrPath_, part);
    // A pair whose main file went while its companion stayed (a failed
    // delete) is still stale.
    if (!platform.Exists(mainPart) && !platform.Exists(companionPart)) break;
    SetAsidePart(mainPart);
    SetAsidePart(companionPart);
    first += kRecordsPerPart;
  }
}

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
    if (platform.MoveFileReplace(path, path + kBackupSuffix)) partsSetAside_.push_back(path);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

bool SplitUpdater::FinishUpdate(const char* directory, bool commit) {
  bool result = FixedUpdater::FinishUpdate(directory, commit);
  Platform& platform = Env().platform;
  for (const std::string& path : partsSetAside_) {
    const std::string backup = path + kBackupSuffix;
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
    for (const std::string& path : partsCreated_) platform.DeleteFile(path);
  }
  partsSetAside_.clear();
  partsCreated_.clear();
  return result;
}

bool CombinedPartChecksum(Platform& platform, const std::string& summary, std::uint32_t total,
                          HeaderKind header, std::uint32_t* value) {
  const std::uint32_t seed = settings::kChecksumSeed;
  std::uint32_t acc = seed;
  for (std::uint64_t id = 0; id < total; id += kRecordsPerPart) {
    std::uint32_t word = 0;
    if (!ReadChecksumWord(platform,
                          PartFileName(summary, static_cast<std::uint32_t>(id / kRecordsPerPart)),
                          header, &word)) {
      return false;
    }
    acc = word ^ acc ^ seed;
  }
  *value = acc;
  return true;
}

void SplitUpdater::SaveDatabase(const char* /*directory*/) {
  if (!loaded_) return;
  if (streamed_) {
    if (extraSet_) extraSet_->Save(extraPath_);
    return;
  }
  const std::uint32_t first = vqiSet_->BaseId();
  const std::uint32_t total = first + static_cast<std::uint32_t>(vqiSet_->Count());
  // A failure passes on: the apply phase rolls every touched database back.
  SaveParts(first);
  const std::uint32_t after =
      first + static_cast<std::uint32_t>((vqiSet_->Count() + kRecordsPerPart - 1) /
                                         kRecordsPerPart * kRecordsPerPart);
  DeleteStaleParts(after);

  // The summaries carry the combined checksum of their parts from the
  // start: each is written once, whole, never patched after its save.
  std::uint32_t mainChecksum = 0;
  std::uint32_t companionChecksum = 0;
  for (const auto& [summary, header, checksum] :
       {std::tuple{&vqiPath_, HeaderKind::kLong, &mainChecksum},
        std::tuple{&vqrPath_, row_.installedCompanionHeader, &companionChecksum}}) {
    if (!CombinedPartChecksum(Env().platform, *summary, total, header, checksum)) {
      CVirusException error(kReadFileError, "a part file of the table cannot be read back");
      error.NamePath(*summary);
      throw error;
    }
  }
  vqiSet_->MutableHeader().SetIdMark(total);
  vqiSet_->MutableHeader().SetSplitState(kSplitSummary);
  vqiSet_->ClearRecords();
  vqiSet_->Save(vqiPath_, false, 0, FixedTable::kToEnd, mainChecksum);
  vqrSet_->ClearRecords();
  vqrSet_->Save(vqrPath_, false, 0, FixedTable::kToEnd, companionChecksum);

  // The run commits every database in one step, after checking the files.
  if (extraSet_) extraSet_->Save(extraPath_);
}

}  // namespace vq
