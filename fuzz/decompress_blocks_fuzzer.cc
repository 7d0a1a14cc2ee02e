// DecompressBlocks on a compressed record body as it lies in a file: a u32
// expanded length, then the block sequence. The destination is exactly that
// long, so any write or read outside the buffers is caught. (Packing and
// unpacking again is checked by the unpack target and by the loader target,
// whose saved copies are compressed.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "storage/block_codec.h"
#include "storage/coding.h"

namespace {

// Record bodies this large take many blocks; larger claims only cost time.
constexpr std::uint32_t kMaxExpanded = 1u << 20;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vq::fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 0xFFFFFF) return 0;
  const std::uint32_t expanded = vq::DecodeFixed32(data);
  if (expanded > kMaxExpanded) return 0;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[expanded]);
  const std::uint32_t sequenceLength = static_cast<std::uint32_t>(size - 4);
  // A copy of exactly the sequence's length: reading past it is caught.
  std::unique_ptr<std::uint8_t[]> sequence(new std::uint8_t[sequenceLength]);
  if (sequenceLength != 0) std::memcpy(sequence.get(), data + 4, sequenceLength);
  const int result = vq::DecompressBlocks(out.get(), expanded, sequenceLength, sequence.get());
  Require(result == 0 || result == 1);
  return 0;
}
