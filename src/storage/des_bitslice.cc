#include "storage/des_bitslice.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "storage/des_sbox_circuits.h"

// Vector lanes come from the GCC/Clang vector extensions, which compile to
// SSE2, AVX2, AVX-512 or NEON operations as the function's target allows.
// The lane layout below assumes little-endian lanes.
#define VQ_SLICE_VECTORS 0
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && defined(__has_builtin)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && __has_builtin(__builtin_shufflevector)
#undef VQ_SLICE_VECTORS
#define VQ_SLICE_VECTORS 1
#endif
#endif

#if VQ_SLICE_VECTORS && (defined(__x86_64__) || defined(__i386__))
#define VQ_SLICE_X86 1
#else
#define VQ_SLICE_X86 0
#endif

// The 256- and 512-bit kernels spill 32- and 64-byte vectors to the stack.
// GCC does not realign the stack for them on 64-bit Windows (it spills with
// aligned moves all the same), so Windows builds stop at 128 bits.
#if VQ_SLICE_X86 && !defined(_WIN32)
#define VQ_SLICE_WIDE 1
#else
#define VQ_SLICE_WIDE 0
#endif

// SSE2 is part of x86-64 but not of i686: there the 128-bit kernel is chosen
// at run time.
#if VQ_SLICE_X86 && !defined(__SSE2__)
#define VQ_SLICE_128_AT_RUN_TIME 1
#else
#define VQ_SLICE_128_AT_RUN_TIME 0
#endif

