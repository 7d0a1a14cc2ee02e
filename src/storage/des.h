// DES (FIPS 46): key schedule and single-block encryption and decryption.
//
// Besides the plain block interface, the header exposes the pieces the record
// ciphers chain together: a block held in the initial-permutation domain
// (`Block`), loading and storing it, and 16 rounds of one key schedule over
// several independent blocks at once. Running several blocks side by side
// keeps the otherwise strictly serial round chain from idling the CPU, and
// chaining stages in the permuted domain skips the FP/IP pair between them.
#ifndef VQ_STORAGE_DES_H_
#define VQ_STORAGE_DES_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "storage/coding.h"

// The round loop must be inlined into the multi-block callers so that the
// block halves stay in registers.
#if defined(__GNUC__)
#define VQ_DES_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define VQ_DES_INLINE __forceinline
#else
#define VQ_DES_INLINE inline
#endif

namespace vq::des {

enum class Direction { kEncrypt, kDecrypt };

namespace internal {

// Tables of FIPS 46 shared by the table-driven and the bitsliced forms; bits
// are numbered from 1 at the most significant end.
inline constexpr std::uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

inline constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                        26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                        3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

}  // namespace internal

// 16 round keys, each as two words: the even 6-bit groups (1, 3, 5, 7 in the
// standard's numbering) and the odd ones (2, 4, 6, 8), laid out to match
// the word rotation of `Block`. A decryption schedule holds them in reverse.
struct KeySchedule {
  std::uint32_t subkeys[32];
};

// The 48 key bits that round `round` (0-15, in the schedule's order) XORs
// into the expansion, the first in bit 47.
inline std::uint64_t RoundKeyBits(const KeySchedule& schedule, int round) {
  const std::uint32_t even = schedule.subkeys[2 * round];
  const std::uint32_t odd = schedule.subkeys[2 * round + 1];
  std::uint64_t bits = 0;
  for (int group = 0; group < 8; ++group) {
    // Groups 1 and 2 sit in the low byte, 3 and 4 in the high one, then
    // 5 and 6, 7 and 8 going down.
    const std::uint32_t word = group % 2 == 0 ? even : odd;
    const int shift = (4 - group / 2) % 4 * 8;
    bits = (bits << 6) | ((word >> shift) & 0x3F);
  }
  return bits;
}

// S-box outputs already sent through P, one table per S-box, indexed by a
// whole byte whose low six bits are the box input (the top two bits are
// ignored, which saves masking them off in every round); each value is
// rotated like the halves of `Block`.
struct alignas(64) SpTables {
  std::uint32_t box[8][256];
};
extern const SpTables kSpTables;

// Builds the schedule of an 8-byte key; the lowest bit of every byte (parity)
// is ignored.
KeySchedule MakeKeySchedule(const std::uint8_t key[8], Direction direction);
// One 8-byte block; in and out may be the same place.
void ProcessBlock(const KeySchedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]);

// A block after the initial permutation: l and r are the two 32-bit halves
// (the standard's L and R, bit 1 as the most significant), each rotated left
// by kHalfRotation so that the expansion's even groups line up with a byte
// each without a rotation per round.
struct Block {
  std::uint32_t l;
  std::uint32_t r;
};
inline constexpr int kHalfRotation = 5;

