// The block codec of record bodies: LZ77 with an exact pair index, no sliding
// window, 9-bit literals, inverted Elias-gamma match lengths and absolute
// positions of growing width, blocks of at most 65535 bytes.
#ifndef VQ_STORAGE_BLOCK_CODEC_H_
#define VQ_STORAGE_BLOCK_CODEC_H_

#include <cstdint>
#include <memory>

namespace vq {

class Codec {
 public:
  virtual ~Codec() = default;
  // Packs n bytes into `output`, which holds n + 6 zero-filled bytes. Returns
  // the packed length p (0 < p < n), 0 when packing does not pay, and
  // 0xFFFFFFFF when n exceeds 65536.
  virtual std::uint32_t Pack(const std::uint8_t* source, std::uint32_t n, std::uint8_t* output) = 0;
  // Expands a packed stream of `streamLength` bytes into exactly n bytes.
  // Returns 1, or 0 when n exceeds 65536 or the stream is corrupt (it never
  // reads past streamLength nor writes past n).
  virtual std::uint32_t Unpack(std::uint8_t* destination, std::uint32_t n,
                               const std::uint8_t* stream, std::uint32_t streamLength) = 0;
};

class BlockCodec;  // defined in block_codec.cc
std::unique_ptr<Codec> NewBlockCodec();

// Bytes the destination of CompressBlocks must provide for L input bytes:
// L + 3F + 10, F being the number of full 65535-byte blocks.
std::uint32_t CompressBound(std::uint32_t length);

// Writes the block sequence of `length` bytes; returns its size, or 0 when a
// full block does not shrink. Never writes past CompressBound(length).
std::uint32_t CompressBlocks(const std::uint8_t* source, std::uint32_t length,
                             std::uint8_t* destination);

// Expands a block sequence of `sequenceLength` bytes into `destination`, which
// holds exactly `destinationSize` bytes. Returns 1 when the blocks expand to
// exactly destinationSize bytes, 0 otherwise (corrupt or short sequence).
int DecompressBlocks(std::uint8_t* destination, std::uint32_t destinationSize,
                     std::uint32_t sequenceLength, const std::uint8_t* source);

}  // namespace vq

#endif  // VQ_STORAGE_BLOCK_CODEC_H_
