// Shared by the fuzz targets and the seed writer: one-time process set-up,
// the record-set shapes the loader target picks from, and the scratch
// installation the whole-update target runs against.
#ifndef VQ_FUZZ_FUZZ_SUPPORT_H_
#define VQ_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recordstore/record_header.h"
#include "recordstore/variable_list.h"

namespace vq::fuzz {

// Keys the record cipher as every update run does, and stops flushing to the
// disk: a fuzzer writes the same few small files hundreds of thousands of times.
void SetUpProcess();

// A directory for the whole process, removed with its contents at exit.
const std::string& ScratchDirectory();

enum class Family : std::uint8_t { kMain, kCompanion, kList };

// One record-set class as the loader sees it.
struct RecordShape {
  Family family;
  std::uint32_t recordSize;  // fixed-size tables
  HeaderKind header;         // fixed-size tables; lists always use the long one
  std::uint8_t kind;         // compared by fixed-size tables
  RecordLayout layout;       // lists
  std::uint8_t dbType;       // compared by lists
};

// Every main record size with both main kinds, every companion record size
// with both headers and both companion kinds, every list layout. The first
// byte of a loader input picks one: shape = byte % size.
std::span<const RecordShape> RecordShapes();

// Loader input: the selector byte, then the file.
std::vector<std::uint8_t> LoaderInput(std::size_t shapeIndex,
                                      const std::vector<std::uint8_t>& file);

// Whole-update input: u16 main length, u16 companion length (little-endian),
// the main package file, the companion package file, and the rest is the
// package stamp file. Lengths beyond the input are cut to what is there.
struct UpdateInput {
  std::span<const std::uint8_t> main;
  std::span<const std::uint8_t> companion;
  std::span<const std::uint8_t> stamp;
};
UpdateInput SplitUpdateInput(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> JoinUpdateInput(const std::vector<std::uint8_t>& main,
                                          const std::vector<std::uint8_t>& companion,
                                          const std::string& stamp);

// The databases of the scratch installation, each with kScratchRecords
// records (ids 0 ..): type 21 split into parts, fixed companions with the
// long and the short header, a 28-byte main table, and three list layouts.
inline constexpr std::uint8_t kScratchTypes[] = {21, 43, 25, 44, 35, 47, 45};
inline constexpr std::uint32_t kScratchRecords = 3;
inline constexpr char kScratchVersion[] = "1.0.0.000000";
inline constexpr char kNewerVersion[] = "1.0.1.000000";

}  // namespace vq::fuzz

#endif  // VQ_FUZZ_FUZZ_SUPPORT_H_