namespace internal {

// Swaps the bits of a selected by m << n with those of a selected by m.
inline std::uint64_t DeltaSwap(std::uint64_t a, int n, std::uint64_t m) {
  const std::uint64_t t = ((a >> n) ^ a) & m;
  return a ^ t ^ (t << n);
}

// The permuted block's bytes are the input's bit columns: loading the input
// little-endian puts byte 7 first, a bit-matrix transpose turns columns into
// rows, and two byte swaps put the odd-numbered columns (L) in the low word
// and the even-numbered ones (R) in the high word.
inline std::uint64_t InitialPermutation(std::uint64_t x) {
  x = DeltaSwap(x, 7, 0x00AA00AA00AA00AAull);
  x = DeltaSwap(x, 14, 0x0000CCCC0000CCCCull);
  x = DeltaSwap(x, 28, 0x00000000F0F0F0F0ull);
  x = DeltaSwap(x, 8, 0x0000FF000000FF00ull);
  x = DeltaSwap(x, 16, 0x00000000FFFF0000ull);
  return x;
}

// Each step above is its own inverse; undo them in reverse order.
inline std::uint64_t FinalPermutation(std::uint64_t x) {
  x = DeltaSwap(x, 16, 0x00000000FFFF0000ull);
  x = DeltaSwap(x, 8, 0x0000FF000000FF00ull);
  x = DeltaSwap(x, 28, 0x00000000F0F0F0F0ull);
  x = DeltaSwap(x, 14, 0x0000CCCC0000CCCCull);
  x = DeltaSwap(x, 7, 0x00AA00AA00AA00AAull);
  return x;
}

inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(DecodeFixed32(p)) |
         (static_cast<std::uint64_t>(DecodeFixed32(p + 4)) << 32);
}

inline void StoreLittle64(std::uint8_t* p, std::uint64_t v) {
  EncodeFixed32(p, static_cast<std::uint32_t>(v));
  EncodeFixed32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// f(R, K) XORed into the other half; r is a rotated half, k0/k1 the round key.
inline std::uint32_t Feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
  const auto& sp = kSpTables.box;
  const std::uint32_t u = r ^ k0;
  const std::uint32_t t = std::rotl(r, 4) ^ k1;
  // The eight outputs occupy disjoint bits, so OR, XOR and + all combine
  // them; mixing the operators keeps the compiler from turning this tree
  // into a serial chain, which would lengthen every round by four steps.
  const std::uint32_t even =
      (sp[0][u & 0xFF] | sp[2][u >> 24]) ^ (sp[4][(u >> 16) & 0xFF] | sp[6][(u >> 8) & 0xFF]);
  const std::uint32_t odd =
      (sp[1][t & 0xFF] | sp[3][t >> 24]) ^ (sp[5][(t >> 16) & 0xFF] | sp[7][(t >> 8) & 0xFF]);
  return even + odd;
}

}  // namespace internal

inline Block LoadBlock(const std::uint8_t* p) {
  const std::uint64_t v = internal::InitialPermutation(internal::LoadLittle64(p));
  return {std::rotl(static_cast<std::uint32_t>(v), kHalfRotation),
          std::rotl(static_cast<std::uint32_t>(v >> 32), kHalfRotation)};
}

inline void StoreBlock(const Block& b, std::uint8_t* p) {
  const std::uint64_t v = static_cast<std::uint64_t>(std::rotr(b.l, kHalfRotation)) |
                          (static_cast<std::uint64_t>(std::rotr(b.r, kHalfRotation)) << 32);
  internal::StoreLittle64(p, internal::FinalPermutation(v));
}

// The 16 rounds of one schedule over N independent blocks, ending with the
// halves exchanged (the pre-output R16 L16), so that the result is at once
// the input of a following stage and what StoreBlock expects.
template <std::size_t N>
VQ_DES_INLINE void RunRounds(const KeySchedule& schedule, Block (&blocks)[N]) {
  // Work on copies: writes through `blocks` could alias the schedule, which
  // would force every half out to memory each round.
  std::uint32_t l[N];
  std::uint32_t r[N];
  for (std::size_t j = 0; j < N; ++j) {
    l[j] = blocks[j].l;
    r[j] = blocks[j].r;
  }
  const std::uint32_t* k = schedule.subkeys;
  for (int round = 0; round < 16; round += 2, k += 4) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) l[j] ^= internal::Feistel(r[j], k[0], k[1]);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) r[j] ^= internal::Feistel(l[j], k[2], k[3]);
  }
  for (std::size_t j = 0; j < N; ++j) {
    blocks[j].l = r[j];
    blocks[j].r = l[j];
  }
}

}  // namespace vq::des

#endif  // VQ_STORAGE_DES_H_
