// BlockCodec::Unpack of one packed stream: a u32 whose value modulo 65538
// is the unpacked length n (so 65537, above the limit, occurs too), then the
// stream. Destination and stream are exactly as long as stated. The stream
// bytes are also packed and unpacked again, which must give them unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "storage/block_codec.h"
#include "storage/coding.h"

namespace {

constexpr std::uint32_t kMaxBlock = 65536;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// One codec for the process, as DecompressBlocks uses one for all blocks:
// every call must start afresh whatever the one before left behind.
vq::Codec* TheCodec() {
  static const std::unique_ptr<vq::Codec> codec = vq::NewBlockCodec();
  return codec.get();
}

void RoundTrip(const std::uint8_t* data, std::uint32_t n) {
  vq::Codec* codec = TheCodec();
  std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[n + 6]());
  const std::uint32_t p = codec->Pack(data, n, packed.get());
  if (n > kMaxBlock) {
    Require(p == 0xFFFFFFFFu);
    return;
  }
  if (p == 0) return;  // does not pay
  Require(p < n);
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[p]);
  std::memcpy(stream.get(), packed.get(), p);
  std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[n]);
  Require(codec->Unpack(back.get(), n, stream.get(), p) == 1);
  Require(std::memcmp(back.get(), data, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vq::fuzz::SetUpProcess();
  TheCodec();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxBlock + 16) return 0;
  RoundTrip(data, static_cast<std::uint32_t>(size));
  if (size < 4) return 0;
  const std::uint32_t n = vq::DecodeFixed32(data) % (kMaxBlock + 2);
  const std::uint32_t streamLength = static_cast<std::uint32_t>(size - 4);
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[streamLength]);
  if (streamLength != 0) std::memcpy(stream.get(), data + 4, streamLength);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n]);
  const std::uint32_t result = TheCodec()->Unpack(out.get(), n, stream.get(), streamLength);
  Require(result == 0 || result == 1);
  if (n > kMaxBlock) Require(result == 0);
  return 0;
}
