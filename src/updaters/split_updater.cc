#include "updaters/split_updater.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "common/virus_exception.h"
#include "platform/make_writable.h"
#include "platform/platform.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "storage/mapped_file.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"

namespace vq {

namespace {

constexpr std::uint32_t kMainSize = 32;
constexpr std::uint32_t kCompanionSize = 24;

// Enciphers one record for a part file by the low four bits of the table's
// mode. Modes 3 and 4 work on whole bodies and cannot patch one record; mode
// 2 on a record that is not a whole number of 16-byte units could not be read
// back. Both are refused before anything is written.
void EncipherForPatch(std::uint8_t mode, const std::uint8_t* record, std::uint32_t size,
                      std::uint8_t* out) {
  std::memcpy(out, record, size);
  switch (mode & 0x0F) {
    case 1:
      XorRecordKey(RecordKey(), out, size);
      break;
    case 2:
      std::memcpy(out, EncryptRecord(RecordKey(), out, size) + 4, size);
      break;
    default:
      break;
  }
}

bool PatchableMode(std::uint8_t mode, std::uint32_t size) {
  const std::uint8_t cipher = mode & 0x0F;
  if (cipher == 3 || cipher == 4) return false;
  return !(cipher == 2 && size % 16 != 0);
}

}  // namespace

std::string PartFileName(const std::string& tablePath, std::uint32_t part) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02u", part);
  return tablePath + suffix;
}

namespace {

// Stores a record file's checksum word in place; false when the file cannot
// be mapped for writing or is shorter than its header.
bool WriteChecksumWord(const std::string& path, std::uint32_t headerSize,
                       std::uint32_t checksumOffset, std::uint32_t value) {
  MakeWritable(path);
  MappedFile file;
  file.Open(path, FileAccess::kReadWrite);
  std::uint8_t* view = file.MapView();
  if (view == nullptr || file.Size() < headerSize) return false;
  EncodeFixed32(view + checksumOffset, value);
  file.Close();
  return true;
}

// Returns false when the part exists but cannot be read or rewritten.
bool RepairPartChecksum(const std::string& path, std::uint32_t headerSize,
                        std::uint32_t checksumOffset) {
  std::uint32_t stored = 0;
  std::uint32_t actual = 0;
  {
    MappedFile file;
    file.Open(path, FileAccess::kRead);
    const std::uint8_t* view = file.MapView();
    if (view == nullptr || file.Size() < headerSize ||
        file.Size() - headerSize > UINT32_MAX) {
      return false;
    }
    stored = DecodeFixed32(view + checksumOffset);
    actual = BodyChecksum(view + headerSize, static_cast<std::uint32_t>(file.Size() - headerSize));
  }
  return stored == actual || WriteChecksumWord(path, headerSize, checksumOffset, actual);
}

}  // namespace

