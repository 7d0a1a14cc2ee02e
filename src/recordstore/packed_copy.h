// Packed copies of a database's tables: each table saved compressed, in its
// own cipher mode, beside its file as path + ".zip". The two copies are a
// full package of the database (its companion x.vqr.zip is found from
// x.vqi.zip).
#ifndef VQ_RECORDSTORE_PACKED_COPY_H_
#define VQ_RECORDSTORE_PACKED_COPY_H_

#include <cstdint>
#include <string>

#include "recordstore/file_names.h"
#include "recordstore/record_header.h"

namespace vq {

// Saves the table to tablePath + ".zip"; the table keeps its mode.
template <class Table>
void SavePackedCopy(Table& table, const std::string& tablePath) {
  const std::uint8_t mode = table.Mode();
  table.SetMode(WithCompression(mode));
  table.Save(PackedCopyPathOf(tablePath));
  table.SetMode(mode);
}

// The copies of both tables; none when the main table holds no records.
// Nothing is rolled back: a failure passes on with its code.
template <class Main, class Companion>
void WritePackedCopies(Main& main, const std::string& mainPath, Companion& companion,
                       const std::string& companionPath) {
  if (main.Count() == 0) return;
  SavePackedCopy(main, mainPath);
  SavePackedCopy(companion, companionPath);
}

}  // namespace vq

#endif  // VQ_RECORDSTORE_PACKED_COPY_H_