// Compiles every function up to VQ_SLICE_TARGET_END for the instruction set
// `isa`, the kernel's helpers included (see des_bitslice_kernel.inc).
#define VQ_SLICE_STRING(x) #x
#if defined(__clang__)
#define VQ_SLICE_TARGET_BEGIN(isa) \
  _Pragma(VQ_SLICE_STRING(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define VQ_SLICE_TARGET_END _Pragma("clang attribute pop")
#else
#define VQ_SLICE_TARGET_BEGIN(isa) \
  _Pragma("GCC push_options") _Pragma(VQ_SLICE_STRING(GCC target(isa)))
#define VQ_SLICE_TARGET_END _Pragma("GCC pop_options")
#endif

// Every helper is inlined into its kernel's Run: the target options apply
// to it only there, and the batch's words stay in one frame.
#if defined(__GNUC__)
#define VQ_SLICE_INLINE inline __attribute__((always_inline))
#else
#define VQ_SLICE_INLINE inline
#endif

namespace vq::des {
namespace {

// ---------------------------------------------------------------------------
// Where each bit goes. Bits are numbered from 1 at the most significant end
// of a block, as in FIPS 46.

constexpr std::uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// A block is loaded as a little-endian 64-bit word and transposed: bit n
// lands in the word of its bit position.
constexpr int SliceOfBit(int n) { return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8; }

// The round state of a block set: words 0-31 hold L, 32-63 hold R, in the
// order of the initial permutation's output.
struct StateMaps {
  int load[64];         // state word k <- slice load[k]
  int store[64];        // slice q <- state word store[q] (after 16 rounds)
  int exchange[2][64];  // next stage's word k of set s <- set * 64 + word
  int sboxOut[32];      // S-box output bit m lands in L word sboxOut[m]
};

constexpr StateMaps BuildStateMaps() {
  StateMaps m{};
  int ipPosition[65] = {};  // bit n of the input is bit ipPosition[n] of IP's output
  for (int k = 1; k <= 64; ++k) ipPosition[kIp[k - 1]] = k;
  for (int k = 0; k < 64; ++k) m.load[k] = SliceOfBit(kIp[k]);
  // After 16 rounds words 0-31 are L16 and 32-63 are R16; the block before
  // the final permutation is R16 L16, whose bit j is word (j + 31) % 64; bit n
  // of the output is bit ipPosition[n] of that.
  auto outputWord = [&ipPosition](int n) { return (ipPosition[n] + 31) % 64; };
  for (int n = 1; n <= 64; ++n) m.store[SliceOfBit(n)] = outputWord(n);
  // Between stages bytes 4-7 of the first block trade places with bytes 0-3
  // of the second: output bits 33-64 of set 0 with bits 1-32 of set 1.
  for (int k = 0; k < 64; ++k) {
    const int n = kIp[k];
    m.exchange[0][k] = n <= 32 ? outputWord(n) : 64 + outputWord(n - 32);
    m.exchange[1][k] = n <= 32 ? outputWord(n + 32) : 64 + outputWord(n);
  }
  for (int i = 0; i < 32; ++i) m.sboxOut[internal::kP[i] - 1] = i;
  return m;
}

constexpr StateMaps kMaps = BuildStateMaps();

// The circuits must compute the standard's S-boxes: evaluated on the truth
// tables of their six inputs, they give the truth tables of the outputs.
constexpr bool CircuitsMatchSBoxes() {
  std::uint64_t in[6] = {};
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 64; ++i) {
      if ((i >> (5 - k)) & 1) in[k] |= std::uint64_t{1} << i;
    }
  }
  for (int box = 0; box < 8; ++box) {
    std::uint64_t out[4] = {};
    circuits::SBox(box, in[0], in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3]);
    for (int i = 0; i < 64; ++i) {
      const int row = ((i >> 4) & 2) | (i & 1);
      const int col = (i >> 1) & 0xF;
      const int value = internal::kSBoxes[box][row][col];
      for (int bit = 0; bit < 4; ++bit) {
        if (((out[bit] >> i) & 1) != static_cast<std::uint64_t>((value >> (3 - bit)) & 1)) {
          return false;
        }
      }
    }
  }
  return true;
}
static_assert(CircuitsMatchSBoxes());

constexpr std::uint64_t kTransposeMasks[6] = {0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull,
                                              0x00FF00FF00FF00FFull, 0x0F0F0F0F0F0F0F0Full,
                                              0x3333333333333333ull, 0x5555555555555555ull};

// ---------------------------------------------------------------------------
// Kernels, one per width, each compiled for the instructions it may use.

using Kernel = void (*)(const UnitStages&, std::uint8_t*, std::size_t);

#define VQ_SLICE_KERNEL

namespace words64 {
using Word = std::uint64_t;
#define VQ_SLICE_LANES 1
#include "storage/des_bitslice_kernel.inc"
#undef VQ_SLICE_LANES
}  // namespace words64

#if VQ_SLICE_VECTORS
#if VQ_SLICE_128_AT_RUN_TIME
// i686 guarantees a stack aligned to 4 bytes only.
#undef VQ_SLICE_KERNEL
#define VQ_SLICE_KERNEL __attribute__((force_align_arg_pointer))
VQ_SLICE_TARGET_BEGIN("sse2")
#endif
namespace words128 {
typedef std::uint64_t Word __attribute__((vector_size(16)));
#define VQ_SLICE_LANES 2
#include "storage/des_bitslice_kernel.inc"
#undef VQ_SLICE_LANES
}  // namespace words128
#if VQ_SLICE_128_AT_RUN_TIME
VQ_SLICE_TARGET_END
#undef VQ_SLICE_KERNEL
#define VQ_SLICE_KERNEL
#endif
#endif  // VQ_SLICE_VECTORS

#if VQ_SLICE_WIDE
VQ_SLICE_TARGET_BEGIN("avx2")
namespace words256 {
typedef std::uint64_t Word __attribute__((vector_size(32)));
#define VQ_SLICE_LANES 4
#include "storage/des_bitslice_kernel.inc"
#undef VQ_SLICE_LANES
}  // namespace words256
VQ_SLICE_TARGET_END

VQ_SLICE_TARGET_BEGIN("avx512f")
namespace words512 {
typedef std::uint64_t Word __attribute__((vector_size(64)));
#define VQ_SLICE_LANES 8
#include "storage/des_bitslice_kernel.inc"
#undef VQ_SLICE_LANES
}  // namespace words512
VQ_SLICE_TARGET_END
#endif  // VQ_SLICE_WIDE

#undef VQ_SLICE_KERNEL

struct KernelTable {
  Kernel kernels[4];  // by SliceWidth; null where not supported
};

KernelTable DetectKernels() {
  KernelTable t{};
  t.kernels[static_cast<int>(SliceWidth::k64)] = words64::Run;
#if VQ_SLICE_X86
  __builtin_cpu_init();
#endif
#if VQ_SLICE_VECTORS
#if VQ_SLICE_128_AT_RUN_TIME
  if (__builtin_cpu_supports("sse2")) t.kernels[static_cast<int>(SliceWidth::k128)] = words128::Run;
#else
  t.kernels[static_cast<int>(SliceWidth::k128)] = words128::Run;
#endif
#endif
#if VQ_SLICE_WIDE
  if (__builtin_cpu_supports("avx2")) t.kernels[static_cast<int>(SliceWidth::k256)] = words256::Run;
  if (__builtin_cpu_supports("avx512f"))
    t.kernels[static_cast<int>(SliceWidth::k512)] = words512::Run;
#endif
  return t;
}

const KernelTable& Kernels() {
  static const KernelTable table = DetectKernels();
  return table;
}

Kernel KernelOf(SliceWidth width) { return Kernels().kernels[static_cast<int>(width)]; }

}  // namespace

BitsliceKeys MakeBitsliceKeys(const KeySchedule& schedule) {
  BitsliceKeys keys{};
  for (int round = 0; round < 16; ++round) {
    const std::uint64_t bits = RoundKeyBits(schedule, round);
    for (int j = 0; j < 48; ++j) keys.bits[round][j] = 0 - ((bits >> (47 - j)) & 1);
  }
  return keys;
}

bool SliceWidthSupported(SliceWidth width) { return KernelOf(width) != nullptr; }

std::size_t UnitsPerBatch(SliceWidth width) { return std::size_t{64} << static_cast<int>(width); }

std::size_t TransformUnits(SliceWidth width, const UnitStages& stages, std::uint8_t* data,
                           std::size_t units) {
  const Kernel kernel = KernelOf(width);
  if (kernel == nullptr) return 0;
  const std::size_t batches = units / UnitsPerBatch(width);
  if (batches > 0) kernel(stages, data, batches);
  return batches * UnitsPerBatch(width);
}

std::size_t TransformUnits(const UnitStages& stages, std::uint8_t* data, std::size_t units) {
  std::size_t done = 0;
  for (SliceWidth width : {SliceWidth::k512, SliceWidth::k256, SliceWidth::k128, SliceWidth::k64}) {
    done += TransformUnits(width, stages, data + 16 * done, units - done);
  }
  return done;
}

}  // namespace vq::des
