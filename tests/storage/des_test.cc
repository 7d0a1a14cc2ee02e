/*
 * Tests the single-block DES against known answers and against properties that the cipher must
 * have for any key. Encrypt and Decrypt build a fresh key schedule on each call and run one block
 * through ProcessBlock, so most tests see only bytes in and bytes out. The later tests go below
 * that, to the round keys and to the LoadBlock, RunRounds, StoreBlock sequence. Random inputs come
 * from fixed seeds, so a failure repeats on the next run.
 */
#include "storage/des.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "storage/des_known_answers.h"

namespace vq::des {
namespace {

using Block8 = std::array<std::uint8_t, 8>;

// Reads two digits per byte, first pair into byte 0, so the string needs at least 16 hex digits;
// the length is not checked.
Block8 Hex8(const char* hex) {
  Block8 out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

Block8 Encrypt(const Block8& key, const Block8& plain) {
  Block8 out{};
  ProcessBlock(MakeKeySchedule(key.data(), Direction::kEncrypt), plain.data(), out.data());
  return out;
}

// Differs from Encrypt only in the direction of the schedule: the same ProcessBlock serves both.
Block8 Decrypt(const Block8& key, const Block8& cipher) {
  Block8 out{};
  ProcessBlock(MakeKeySchedule(key.data(), Direction::kDecrypt), cipher.data(), out.data());
  return out;
}

Block8 RandomBlock(std::mt19937& rng) {
  Block8 b{};
  for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
  return b;
}

using test_vectors::kKnownAnswers;

TEST(DesTest, KnownAnswersEncryptAndDecrypt) {
  for (const auto& v : kKnownAnswers) {
    SCOPED_TRACE(std::string(v.key) + " / " + v.plain);
    const Block8 key = Hex8(v.key);
    EXPECT_EQ(Encrypt(key, Hex8(v.plain)), Hex8(v.cipher));
    EXPECT_EQ(Decrypt(key, Hex8(v.cipher)), Hex8(v.plain));
  }
}

TEST(DesTest, ParityBitsOfTheKeyAreIgnored) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    const Block8 key = RandomBlock(rng);
    Block8 flipped = key;
    // The lowest bit of each key byte is its parity bit, which leaves 56 bits that may affect the
    // result.
    for (auto& b : flipped) b ^= 0x01;
    const Block8 plain = RandomBlock(rng);
    EXPECT_EQ(Encrypt(key, plain), Encrypt(flipped, plain));
  }
}

// DES(~k, ~p) = ~DES(k, p): a property of the whole structure (expansion,
// key schedule, S-box inputs) that a wrong bit position usually breaks.
TEST(DesTest, ComplementationProperty) {
  std::mt19937 rng(11);
  for (int i = 0; i < 50; ++i) {
    const Block8 key = RandomBlock(rng);
    const Block8 plain = RandomBlock(rng);
    Block8 notKey = key;
    Block8 notPlain = plain;
    // The operator ~ promotes the byte to int, so the cast brings the result back to eight bits.
    for (auto& b : notKey) b = static_cast<std::uint8_t>(~b);
    for (auto& b : notPlain) b = static_cast<std::uint8_t>(~b);
    Block8 expected = Encrypt(key, plain);
    for (auto& b : expected) b = static_cast<std::uint8_t>(~b);
    EXPECT_EQ(Encrypt(notKey, notPlain), expected);
  }
}

// Weak keys are their own inverse, semi-weak pairs each other's; both come
// straight from the key schedule's shifts.
TEST(DesTest, WeakAndSemiWeakKeys) {
  std::mt19937 rng(3);
  const Block8 weak[] = {Hex8("0101010101010101"), Hex8("FEFEFEFEFEFEFEFE"),
                         Hex8("E0E0E0E0F1F1F1F1"), Hex8("1F1F1F1F0E0E0E0E")};
  const std::array<Block8, 2> semiWeak[] = {
      {Hex8("01FE01FE01FE01FE"), Hex8("FE01FE01FE01FE01")},
      {Hex8("1FE01FE00EF10EF1"), Hex8("E01FE01FF10EF10E")},
  };
  for (int i = 0; i < 10; ++i) {
    const Block8 plain = RandomBlock(rng);
    // Encrypting twice under a weak key must restore the block, with no decryption schedule
    // involved.
    for (const auto& k : weak) EXPECT_EQ(Encrypt(k, Encrypt(k, plain)), plain);
    for (const auto& pair : semiWeak) EXPECT_EQ(Encrypt(pair[1], Encrypt(pair[0], plain)), plain);
  }
}

// The round keys of the classic worked example (key 133457799BBCDFF1): the
// first and last of the encryption schedule, which a decryption schedule
// applies in reverse.
TEST(DesTest, RoundKeyBitsOfTheWorkedExample) {
  const Block8 key = Hex8("133457799BBCDFF1");
  const KeySchedule encrypt = MakeKeySchedule(key.data(), Direction::kEncrypt);
  const KeySchedule decrypt = MakeKeySchedule(key.data(), Direction::kDecrypt);
  // A round key is 48 bits, read as eight groups of six with the first group in the highest bits:
  // 000110 110000 001011 101111 is 0x1B02EF.
  constexpr std::uint64_t kFirst = 0x1B02EFFC7072;  // 000110 110000 001011 101111 ...
  constexpr std::uint64_t kLast = 0xCB3D8B0E17F5;   // 110010 110011 110110 001011 ...
  EXPECT_EQ(RoundKeyBits(encrypt, 0), kFirst);
  EXPECT_EQ(RoundKeyBits(encrypt, 15), kLast);
  EXPECT_EQ(RoundKeyBits(decrypt, 0), kLast);
  EXPECT_EQ(RoundKeyBits(decrypt, 15), kFirst);
}

TEST(DesTest, RandomRoundTripsAndInPlace) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const Block8 key = RandomBlock(rng);
    const Block8 plain = RandomBlock(rng);
    const Block8 cipher = Encrypt(key, plain);
    // A DES key can map some block to itself, so this holds for these 200 seeded draws and not for
    // every possible pair.
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(Decrypt(key, cipher), plain);

