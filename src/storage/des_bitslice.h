// DES in bitsliced form, for runs of independent 16-byte units.
//
// A batch of W units is turned sideways: word i of the state holds bit i of
// W blocks, one block per bit of the word, so that every gate of the S-box
// circuits works on W blocks at once and the permutations of the cipher are
// only a choice of words. W is 64 with plain 64-bit words, or 128, 256 or
// 512 with vector lanes where the processor has them (chosen at run time).
// The output is bit for bit that of the table-driven form in des.h.
#ifndef VQ_STORAGE_DES_BITSLICE_H_
#define VQ_STORAGE_DES_BITSLICE_H_

#include <cstddef>
#include <cstdint>

#include "storage/des.h"

namespace vq::des {

// One key schedule as the bitsliced rounds use it: the 48 key bits of each
// round, each spread over a whole word (all zeros or all ones).
struct BitsliceKeys {
  std::uint64_t bits[16][48];
};
BitsliceKeys MakeBitsliceKeys(const KeySchedule& schedule);

// One to three DES stages over each 16-byte unit: its two 8-byte blocks go
// through the stages side by side, and between two stages bytes 4-7 of the
// first block are exchanged with bytes 0-3 of the second (the record
// ciphers' double-block transform). With one stage this is plain DES in ECB
// mode over 8-byte blocks.
struct UnitStages {
  const BitsliceKeys* stage[3];
  int count;  // REQUIRES: 1 to 3
};

enum class SliceWidth { k64, k128, k256, k512 };

// Whether this build and this processor run the kernel of that width.
bool SliceWidthSupported(SliceWidth width);
// Units per batch of that width.
std::size_t UnitsPerBatch(SliceWidth width);

// Transforms in place the longest prefix of the `units` units that whole
// batches cover, widest kernels first, and returns the number of units done;
// the rest (fewer than the narrowest batch) is left for the caller.
std::size_t TransformUnits(const UnitStages& stages, std::uint8_t* data, std::size_t units);
// The same with the kernel of one width only; 0 when it is not supported.
std::size_t TransformUnits(SliceWidth width, const UnitStages& stages, std::uint8_t* data,
                           std::size_t units);

}  // namespace vq::des

#endif  // VQ_STORAGE_DES_BITSLICE_H_
