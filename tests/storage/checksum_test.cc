#include "storage/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/temp_dir.h"
#include "storage/coding.h"
#include "vq_build_settings.h"

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sequence(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::uint32_t Xor(std::uint32_t seed, const Bytes& bytes) {
  return XorChecksum(seed, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

TEST(XorChecksumTest, Vectors) {
  struct {
    std::uint32_t seed;
    Bytes data;
    std::uint32_t expected;
  } const cases[] = {
      {0x12345678, {}, 0x12345678},
      {0, {0x01, 0x02, 0x03}, 0x00030201},
      {0, {0x01, 0x02, 0x03, 0x04, 0x05}, 0x04030204},
      {0, {0x01, 0x02, 0x03, 0x04}, 0x04030201},  // little-endian words
      {0xFFFFFFFF, {0xFF}, 0xFFFFFF00},
      {0xA5A5A5A5, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}, 0xA5A5A5A5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Xor(c.seed, c.data), c.expected) << "length " << c.data.size();
  }
}

// Long, unaligned inputs against the two defining properties: the tail is a
// zero-padded word, and a prefix of whole words can be summed separately.
TEST(XorChecksumTest, AnyLengthAndAlignmentFollowsTheWordRule) {
  const Bytes pool = Sequence(200, 0x3B);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t length = 0; length + offset <= 150; ++length) {
      const std::uint8_t* p = pool.data() + offset;
      const std::uint32_t whole = XorChecksum(0x37146EB6, p, static_cast<std::uint32_t>(length));
      Bytes padded(p, p + length);
      padded.resize((length + 3) / 4 * 4, 0);
      std::uint32_t expected = 0x37146EB6;
      for (std::size_t i = 0; i < padded.size(); i += 4) expected ^= DecodeFixed32(&padded[i]);
      ASSERT_EQ(whole, expected) << "offset " << offset << " length " << length;

      const std::uint32_t split = length / 8 * 4;
      const std::uint32_t head = XorChecksum(0x37146EB6, p, split);
      ASSERT_EQ(XorChecksum(head, p + split, static_cast<std::uint32_t>(length) - split), whole);
    }
  }
}

TEST(BodyChecksumTest, IsXorChecksumWithTheBuildSeed) {
  const Bytes body = Sequence(40);
  EXPECT_EQ(BodyChecksum(nullptr, 0), settings::kChecksumSeed);
  EXPECT_EQ(BodyChecksum(body.data(), 40), Xor(settings::kChecksumSeed, body));
}

TEST(BodyChecksumTest, VectorsOfTheDefaultSeed) {
  if (settings::kChecksumSeed != 0x37146EB6u) GTEST_SKIP() << "built with another ChecksumSeed";
  const Bytes body = Sequence(40);
  EXPECT_EQ(BodyChecksum(nullptr, 0), 0x37146EB6u);
  EXPECT_EQ(BodyChecksum(body.data(), 40), 0x33106AB2u);
}

TEST(BodyChecksumTest, RecordReplacedInPlaceUpdatesTheStoredValue) {
  Bytes body = Sequence(256, 0x90);
  const std::uint32_t stored = BodyChecksum(body.data(), 256);
  const Bytes oldRecord(body.begin() + 64, body.begin() + 96);
  const Bytes newRecord = Sequence(32, 0x17);
  std::copy(newRecord.begin(), newRecord.end(), body.begin() + 64);

  const std::uint32_t updated = Xor(Xor(stored, oldRecord), newRecord);
  EXPECT_EQ(updated, BodyChecksum(body.data(), 256));
  EXPECT_NE(updated, stored);
}

class ReadStoredChecksumTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.Path(name);
    test::WriteBytes(path, bytes);
    return path;
  }
  // A record file start: kind, type, header length after the first four bytes.
  static Bytes Header(std::uint8_t kind, std::uint8_t h, std::size_t size) {
    Bytes bytes = Sequence(size, 0x40);
    if (size > 0) bytes[0] = kind;
    if (size > 1) bytes[1] = 0x2F;
    if (size > 2) bytes[2] = h;
    return bytes;
  }

  test::TempDir dir_;
};

