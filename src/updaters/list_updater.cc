// Incremental merge of the list variant: the companion records have their
// own lengths. A replaced companion record keeps its place in the list; an
// unknown one goes to the end.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/virus_exception.h"
#include "recordstore/record_buffer.h"
#include "updaters/table_updater.h"

namespace vq {

namespace {

// Where the first record of each id lies in the installed list, so that a
// replacement costs a lookup instead of a scan of the list. The list as it
// was when the first replacement came is one sorted array (8 bytes a
// record); the few records appended after that are looked up on the side.
class FirstPositions {
 public:
  void Build(const InstalledVariableRecordList& list) {
    const VariableRecords& records = list.Records();
    byId_.reserve(records.size());
    std::uint32_t position = 0;
    for (const RecordBytes r : records) byId_.emplace_back(list.IdOf(r), position++);
    // Sorting the pairs puts the first position of an id before the others.
    std::sort(byId_.begin(), byId_.end());
    built_ = true;
  }
  bool Built() const { return built_; }
  // Only the first record of an id counts.
  void Added(std::uint32_t id, std::size_t position) { appended_.emplace(id, position); }
  bool Find(std::uint32_t id, std::size_t* position) const {
    auto it = std::lower_bound(byId_.begin(), byId_.end(), std::make_pair(id, std::uint32_t{0}));
    if (it != byId_.end() && it->first == id) {
      *position = it->second;
      return true;
    }
    auto found = appended_.find(id);
    if (found == appended_.end()) return false;
    *position = found->second;
    return true;
  }

 private:
  RecordVector<std::pair<std::uint32_t, std::uint32_t>> byId_;
  std::unordered_map<std::uint32_t, std::size_t> appended_;
  bool built_ = false;
};

}  // namespace

template <>
void TableUpdater<InstalledVariableRecordList>::ApplyPackageRecords(
    RecordTable& main, VariableRecordList& companion, const std::string& packagePath,
    const std::string& companionPath) {
  CheckPackageCounts(main, companion, packagePath, companionPath);
  ReserveForAppends(main);
  VariableRecords& installed = vqrSet_->MutableRecords();
  // With an index, the changes collect beside the list, which is then copied
  // once (Compact) instead of growing record by record. Memory for either is
  // optional: without it the merge goes on record by record.
  if (main.Count() != 0) {
    try {
      installed.Index(main.Count());
    } catch (const std::bad_alloc&) {
    }
  }
  FirstPositions firstById;
  auto packageRecord = companion.Records().begin();
  for (std::size_t i = 0; i < main.Count(); ++i, ++packageRecord) {
    const std::uint8_t* record = main.RecordAt(i);
    const RecordBytes companionRecord = *packageRecord;
    const Placement placement =
        PositionTest(FixedTable::IdOf(record), vqiSet_->Count(), Row().mainRecordSize);
    if (placement == Placement::kAppend) {
      vqiSet_->Add(record);
      if (!vqrSet_->Ready()) Raise(kNotInitialized);
      vqrSet_->Append(companionRecord.data());
      if (firstById.Built()) firstById.Added(vqrSet_->IdOf(companionRecord), installed.size() - 1);
      continue;
    }
    vqiSet_->Update(record);
    if (!vqrSet_->Ready()) Raise(kNotInitialized);
    const std::uint32_t id = vqrSet_->IdOf(companionRecord);
    std::size_t position = 0;
    try {
      if (!firstById.Built()) firstById.Build(*vqrSet_);
      if (firstById.Find(id, &position)) {
        installed.Replace(position, companionRecord.data(), companionRecord.size());
        continue;
      }
    } catch (const std::bad_alloc&) {
      Raise(kAllocMemoryError);
    }
    vqrSet_->Append(companionRecord.data());
    firstById.Added(id, installed.size() - 1);
  }
  try {
    installed.Compact();
  } catch (const std::bad_alloc&) {
    // The list stays as it is, in two buffers: just as good for saving.
  }
}

}  // namespace vq
