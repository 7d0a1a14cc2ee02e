#include "updaters/split_updater.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "common/virus_exception.h"
#include "platform/platform.h"
#include "recordstore/record_file.h"
#include "vq_build_settings.h"

namespace vq {

namespace {

constexpr std::uint32_t kMainSize = 32;
constexpr std::uint32_t kCompanionSize = 24;

}  // namespace

std::string PartFileName(const std::string& tablePath, std::uint32_t part) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02u", part);
  return tablePath + suffix;
}

bool RepairPartChecksums(Platform& platform, const std::string& mainSummary,
                         const std::string& companionSummary) {
  bool ok = true;
  const struct {
    const std::string& summary;
    HeaderKind header;
  } tables[] = {{mainSummary, HeaderKind::kLong}, {companionSummary, HeaderKind::kShort}};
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
  vqiSet.reset();
  vqrSet.reset();
  extraSet.reset();
}

void SplitUpdater::LoadDatabase(const char* directory, std::uint32_t flags) {
  BackupFiles(directory, flags);
  MakeInstalledSets();
  try {
    extraSet = std::make_unique<IndexedCompanionTable>(Env(), 28, HeaderKind::kShort, row_.typeId);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  extraSet->kind = kFullCompanion;
  vqrSet->SetFileName(JoinName(directory, vqrName));
  vqrSet->mode = vqrMode;
  extraSet->SetFileName(JoinName(directory, extraName));
  extraSet->mode = vqrMode;
  vqiSet->SetFileName(std::string(directory) + vqiName);
  vqiSet->mode = vqiMode;
  vqiSet->dbType = row_.typeId;

  vqiSet->Load();
  vqiSet->baseId = BaseIdOf(*vqiSet);
  loadedPartBase = vqiSet->baseId;
  if ((vqiSet->headerRest.SplitState() & 0xFF) != 0) {
    const std::uint32_t part = loadedPartBase / kRecordsPerPart;
    const std::string mainSummary = vqiSet->FileName();
    vqiSet->SetFileName(PartFileName(mainSummary, part));
    vqiSet->Load();
    vqiSet->baseId = BaseIdOf(*vqiSet);
    vqiSet->SetFileName(mainSummary);
    const std::string companionSummary = vqrSet->FileName();
    if (companionSummary.empty()) Raise(kArgumentError);
    vqrSet->SetFileName(PartFileName(companionSummary, part));
    vqrSet->Load();
    vqrSet->SetFileName(companionSummary);
    // The open part's two files are written one after the other; a run
    // interrupted between them leaves one longer. Only the records both
    // hold count: the same package set appends the rest again.
    const std::size_t common = std::min(vqiSet->Count(), vqrSet->Count());
    vqiSet->records.resize(common * kMainSize);
    vqrSet->records.resize(common * kCompanionSize);
  } else {
    vqrSet->Load();
    // Saving walks the companion records alongside the main ones.
    if (vqrSet->Count() < vqiSet->Count()) Raise(kRecordNotMatch);
  }
  extraSet->Load();
  loaded = true;
}

void SplitUpdater::ApplyFullPackage(const char* directory, const char* packagePath) {
  FixedUpdater::ApplyFullPackage(directory, packagePath);
  loadedPartBase = 0;
}

bool SplitUpdater::VerifyDatabase() {
  if (!IsLoaded() || vqiSet->Count() == 0) return true;
  return FixedTable::IdOf(vqiSet->RecordAt(0)) == loadedPartBase;
}

void SplitUpdater::CheckClosedPartRecords(const RecordTable& main,
                                          const CompanionTable& companion) {
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> partSizes;
  Platform& platform = Env().platform;
  auto sizeOf = [&](const std::string& path) -> std::uint64_t {
    auto file = platform.OpenMappable(path, FileAccess::kRead);
    std::uint64_t size = 0;
    if (!file || !file->Size(&size)) Raise(kReadFileError);
    return size;
  };
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint32_t id = FixedTable::IdOf(main.RecordAt(i));
    if (id >= loadedPartBase) continue;
    if (i >= companion.Count()) Raise(kRecordNotMatch);
    if (!CanPatchInPlace(CipherOf(vqiMode), kMainSize) ||
        !CanPatchInPlace(CipherOf(vqrMode), kCompanionSize)) {
      Raise(kBadTypeOrMode);
    }
    const std::uint32_t part = id / kRecordsPerPart;
    const std::uint32_t slot = id % kRecordsPerPart;
    auto it = partSizes.find(part);
    if (it == partSizes.end()) {
      it = partSizes
               .emplace(part, std::make_pair(sizeOf(PartFileName(vqiSet->FileName(), part)),
                                             sizeOf(PartFileName(vqrSet->FileName(), part))))
               .first;
    }
    if (it->second.first < RecordEndOf(HeaderKind::kLong, kMainSize, slot) ||
        it->second.second < RecordEndOf(HeaderKind::kShort, kCompanionSize, slot)) {
      Raise(kReadFileError);
    }
  }
}

