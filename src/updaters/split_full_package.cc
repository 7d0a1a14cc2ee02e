#include "updaters/split_full_package.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

#include "common/virus_exception.h"
#include "platform/platform.h"
#include "recordstore/record_reader.h"
#include "updaters/split_updater.h"
#include "updaters/table_updater.h"

namespace vq {

namespace {

// As many stale parts as one save removes.
constexpr int kMaxStaleParts = 50;
// Records read at a time where they are only checked, not kept.
constexpr std::size_t kDrainRecords = 4096;

// One of the package's two files, read in order.
class PackageFile {
 public:
  PackageFile(const UpdateEnv& env, const FixedTable& table, std::string path)
      : reader_(env, table), path_(std::move(path)), recordSize_(table.RecordSize()) {}

  void Open() {
    Named([&] { reader_.Open(path_); });
  }
  const RecordFileReader& Reader() const { return reader_; }
  std::size_t Count() const { return reader_.DecodedLength() / recordSize_; }
  const std::string& Path() const { return path_; }

  // Puts the next `count` records into `table` in place of its own.
  void ReadInto(FixedTable* table, std::size_t count) {
    table->ClearRecords();
    RecordBuffer bytes;
    try {
      bytes = ReserveFilled(count * recordSize_);
      bytes.resize(count * recordSize_);
    } catch (const std::bad_alloc&) {
      Raise(kAllocMemoryError);
    }
    Named([&] { Fill(bytes.data(), bytes.size()); });
    table->AssignRecords(std::move(bytes));
  }

  // Reads the rest of the file without keeping it: Load reads a file whole,
  // so its faults come before anything that follows it.
  void Drain() {
    std::unique_ptr<std::uint8_t[]> scratch;
    try {
      scratch.reset(new std::uint8_t[kDrainRecords * recordSize_]);
    } catch (const std::bad_alloc&) {
      Raise(kAllocMemoryError);
    }
    Named([&] {
      while (reader_.Read(scratch.get(), kDrainRecords * recordSize_, kDrainRecords).records != 0) {
      }
    });
  }

 private:
  template <class Step>
  void Named(Step step) {
    try {
      step();
    } catch (CVirusException& e) {
      e.NamePath(path_);
      throw;
    }
  }

  void Fill(std::uint8_t* out, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
      const RecordFileReader::Chunk chunk =
          reader_.Read(out + done, length - done, (length - done) / recordSize_);
      // The lengths were checked when the file was opened.
      if (chunk.records == 0) Raise(kFileSizeError);
      done += chunk.bytes;
    }
  }

  RecordFileReader reader_;
  std::string path_;
  std::uint32_t recordSize_;
};

// Runs `step` on the companion; a fault there waits for the main file's
// rest, whose own fault Load would have met first.
template <class Step>
void OnCompanion(PackageFile& main, Step step) {
  try {
    step();
  } catch (const CVirusException&) {
    main.Drain();
    throw;
  }
}

// The header a table loaded from the package would carry.
void TakeHeader(const PackageFile& file, FixedTable* table) {
  if (!file.Reader().HasHeader()) return;
  std::memcpy(table->MutableHeader().data(), file.Reader().FileHeader().rest.data(),
              HeaderSizeOf(table->Shape().header) - 4);
}

// Sets aside, then removes, the parts from the one holding `first` on, up
// to the first gap.
void RemoveStaleParts(Platform& platform, const SplitPackageFiles& files, std::uint32_t first,
                      const SetAsidePartFn& setAside) {
  for (int n = 0; n < kMaxStaleParts; ++n) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::string mainPart = PartFileName(files.mainSummary, part);
    const std::string companionPart = PartFileName(files.companionSummary, part);
    if (!platform.Exists(mainPart) && !platform.Exists(companionPart)) break;
    for (const std::string& path : {mainPart, companionPart}) {
      // A part this run wrote already is still there after its first
      // setting aside.
      if (setAside(path) && platform.Exists(path)) platform.DeleteFile(path);
    }
    first += kRecordsPerPart;
  }
}

// Readies `summary` to write the summary of `table`: its header and the
// mode its parts ended with.
void MakeSummaryOf(const FixedTable& table, FixedTable* summary) {
  summary->SetIdentity({table.Kind(), table.DbType(), table.Mode()});
  summary->MutableHeader() = table.Header();
  summary->MarkReady();
}

}  // namespace

