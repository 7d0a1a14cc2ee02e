/*
 * Expands an 8-byte key into 16 round keys and runs single blocks through them. The S-box and P
 * steps are folded at compile time into kSpTables, which the round function in des.h reads.
 * Tables, subkeys and block halves share one rotated layout, so changing it in one place means
 * changing it in all. Direction is fixed when the schedule is made; ProcessBlock runs the same
 * loop either way.
 */
#include "storage/des.h"

#include <array>

namespace vq::des {
namespace {

using internal::kP;
using internal::kSBoxes;

// Tables of FIPS 46, bits numbered from 1 at the most significant end.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so both halves end the last round back where they started.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// A mistyped S-box entry would otherwise only show as a wrong ciphertext.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kSBoxes) {
    for (const auto& row : box) {
      unsigned seen = 0;
      for (std::uint8_t v : row) seen |= 1u << v;
      // Sixteen entries can set all 16 bits only if each value 0-15 occurs once.
      if (seen != 0xFFFFu) return false;
    }
  }
  return true;
}
static_assert(SBoxRowsArePermutations());

constexpr SpTables BuildSpTables() {
  SpTables t{};
  for (int box = 0; box < 8; ++box) {
    for (int in = 0; in < 256; ++in) {
      const int row = ((in >> 4) & 2) | (in & 1);  // bits 6 and 7 do not count
      const int col = (in >> 1) & 0xF;
      // Box 0 fills the top nibble, box 7 the lowest. For box 0, in = 0x1B gives row 1, column 13,
      // value 5, so s = 0x50000000.
      const std::uint32_t s = static_cast<std::uint32_t>(kSBoxes[box][row][col]) << (28 - 4 * box);
      std::uint32_t p = 0;
      for (int j = 0; j < 32; ++j) {
        if (s & (1u << (32 - kP[j]))) p |= 1u << (31 - j);
      }
      t.box[box][in] = std::rotl(p, kHalfRotation);
    }
  }
  return t;
}

}  // namespace

constexpr SpTables kSpTables = BuildSpTables();

KeySchedule MakeKeySchedule(const std::uint8_t key[8], Direction direction) {
  auto keyBit = [key](int n) { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; };
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | keyBit(kPc1[i]);
    d = (d << 1) | keyBit(kPc1[28 + i]);
  }

  KeySchedule schedule{};
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // A 28-bit rotation: bit 27 re-enters at bit 0, and the mask drops its copy in bit 28.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;
    std::uint32_t group[8] = {};
    for (int j = 0; j < 48; ++j) {
      // Bit 1 of the 56 is bit 55 of cd, so entry 14 reads bit 42.
      const std::uint32_t bit = (cd >> (56 - kPc2[j])) & 1;
      group[j / 6] = (group[j / 6] << 1) | bit;
    }
    // Same byte positions as the expansion's groups in a rotated half.
    const std::uint32_t even = group[0] | (group[2] << 24) | (group[4] << 16) | (group[6] << 8);
    const std::uint32_t odd = group[1] | (group[3] << 24) | (group[5] << 16) | (group[7] << 8);
    // Decryption is the same rounds with the keys reversed: round 0 goes to slot 15.
    const int slot = direction == Direction::kEncrypt ? round : 15 - round;
    schedule.subkeys[2 * slot] = even;
    schedule.subkeys[2 * slot + 1] = odd;
  }
  return schedule;
}

void ProcessBlock(const KeySchedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]) {
  Block block[1] = {LoadBlock(in)};
  RunRounds(schedule, block);
  // RunRounds has already exchanged the halves, so no swap is needed here.
  StoreBlock(block[0], out);
}

}  // namespace vq::des