    Block8 inPlace = plain;
    // Input and output are the same buffer, so ProcessBlock must have read the whole block before
    // it writes.
    ProcessBlock(MakeKeySchedule(key.data(), Direction::kEncrypt), inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, cipher);
  }
}

// The initial permutation of FIPS 46: output bit i (from 1, most significant
// first) is input bit kIp[i - 1].
constexpr int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Sets one input bit per pass, so a failure names the exact bit that went astray.
TEST(DesTest, LoadBlockAppliesTheInitialPermutation) {
  for (int out = 1; out <= 64; ++out) {
    const int in = kIp[out - 1];
    Block8 bytes{};
    // Bits count from 1 at the top of byte 0. For out = 1, in is 58, which is mask 0x40 in byte 7,
    // and the permuted value must be 1 << 63.
    bytes[(in - 1) / 8] = static_cast<std::uint8_t>(0x80 >> ((in - 1) % 8));
    const Block b = LoadBlock(bytes.data());
    // Block keeps each half rotated left by kHalfRotation; rotating right undoes that before the
    // halves are joined, l on top.
    const std::uint64_t permuted =
        (static_cast<std::uint64_t>(std::rotr(b.l, kHalfRotation)) << 32) |
        std::rotr(b.r, kHalfRotation);
    EXPECT_EQ(permuted, std::uint64_t{1} << (64 - out)) << "input bit " << in;

    Block8 back{};
    // With no rounds in between, StoreBlock must exactly undo LoadBlock. It therefore does not
    // exchange the halves, and the exchange DES makes after its last round has to be done by the
    // time RunRounds returns.
    StoreBlock(b, back.data());
    EXPECT_EQ(back, bytes) << "input bit " << in;
  }
}

// Several blocks through one schedule at once give what each gives alone.
TEST(DesTest, RunRoundsOverSeveralBlocksMatchesSingleBlocks) {
  std::mt19937 rng(9);
  const Block8 key = RandomBlock(rng);
  const KeySchedule schedule = MakeKeySchedule(key.data(), Direction::kEncrypt);
  Block8 plain[3];
  Block blocks[3];
  for (int j = 0; j < 3; ++j) {
    // Three different blocks, so that results mixed up between positions would show.
    plain[j] = RandomBlock(rng);
    blocks[j] = LoadBlock(plain[j].data());
  }
  // Works in place on loaded blocks; the permutations stay outside, in LoadBlock before and
  // StoreBlock after.
  RunRounds(schedule, blocks);
  for (int j = 0; j < 3; ++j) {
    Block8 out{};
    StoreBlock(blocks[j], out.data());
    EXPECT_EQ(out, Encrypt(key, plain[j])) << "block " << j;
  }
}

}  // namespace
}  // namespace vq::des
