#include "storage/des_bitslice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/des.h"
#include "storage/des_known_answers.h"

namespace vq::des {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block8 = std::array<std::uint8_t, 8>;

constexpr SliceWidth kWidths[] = {SliceWidth::k64, SliceWidth::k128, SliceWidth::k256,
                                  SliceWidth::k512};

std::string WidthName(SliceWidth width) { return std::to_string(UnitsPerBatch(width)) + " lanes"; }

Block8 Hex8(const char* hex) {
  Block8 out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

Bytes Random(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The stages of a test: key schedules for the table-driven oracle and the
// same keys for the bitsliced kernels.
struct Stages {
  KeySchedule schedules[3];
  BitsliceKeys keys[3];
  int count;

  UnitStages View() const { return {{&keys[0], &keys[1], &keys[2]}, count}; }
};

Stages RandomStages(std::mt19937& rng, int count) {
  Stages s{};
  s.count = count;
  for (int i = 0; i < count; ++i) {
    const Bytes key = Random(rng, 8);
    const Direction direction = rng() % 2 == 0 ? Direction::kEncrypt : Direction::kDecrypt;
    s.schedules[i] = MakeKeySchedule(key.data(), direction);
    s.keys[i] = MakeBitsliceKeys(s.schedules[i]);
  }
  return s;
}

// The oracle: each unit's two blocks through the table-driven DES one stage
// at a time, bytes 4-7 of the first exchanged with bytes 0-3 of the second
// between stages.
void ScalarUnits(const Stages& stages, std::uint8_t* data, std::size_t units) {
  for (std::size_t u = 0; u < units; ++u, data += 16) {
    for (int i = 0; i < stages.count; ++i) {
      ProcessBlock(stages.schedules[i], data, data);
      ProcessBlock(stages.schedules[i], data + 8, data + 8);
      if (i + 1 < stages.count) std::swap_ranges(data + 4, data + 8, data + 8);
    }
  }
}

TEST(DesBitsliceTest, KnownAnswersThroughEveryWidth) {
  std::mt19937 rng(1);
  for (SliceWidth width : kWidths) {
    if (!SliceWidthSupported(width)) continue;
    SCOPED_TRACE(WidthName(width));
    const std::size_t blocks = 2 * UnitsPerBatch(width);
    for (const auto& v : test_vectors::kKnownAnswers) {
      SCOPED_TRACE(std::string(v.key) + " / " + v.plain);
      const Block8 key = Hex8(v.key);
      const Block8 plain = Hex8(v.plain);
      const Block8 cipher = Hex8(v.cipher);
      // The vector in a few places, random blocks elsewhere: every lane must
      // come back to its own place.
      Bytes data = Random(rng, 8 * blocks);
      const std::size_t places[] = {0, 1, blocks / 2 - 1, blocks / 2, blocks - 1, rng() % blocks};
      for (std::size_t p : places) std::copy(plain.begin(), plain.end(), data.begin() + 8 * p);
      Bytes expected = data;
      const KeySchedule encrypt = MakeKeySchedule(key.data(), Direction::kEncrypt);
      for (std::size_t b = 0; b < blocks; ++b)
        ProcessBlock(encrypt, &expected[8 * b], &expected[8 * b]);

      const BitsliceKeys encryptKeys = MakeBitsliceKeys(encrypt);
      const UnitStages stages = {{&encryptKeys}, 1};
      ASSERT_EQ(TransformUnits(width, stages, data.data(), blocks / 2), blocks / 2);
      for (std::size_t p : places) {
        EXPECT_TRUE(std::equal(cipher.begin(), cipher.end(), data.begin() + 8 * p))
            << "block " << p;
      }
      EXPECT_EQ(data, expected);

      const BitsliceKeys decryptKeys =
          MakeBitsliceKeys(MakeKeySchedule(key.data(), Direction::kDecrypt));
      const UnitStages back = {{&decryptKeys}, 1};
      TransformUnits(width, back, data.data(), blocks / 2);
      for (std::size_t p : places) {
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin() + 8 * p)) << "block " << p;
      }
    }
  }
}

// Random keys, one to three stages, unit counts around whole batches, and a
// start that is not aligned: each width does the whole batches exactly as
// the table-driven DES does and leaves the rest alone.
TEST(DesBitsliceTest, EveryWidthMatchesTheTableDrivenForm) {
  std::mt19937 rng(2);
  for (SliceWidth width : kWidths) {
    if (!SliceWidthSupported(width)) continue;
    SCOPED_TRACE(WidthName(width));
    const std::size_t batch = UnitsPerBatch(width);
    for (std::size_t units : {std::size_t{0}, std::size_t{1}, batch - 1, batch, batch + 1,
                              2 * batch + 17, 3 * batch - 1}) {
      for (int count = 1; count <= 3; ++count) {
        SCOPED_TRACE(::testing::Message() << units << " units, " << count << " stages");
        const Stages stages = RandomStages(rng, count);
        const std::size_t offset = rng() % 8;
        Bytes buffer = Random(rng, 16 * units + offset);
        std::uint8_t* data = buffer.data() + offset;
        const Bytes original = buffer;

        const std::size_t done = TransformUnits(width, stages.View(), data, units);
        ASSERT_EQ(done, units / batch * batch);
        Bytes expected = original;
        ScalarUnits(stages, expected.data() + offset, done);
        ASSERT_EQ(buffer, expected);
      }
    }
  }
}

// The tests above skip a width this processor lacks; on x86 that must never
// be the 128-bit one, which every x86-64 processor (and so every machine
// running the tests, Wine included) runs: the 32-bit build chooses it at run
// time, and a detection that failed would leave the product's kernel
// untested and unused.
TEST(DesBitsliceTest, X86BuildsRunTheSse2Kernel) {
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_TRUE(SliceWidthSupported(SliceWidth::k128));
#else
  GTEST_SKIP() << "not an x86 build";
#endif
}

// The dispatcher takes the widest kernels first and stops before a tail
// shorter than the narrowest batch, whatever mix of widths the processor runs.
TEST(DesBitsliceTest, WidestFirstLeavesOnlyAShortTail) {
  std::mt19937 rng(3);
  const std::size_t narrowest = UnitsPerBatch(SliceWidth::k64);
  std::size_t widest = narrowest;
  for (SliceWidth width : kWidths) {
    if (SliceWidthSupported(width)) widest = UnitsPerBatch(width);
  }
  std::vector<std::size_t> counts = {0,      narrowest - 1,          narrowest,     widest - 1,
                                     widest, widest + narrowest + 5, 2 * widest - 1};
  for (int i = 0; i < 6; ++i) counts.push_back(rng() % (3 * widest));
  for (std::size_t units : counts) {
    SCOPED_TRACE(::testing::Message() << units << " units");
    const Stages stages = RandomStages(rng, 3);
    Bytes data = Random(rng, 16 * units);
    Bytes expected = data;

    const std::size_t done = TransformUnits(stages.View(), data.data(), units);
    ASSERT_EQ(done, units - units % narrowest);
    ScalarUnits(stages, expected.data(), done);
    ASSERT_EQ(data, expected);
  }
}

}  // namespace
}  // namespace vq::des