struct SplitUpdater::PatchFiles {
  explicit PatchFiles(const UpdateEnv& env) : main(env), companion(env) {}
  RecordFilePatcher main;
  RecordFilePatcher companion;
};

void SplitUpdater::PatchClosedPart(const std::uint8_t* record,
                                   const std::uint8_t* companionRecord, PatchFiles* files) {
  const std::uint32_t id = FixedTable::IdOf(record);
  const std::uint32_t part = id / kRecordsPerPart;
  const std::uint32_t slot = id % kRecordsPerPart;
  files->main.Patch(PartFileName(vqiSet->FileName(), part), HeaderKind::kLong, CipherOf(vqiMode),
                    kMainSize, slot, record);
  files->companion.Patch(PartFileName(vqrSet->FileName(), part), HeaderKind::kShort,
                         CipherOf(vqrMode), kCompanionSize, slot, companionRecord);
}

void SplitUpdater::ApplyIncrementalPackage(const char* directory, const char* packagePath) {
  if (packagePath == nullptr || directory == nullptr) Raise(kArgumentNull);
  if (replaced) return;
  if (!loaded) LoadDatabase(directory, 1);
  RecordTable main(Env(), kMainSize);
  main.kind = kIncrementalMain;
  main.dbType = row_.typeId;
  main.SetFileName(packagePath);
  CompanionTable companion(Env(), kCompanionSize, row_.packageCompanionHeader, row_.typeId);
  companion.kind = kIncrementalCompanion;
  companion.SetFileName(IncrementalCompanionPath(packagePath));
  main.Load();
  companion.Load();

  auto findCompanion = [&](std::uint32_t id) -> const std::uint8_t* {
    for (std::size_t j = 0; j < companion.Count(); ++j) {
      if (FixedTable::IdOf(companion.RecordAt(j)) == id) return companion.RecordAt(j);
    }
    Raise(kRecordNotFound);
  };
  if (extraSet && extraSet->Count() > 0) {
    for (std::size_t i = 0; i < main.Count(); ++i) findCompanion(FixedTable::IdOf(main.RecordAt(i)));
  }
  CheckClosedPartRecords(main, companion);

  PatchFiles patchFiles(Env());
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint8_t* record = main.RecordAt(i);
    const std::uint32_t id = FixedTable::IdOf(record);
    if (id < loadedPartBase) {
      PatchClosedPart(record, companion.RecordAt(i), &patchFiles);
      continue;
    }
    const Placement placement = PositionTest(id - loadedPartBase, vqiSet->Count(), kMainSize);
    if (placement == Placement::kAppend) {
      vqiSet->Add(record);
      const std::uint8_t* c = findCompanion(id);
      if (!vqrSet->ready) Raise(kNotInitialized);
      vqrSet->AppendRecord(c);
    } else {
      vqiSet->Update(record);
      const std::uint8_t* c = findCompanion(id);
      if (!vqrSet->ready) Raise(kNotInitialized);
      std::memcpy(vqrSet->Get(FixedTable::IdOf(c)), c, kCompanionSize);
    }
  }
  patchFiles.main.Close();
  patchFiles.companion.Close();
}