TEST_F(ReadStoredChecksumTest, HeaderCases) {
  struct {
    const char* name;
    Bytes bytes;
    std::uint32_t expected;
  } const cases[] = {
      {"long header", Header(0x10, 44, 48), DecodeFixed32(&Header(0x10, 44, 48)[44])},
      {"long header with a body", Header(0x11, 44, 100), DecodeFixed32(&Header(0x11, 44, 100)[44])},
      {"long header one byte short", Header(0x10, 44, 47), 0},
      {"short header", Header(0x12, 8, 12), DecodeFixed32(&Header(0x12, 8, 12)[4])},
      {"short header of kind 0x13", Header(0x13, 8, 20), DecodeFixed32(&Header(0x13, 8, 20)[4])},
      {"short header one byte short", Header(0x12, 8, 11), 0},
      {"kind 0x14", Header(0x14, 44, 48), 0},
      {"kind 0x0F", Header(0x0F, 8, 12), 0},
      {"other header length", Header(0x10, 20, 100), 0},
      {"header length 0", Header(0x10, 0, 100), 0},
      {"three bytes", Header(0x10, 44, 3), 0},
      {"empty file", Bytes(), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = MakeFile("f" + std::to_string(n++), c.bytes);
    EXPECT_EQ(ReadStoredChecksum(path), c.expected) << c.name;
  }
  EXPECT_EQ(ReadStoredChecksum(dir_.Path("missing.vqi")), 0u);
  EXPECT_FALSE(test::FileExists(dir_.Path("missing.vqi")));
}

TEST_F(ReadStoredChecksumTest, FailuresOfThePlatformGiveZero) {
  const std::string path = MakeFile("a.vqi", Header(0x12, 8, 12));
  ASSERT_NE(ReadStoredChecksum(path), 0u);
  for (PlatformCall kind : {PlatformCall::kOpenMappable, PlatformCall::kFileSize,
                            PlatformCall::kCreateMapping, PlatformCall::kMapView}) {
    FaultInjectionPlatform faults;
    ScopedPlatform scope(&faults);
    faults.FailKind(kind);
    EXPECT_EQ(ReadStoredChecksum(path), 0u) << PlatformCallName(kind);
  }
}

#ifdef VQ_VECTORS_DIR
// Record files made by a second implementation: the stored value is read back
// and equals the checksum of everything after the header.
TEST(ChecksumVectorsTest, StoredValuesMatchTheBodies) {
  if (settings::kChecksumSeed != 0x37146EB6u) GTEST_SKIP() << "built with another ChecksumSeed";
  struct {
    const char* file;
    std::uint32_t stored;
  } const vectors[] = {
      {"t47_full.vqi", 0xED93D117}, {"t47_full.vqr", 0xE12DE367},      {"t35_installed.vqr", 0xB03F6D12},
      {"t25_installed.vqr", 0x986D240C}, {"t44_compressed.vqi", 0xD1D0EFB1}, {"t21_mode1.vqi", 0x05541F41},
  };
  for (const auto& v : vectors) {
    const std::string path = std::string(VQ_VECTORS_DIR) + "/" + v.file;
    const std::string bytes = test::ReadBytes(path);
    ASSERT_GE(bytes.size(), 12u) << v.file;
    EXPECT_EQ(ReadStoredChecksum(path), v.stored) << v.file;
    const std::size_t headerLength = static_cast<std::uint8_t>(bytes[2]) + 4u;
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes.data()) + headerLength;
    EXPECT_EQ(BodyChecksum(body, static_cast<std::uint32_t>(bytes.size() - headerLength)), v.stored)
        << v.file;
  }
}
#endif

}  // namespace
}  // namespace vq
