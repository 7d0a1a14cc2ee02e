// Incremental merge of the list variant: the companion records have their
// own lengths. A replaced companion record keeps its place in the list; an
// unknown one goes to the end.
#include <new>
#include <unordered_map>

#include "common/virus_exception.h"
#include "updaters/table_updater.h"

namespace vq {

template <>
void TableUpdater<InstalledVariableRecordList>::ApplyPackageRecords(
    RecordTable& main, VariableRecordList& companion) {
  if (main.Count() != companion.Count()) Raise(kRecordNotMatch);
  // Position of the first installed record of each id, built once so that
  // each replacement costs constant time instead of a scan of the list.
  std::unordered_map<std::uint32_t, std::size_t> firstById;
  bool indexed = false;
  auto indexList = [&] {
    firstById.reserve(vqrSet->records.size());
    for (std::size_t j = 0; j < vqrSet->records.size(); ++j)
      firstById.emplace(vqrSet->IdOf(vqrSet->records[j]), j);
    indexed = true;
  };
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint8_t* record = main.RecordAt(i);
    const std::vector<std::uint8_t>& companionRecord = companion.records[i];
    const Placement placement =
        PositionTest(FixedTable::IdOf(record), vqiSet->Count(), row_.mainRecordSize);
    if (placement == Placement::kAppend) {
      vqiSet->Add(record);
      if (!vqrSet->ready) Raise(kNotInitialized);
      vqrSet->Append(companionRecord.data());
      if (indexed) firstById.emplace(vqrSet->IdOf(companionRecord), vqrSet->records.size() - 1);
      continue;
    }
    vqiSet->Update(record);
    if (!vqrSet->ready) Raise(kNotInitialized);
    if (!indexed) indexList();
    const std::uint32_t id = vqrSet->IdOf(companionRecord);
    auto found = firstById.find(id);
    if (found != firstById.end()) {
      try {
        vqrSet->records[found->second] = companionRecord;
      } catch (const std::bad_alloc&) {
        Raise(kAllocMemoryError);
      }
    } else {
      vqrSet->Append(companionRecord.data());
      firstById.emplace(id, vqrSet->records.size() - 1);
    }
  }
}

}  // namespace vq