StreamedSplitPackage WriteSplitFullPackage(const UpdateEnv& env, const SplitPackageFiles& files,
                                           IndexedRecordTable* main,
                                           IndexedCompanionTable* companion,
                                           const SetAsidePartFn& setAside) {
  Platform& platform = env.platform;
  PackageFile mainFile(env, *main, files.packageMain);
  PackageFile companionFile(env, *companion, files.packageCompanion);
  mainFile.Open();
  OnCompanion(mainFile, [&] { companionFile.Open(); });
  TakeHeader(mainFile, main);
  TakeHeader(companionFile, companion);
  main->MarkReady();
  companion->MarkReady();

  const std::size_t mainCount = mainFile.Count();
  const std::size_t companionCount = companionFile.Count();
  // The parts are written companion-first up to the main table's count; a
  // longer companion keeps its extra records in the last part.
  if (companionCount < mainCount) {
    mainFile.Drain();
    companionFile.Drain();
    RaiseCountMismatch(platform, files.packageMain, mainCount, files.packageCompanion,
                       companionCount);
  }
  const std::uint32_t mark = main->Header().IdMark();
  std::uint32_t first = mark - mark % kRecordsPerPart;
  const std::uint32_t total = first + static_cast<std::uint32_t>(mainCount);

  StreamedSplitPackage result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < mainCount) {
    const std::uint32_t part = first / kRecordsPerPart;
    const std::size_t mainEnd = std::min<std::size_t>(i + kRecordsPerPart, mainCount);
    const bool last = mainEnd == mainCount;
    const std::size_t companionEnd =
        last ? companionCount : std::min<std::size_t>(j + kRecordsPerPart, companionCount);
    mainFile.ReadInto(main, mainEnd - i);
    OnCompanion(mainFile, [&] { companionFile.ReadInto(companion, companionEnd - j); });
    if (i == 0) result.startsAtZero = FixedTable::IdOf(main->RecordAt(0)) == 0;

    const std::string mainPart = PartFileName(files.mainSummary, part);
    const std::string companionPart = PartFileName(files.companionSummary, part);
    setAside(mainPart);
    setAside(companionPart);
    main->MutableHeader().SetIdMark(first);
    main->MutableHeader().SetSplitState(kSplitPart);
    // The closed parts are enciphered where they lie, as they are dropped;
    // the last one stays deciphered, the records the updater holds. Once
    // compression does not pay for a part, the later parts and the summary
    // are stored as well.
    main->SetMode(main->Save(mainPart, !last));
    companion->SetMode(companion->Save(companionPart, !last));
    i = mainEnd;
    j = companionEnd;
    first += kRecordsPerPart;
  }
  if (mainCount == 0) {
    mainFile.Drain();
    OnCompanion(mainFile, [&] { companionFile.Drain(); });
  }
  RemoveStaleParts(platform, files, first, setAside);

  // The summaries are written once, whole, with the combined checksums of
  // the parts from the start.
  std::uint32_t mainChecksum = 0;
  std::uint32_t companionChecksum = 0;
  for (const auto& [summary, header, checksum] :
       {std::tuple{&files.mainSummary, HeaderKind::kLong, &mainChecksum},
        std::tuple{&files.companionSummary, companion->Shape().header, &companionChecksum}}) {
    if (!CombinedPartChecksum(platform, *summary, total, header, checksum)) {
      CVirusException error(kReadFileError, "a part file of the table cannot be read back");
      error.NamePath(*summary);
      throw error;
    }
  }
  IndexedRecordTable mainSummary(env, main->RecordSize(), TableIdentity{});
  MakeSummaryOf(*main, &mainSummary);
  mainSummary.MutableHeader().SetIdMark(total);
  mainSummary.MutableHeader().SetSplitState(kSplitSummary);
  mainSummary.Save(files.mainSummary, false, 0, FixedTable::kToEnd, mainChecksum);
  IndexedCompanionTable companionSummary(env, companion->RecordSize(), companion->Shape().header,
                                         TableIdentity{});
  MakeSummaryOf(*companion, &companionSummary);
  companionSummary.Save(files.companionSummary, false, 0, FixedTable::kToEnd, companionChecksum);

  // As a load of what was written finds it: when the last part is full, the
  // open part is the next one, still empty.
  result.openPartBase = total - total % kRecordsPerPart;
  if (mainCount == 0 || result.openPartBase == total) {
    main->ClearRecords();
    companion->ClearRecords();
  }
  main->SetBaseId(result.openPartBase);
  return result;
}

}  // namespace vq
