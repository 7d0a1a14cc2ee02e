// Incremental merge of the fixed variant: the companion records have a
// fixed size; the i-th package main record goes with the i-th companion.
#include <cstring>

#include "common/virus_exception.h"
#include "updaters/table_updater.h"

namespace vq {

template <>
void TableUpdater<IndexedCompanionTable>::ApplyPackageRecords(RecordTable& main,
                                                              CompanionTable& companion) {
  if (main.Count() != companion.Count()) Raise(kRecordNotMatch);
  ReserveForAppends(main);
  const std::uint32_t companionSize = companion.RecordSize();
  for (std::size_t i = 0; i < main.Count(); ++i) {
    const std::uint8_t* record = main.RecordAt(i);
    const std::uint8_t* companionRecord = companion.RecordAt(i);
    const Placement placement =
        PositionTest(FixedTable::IdOf(record), vqiSet_->Count(), row_.mainRecordSize);
    if (placement == Placement::kAppend) {
      vqiSet_->Add(record);
      if (!vqrSet_->Ready()) Raise(kNotInitialized);
      vqrSet_->AppendRecord(companionRecord);
    } else {
      vqiSet_->Update(record);
      if (!vqrSet_->Ready()) Raise(kNotInitialized);
      std::memcpy(vqrSet_->Get(FixedTable::IdOf(companionRecord)), companionRecord, companionSize);
    }
  }
}

}  // namespace vq
