#include "recordstore/mode_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <vector>

#include "support/test_env.h"

namespace vq {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return v;
}

struct Case {
  CipherMode cipher;
  std::uint32_t recordSize;
};

// Every mode reads back what it wrote; the record ciphers change the data,
// and a run enciphered whole equals its records enciphered one at a time,
// which is what patching a single record in place relies on.
TEST(ModeCipherTest, RoundTripsAndRecordCiphersWorkRecordByRecord) {
  TestEnv env;
  const Case cases[] = {
      {CipherMode::kNone, 28},          {CipherMode::kRecordKey, 28},
      {CipherMode::kRecordKey, 32},     {CipherMode::kRecordKey, 50},
      {CipherMode::kRecordDes, 16},     {CipherMode::kRecordDes, 32},
      {CipherMode::kScrambleWords, 28}, {CipherMode::kEncodeBody, 32},
      {static_cast<CipherMode>(7), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "cipher " << int(c.cipher) << ", records of " << c.recordSize);
    const std::uint32_t length = c.recordSize * 5;
    const std::vector<std::uint8_t> plain = Pattern(length);
    std::vector<std::uint8_t> data = plain;
    ApplyCipher(env.cipher(), Direction::kEncipher, c.cipher, data.data(), length, c.recordSize);
    const bool enciphers = c.cipher != CipherMode::kNone && static_cast<int>(c.cipher) <= 4;
    EXPECT_EQ(data != plain, enciphers);
    if (IsRecordCipher(c.cipher)) {
      for (std::uint32_t r = 0; r < 5; ++r) {
        std::vector<std::uint8_t> one(plain.begin() + r * c.recordSize,
                                      plain.begin() + (r + 1) * c.recordSize);
        ApplyCipher(env.cipher(), Direction::kEncipher, c.cipher, one.data(), c.recordSize,
                    c.recordSize);
        EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + r * c.recordSize));
      }
    }
    ApplyCipher(env.cipher(), Direction::kDecipher, c.cipher, data.data(), length, c.recordSize);
    EXPECT_EQ(data, plain);
  }
}

}  // namespace
}  // namespace vq
