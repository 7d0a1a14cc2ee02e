#include "storage/bit_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vq {
namespace {

TEST(BitStream, WriterPacksMostSignificantBitFirst) {
  std::vector<std::uint8_t> out(4, 0xEE);
  BitWriter writer(out.data());
  writer.Write(1, 1);
  writer.Write(0x61, 8);  // 1 0110 0001
  writer.Write(0x5, 3);   // 101
  EXPECT_EQ(writer.ByteOffset(), 1u);
  EXPECT_EQ(writer.BitOffset(), 4u);
  EXPECT_EQ(writer.Size(), 2u);
  writer.Flush();
  // The partial byte gets zero low bits; bytes no field reached stay as they were.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xB0, 0xD0, 0xEE, 0xEE}));
}

// Fields of every width from 1 to 32 bits, written and read back from streams
// of every length around the point where the reader stops loading eight bytes
// at a time; reading past the end is refused without moving on.
TEST(BitStream, ReadsBackWhatWasWrittenAndStopsAtTheEnd) {
  std::mt19937 rng(7);
  for (unsigned fields = 0; fields < 40; ++fields) {
    std::vector<unsigned> widths;
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> buffer(fields * 4 + 8, 0);
    BitWriter writer(buffer.data());
    for (unsigned f = 0; f < fields; ++f) {
      const unsigned width = 1 + rng() % 32;
      const std::uint32_t value = static_cast<std::uint32_t>(rng()) >> (32 - width);
      writer.Write(value, width);
      widths.push_back(width);
      values.push_back(value);
    }
    writer.Flush();
    const std::vector<std::uint8_t> stream(buffer.begin(), buffer.begin() + writer.Size());

    BitReader reader(stream.data(), static_cast<std::uint32_t>(stream.size()));
    for (unsigned f = 0; f < fields; ++f) {
      std::uint32_t value = 0;
      ASSERT_TRUE(reader.Read(widths[f], &value)) << "field " << f;
      ASSERT_EQ(value, values[f]) << "field " << f;
    }
    // Only the zero padding of the last byte is left.
    const unsigned padding = writer.Size() * 8 - (writer.ByteOffset() * 8 + writer.BitOffset());
    reader.Refill();
    EXPECT_EQ(reader.Available(), padding);
    std::uint32_t value = 0;
    EXPECT_FALSE(reader.Read(padding + 1, &value));
    EXPECT_EQ(reader.Available(), padding);
    if (padding != 0) {
      ASSERT_TRUE(reader.Read(padding, &value));
      EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(reader.Window(), 0u);
  }
}

TEST(BitStream, EmptyStream) {
  BitReader reader(nullptr, 0);
  reader.Refill();
  EXPECT_EQ(reader.Available(), 0u);
  std::uint32_t value = 0;
  EXPECT_FALSE(reader.Read(1, &value));
}

}  // namespace
}  // namespace vq
