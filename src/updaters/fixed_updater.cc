// Incremental merge of the fixed variant: the companion records have a
// fixed size; the i-th package main record goes with the i-th companion.
#include <cstring>

#include "common/virus_exception.h"
#include "updaters/table_updater.h"

namespace vq {

// The count check comes first because the loop takes its bound from the main table alone and reads
// the companion at the same index.
template <>
void TableUpdater<IndexedCompanionTable>::ApplyPackageRecords(RecordTable& main,
                                                              CompanionTable& companion,
                                                              const std::string& packagePath,
                                                              const std::string& companionPath) {
  CheckPackageCounts(main, companion, packagePath, companionPath);
  ReserveForAppends(main);
  for (std::size_t i = 0; i < main.Count(); ++i) {
    MergeRecord(main.RecordAt(i), companion.RecordAt(i), 0);
  }
}

template <>
void TableUpdater<IndexedCompanionTable>::MergeRecord(const std::uint8_t* record,
                                                      const std::uint8_t* companionRecord,
                                                      std::uint32_t firstId) {
  // The count is read anew for each record, so an append moves the end for the next one. With
  // firstId 100, id 103 is tested as position 3.
  const Placement placement =
      PositionTest(FixedTable::IdOf(record) - firstId, vqiSet_->Count(), Row().mainRecordSize);
  if (placement == Placement::kAppend) {
    vqiSet_->Add(record);
    if (!vqrSet_->Ready()) Raise(kNotInitialized);
    vqrSet_->AppendRecord(companionRecord);
  } else {
    vqiSet_->Update(record);
    if (!vqrSet_->Ready()) Raise(kNotInitialized);
    // The companion is stored under its own id, not the main record's. Exactly one record is
    // overwritten, 16 bytes for type 25, so the table does not grow.
    std::memcpy(vqrSet_->Get(FixedTable::IdOf(companionRecord)), companionRecord,
                Row().companionRecordSize);
  }
}

}  // namespace vq