void SplitUpdater::SaveParts(const std::string& mainSummary, const std::string& companionSummary,
                             std::uint32_t first) {
  const std::size_t mainCount = vqiSet->Count();
  const std::size_t companionCount = vqrSet->Count();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < mainCount) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::size_t mainEnd = std::min<std::size_t>(i + kRecordsPerPart, mainCount);
    const std::size_t companionEnd =
        mainEnd == mainCount ? companionCount
                             : std::min<std::size_t>(j + kRecordsPerPart, companionCount);
    vqiSet->SetFileName(PartFileName(mainSummary, part));
    vqrSet->SetFileName(PartFileName(companionSummary, part));
    vqiSet->headerRest.SetIdMark(first);
    vqiSet->headerRest.SetSplitState(kSplitPart);
    vqiSet->Save(true, i, mainEnd);
    vqrSet->Save(true, std::min(j, companionEnd), companionEnd);
    i = mainEnd;
    j = companionEnd;
    first += kRecordsPerPart;
  }
}

void SplitUpdater::DeleteStaleParts(const std::string& mainSummary,
                                    const std::string& companionSummary, std::uint32_t first) {
  Platform& platform = Env().platform;
  for (int n = 0; n < 50; ++n) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::string mainPart = PartFileName(mainSummary, part);
    if (!platform.Exists(mainPart)) break;
    platform.DeleteFile(mainPart);
    platform.DeleteFile(PartFileName(companionSummary, part));
    first += kRecordsPerPart;
  }
}

std::uint32_t SplitUpdater::CombinedChecksum(const std::string& summary, std::uint32_t total,
                                             HeaderKind header) {
  const std::uint32_t seed = settings::kChecksumSeed;
  std::uint32_t acc = seed;
  for (std::uint64_t id = 0; id < total; id += kRecordsPerPart) {
    std::uint32_t word = 0;
    if (!ReadChecksumWord(Env().platform, PartFileName(summary, static_cast<std::uint32_t>(id / kRecordsPerPart)),
                          header, &word)) {
      Raise(kReadFileError);
    }
    acc = word ^ acc ^ seed;
  }
  return acc;
}

void SplitUpdater::SaveDatabase(const char* directory) {
  if (!loaded) return;
  const std::uint32_t first = vqiSet->baseId;
  const std::uint32_t total = first + static_cast<std::uint32_t>(vqiSet->Count());
  const std::string mainSummary = vqiSet->FileName();
  const std::string companionSummary = vqrSet->FileName();
  try {
    SaveParts(mainSummary, companionSummary, first);
    const std::uint32_t after =
        first + static_cast<std::uint32_t>((vqiSet->Count() + kRecordsPerPart - 1) /
                                           kRecordsPerPart * kRecordsPerPart);
    DeleteStaleParts(mainSummary, companionSummary, after);

    // The summaries carry the combined checksum of their parts from the
    // start: each is written once, whole, never patched after its save.
    const std::uint32_t mainChecksum =
        CombinedChecksum(mainSummary, total, HeaderKind::kLong);
    if (companionSummary.empty()) Raise(kArgumentError);
    const std::uint32_t companionChecksum =
        CombinedChecksum(companionSummary, total, HeaderKind::kShort);
    vqiSet->SetFileName(mainSummary);
    vqiSet->headerRest.SetIdMark(total);
    vqiSet->headerRest.SetSplitState(kSplitSummary);
    vqiSet->ClearRecords();
    vqiSet->Save(false, 0, FixedTable::kToEnd, mainChecksum);
    vqrSet->SetFileName(companionSummary);
    vqrSet->ClearRecords();
    vqrSet->Save(false, 0, FixedTable::kToEnd, companionChecksum);

    if (extraSet) extraSet->Save();
    FinishUpdate(directory, true);
  } catch (const CVirusException& e) {
    FinishUpdate(directory, false);
    throw CVirusException(e.code);
  }
}

}  // namespace vq