bool RepairPartChecksums(const std::string& mainSummary, const std::string& companionSummary) {
  Platform* platform = CurrentPlatform();
  bool ok = true;
  const struct {
    const std::string& summary;
    std::uint32_t headerSize;
    std::uint32_t checksumOffset;
  } tables[] = {{mainSummary, kLongHeaderSize, kLongChecksumOffset},
                {companionSummary, kShortHeaderSize, kShortChecksumOffset}};
  for (const auto& table : tables) {
    // Parts are numbered from 0 without gaps; ids stay below 0x80000000.
    for (std::uint32_t part = 0; part <= 0x80000000u / kRecordsPerPart; ++part) {
      const std::string path = PartFileName(table.summary, part);
      if (!platform->Exists(path)) break;
      ok = RepairPartChecksum(path, table.headerSize, table.checksumOffset) && ok;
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
    extraSet = std::make_unique<IndexedCompanionTable>(28, HeaderKind::kShort, row_.typeId);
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
  Platform* platform = CurrentPlatform();
  auto sizeOf = [&](const std::string& path) -> std::uint64_t {
    auto file = platform->OpenMappable(path, FileAccess::kRead);
    std::uint64_t size = 0;
    if (!file || !file->Size(&size)) Raise(kReadFileError);
    return size;
  };
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint32_t id = FixedTable::IdOf(main.RecordAt(i));
    if (id >= loadedPartBase) continue;
    if (i >= companion.Count()) Raise(kRecordNotMatch);
    if (!PatchableMode(vqiMode, kMainSize) || !PatchableMode(vqrMode, kCompanionSize))
      Raise(kBadTypeOrMode);
    const std::uint32_t part = id / kRecordsPerPart;
    const std::uint64_t slot = id % kRecordsPerPart;
    auto it = partSizes.find(part);
    if (it == partSizes.end()) {
      it = partSizes
               .emplace(part, std::make_pair(sizeOf(PartFileName(vqiSet->FileName(), part)),
                                             sizeOf(PartFileName(vqrSet->FileName(), part))))
               .first;
    }
    if (it->second.first < kLongHeaderSize + (slot + 1) * kMainSize ||
        it->second.second < kShortHeaderSize + (slot + 1) * kCompanionSize) {
      Raise(kReadFileError);
    }
  }
}

struct SplitUpdater::PatchFiles {
  MappedFile main;
  MappedFile companion;
};

void SplitUpdater::PatchClosedPart(const std::uint8_t* record,
                                   const std::uint8_t* companionRecord, PatchFiles* files) {
  const std::uint32_t id = FixedTable::IdOf(record);
  const std::uint32_t part = id / kRecordsPerPart;
  const std::uint32_t slot = id % kRecordsPerPart;
  struct Target {
    std::string path;
    const std::uint8_t* record;
    std::uint32_t size;
    std::uint32_t headerSize;
    std::uint32_t checksumOffset;
    std::uint8_t mode;
    MappedFile* file;
  } targets[] = {
      {PartFileName(vqiSet->FileName(), part), record, kMainSize, kLongHeaderSize,
       kLongChecksumOffset, vqiMode, &files->main},
      {PartFileName(vqrSet->FileName(), part), companionRecord, kCompanionSize,
       kShortHeaderSize, kShortChecksumOffset, vqrMode, &files->companion},
  };
  for (const Target& t : targets) {
    MappedFile& file = *t.file;
    // A part file stays mapped for the records after it in the same part:
    // unmapping flushes the view to the disk, once per part rather than once
    // per record. The bytes written are the same either way.
    std::uint8_t* view = file.IsOpen() && file.Path() == t.path ? file.View() : nullptr;
    if (view == nullptr) {
      MakeWritable(t.path);
      file.Open(t.path, FileAccess::kReadWrite);
      view = file.MapView();
    }
    const std::uint64_t offset = t.headerSize + static_cast<std::uint64_t>(slot) * t.size;
    if (view == nullptr || file.Size() < offset + t.size) Raise(kReadFileError);
    std::uint8_t* place = view + offset;
    std::uint8_t enciphered[32];
    EncipherForPatch(t.mode, t.record, t.size, enciphered);
    // The checksum is an XOR of aligned words: take the old record out and
    // put the new one in without reading the rest of the part.
    const std::uint32_t without = XorChecksum(DecodeFixed32(view + t.checksumOffset), place, t.size);
    std::memcpy(place, enciphered, t.size);
    EncodeFixed32(view + t.checksumOffset, XorChecksum(without, place, t.size));
  }
}

void SplitUpdater::ApplyIncrementalPackage(const char* directory, const char* packagePath) {
  if (packagePath == nullptr || directory == nullptr) Raise(kArgumentNull);
  if (replaced) return;
  if (!loaded) LoadDatabase(directory, 1);
  RecordTable main(kMainSize);
  main.kind = kIncrementalMain;
  main.dbType = row_.typeId;
  main.SetFileName(packagePath);
  CompanionTable companion(kCompanionSize, row_.packageCompanionHeader, row_.typeId);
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

  PatchFiles patchFiles;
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
    vqiSet->headerRest.SetSplitState(2);
    vqiSet->Save(true, i, mainEnd);
    vqrSet->Save(true, std::min(j, companionEnd), companionEnd);
    i = mainEnd;
    j = companionEnd;
    first += kRecordsPerPart;
  }
}

void SplitUpdater::DeleteStaleParts(const std::string& mainSummary,
                                    const std::string& companionSummary, std::uint32_t first) {
  Platform* platform = CurrentPlatform();
  for (int n = 0; n < 50; ++n) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::string mainPart = PartFileName(mainSummary, part);
    if (!platform->Exists(mainPart)) break;
    platform->DeleteFile(mainPart);
    platform->DeleteFile(PartFileName(companionSummary, part));
    first += kRecordsPerPart;
  }
}

std::uint32_t SplitUpdater::CombinedChecksum(const std::string& summary, std::uint32_t total,
                                             std::uint32_t headerSize,
                                             std::uint32_t checksumOffset) {
  const std::uint32_t seed = settings::kChecksumSeed;
  std::uint32_t acc = seed;
  for (std::uint64_t id = 0; id < total; id += kRecordsPerPart) {
    MappedFile file;
    file.Open(PartFileName(summary, static_cast<std::uint32_t>(id / kRecordsPerPart)),
              FileAccess::kRead);
    const std::uint8_t* view = file.MapView();
    if (view == nullptr || file.Size() < headerSize) Raise(kReadFileError);
    acc = DecodeFixed32(view + checksumOffset) ^ acc ^ seed;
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
        CombinedChecksum(mainSummary, total, kLongHeaderSize, kLongChecksumOffset);
    if (companionSummary.empty()) Raise(kArgumentError);
    const std::uint32_t companionChecksum =
        CombinedChecksum(companionSummary, total, kShortHeaderSize, kShortChecksumOffset);
    vqiSet->SetFileName(mainSummary);
    vqiSet->headerRest.SetIdMark(total);
    vqiSet->headerRest.SetSplitState(1);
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
