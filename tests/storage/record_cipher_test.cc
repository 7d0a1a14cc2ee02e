/*
 * Checks RecordCipher and its helper functions against fixed vectors, against a reference built
 * from single DES blocks, and by round trips. A phrase gives a 16-byte record key; its schedules
 * drive a transform of 16-byte units, on which single records, runs of records and whole bodies
 * are built. The cipher carries state: the loaded schedules and the currently selected set.
 * DoubleBlockTransform uses whichever set is current, so SelectSchedules must come first, while
 * the record and body calls choose their own set. Several tests select the opposite set beforehand
 * to prove that.
 */
#include "storage/record_cipher.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "storage/des.h"
#include "vq_build_settings.h"

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads base-16 numbers separated by whitespace, so "20 00" gives the bytes 0x20 and 0. Text that
// does not start with a hex number makes std::stoul throw.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

Bytes Sequence(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// Takes the generator by reference, so successive calls continue one stream. The tests use fixed
// seeds, which makes a failure repeatable.
Bytes Random(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Copies the bytes, so a saved key or ciphertext can still be compared after the cipher has been
// used again or replaced.
Bytes Span(const std::uint8_t* p, std::size_t n) { return Bytes(p, p + n); }

// Works on its own copy and leaves the caller's bytes as they were.
Bytes Scrambled(Bytes data) {
  ScrambleWords(data.data(), static_cast<std::uint32_t>(data.size()));
  return data;
}

// The derivation and phrase tests also spell these characters out by hand, so a change here has to
// be made there too.
constexpr char kPhrase[] = "Lmq";

// Every test starts from the key of the built-in phrase. The fixture's
// calls go to its cipher, which SetCipherPassPhrase replaces.
class RecordCipherTest : public ::testing::Test {
 protected:
  // Builds a whole new cipher, so schedules put in place by LoadKeySchedules are lost and pointers
  // obtained from the old object must not be used.
  void SetCipherPassPhrase(const char* phrase) { cipher_ = std::make_unique<RecordCipher>(phrase); }
  const std::uint8_t* RecordKey() const { return cipher_->RecordKey(); }
  // Clears phrase and leaves the schedules of the default key loaded, not those of the derived
  // key.
  void DeriveRecordKey(std::uint8_t phrase[16], std::uint8_t key[16]) {
    cipher_->DeriveRecordKey(phrase, key);
  }
  void LoadKeySchedules(const std::uint8_t key[16]) { cipher_->LoadKeySchedules(key); }
  void SelectSchedules(int set) { cipher_->SelectSchedules(set); }
  void DoubleBlockTransform(const std::uint8_t in[16], std::uint8_t out[16]) {
    cipher_->DoubleBlockTransform(in, out);
  }
  // The result is a 4-byte little-endian length followed by the ciphertext, padded to whole units.
  // It is null when the record is too long.
  const std::uint8_t* EncryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                    std::uint32_t n) {
    return cipher_->EncryptRecord(key, data, n);
  }
  // Expects ciphertext without the length word. For an n that is not a multiple of 16 it still
  // reads and returns the whole last unit, so data must reach that far.
  const std::uint8_t* DecryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                    std::uint32_t n) {
    return cipher_->DecryptRecord(key, data, n);
  }
  void EncodeBody(std::uint8_t* data, std::uint32_t n) { cipher_->EncodeBody(data, n); }
  void DecodeBody(std::uint8_t* data, std::uint32_t n) { cipher_->DecodeBody(data, n); }
  // Works in place on count records of size bytes laid end to end, with no length words between
  // them.
  void EncryptRecords(std::uint8_t* data, std::uint32_t size, std::uint32_t count) {
    cipher_->EncryptRecords(data, size, count);
  }
  void DecryptRecords(std::uint8_t* data, std::uint32_t size, std::uint32_t count) {
    cipher_->DecryptRecords(data, size, count);
  }
  // The whole units of data through the current keys' set, one at a time.
  Bytes UnitByUnit(int set, Bytes data) {
    // The set stays selected after the return, which matters to a caller that uses
    // DoubleBlockTransform next.
    SelectSchedules(set);
    // A rest shorter than a unit passes through unchanged: 40 bytes are transformed at offsets 0
    // and 16, and the last 8 stay.
    for (std::size_t off = 0; off + 16 <= data.size(); off += 16) {
      DoubleBlockTransform(data.data() + off, data.data() + off);
    }
    return data;
  }

  // GoogleTest creates a new fixture object for each test, so keys and selected sets do not carry
  // over from one test to another.
  std::unique_ptr<RecordCipher> cipher_ = std::make_unique<RecordCipher>(kPhrase);
};

// ---------------------------------------------------------------------------
// Cross-check values computed by an independent implementation with the
// default build settings.

const Bytes kVectorDefaultKey =
    Hex("89 52 DB 5B 95 9E 8D 8E CE C8 E1 94 68 25 91 8C 0A 81 7D 8A DF 2C 01 4B");

// Compares all 24 bytes of the default key. The vectors were computed with that key, and both the
// derivation and the tail of a body depend on it.
bool BuiltWithVectorKey() {
  return std::equal(kVectorDefaultKey.begin(), kVectorDefaultKey.end(), settings::kDefaultKeyBytes);
}

// Skipping in SetUp keeps the test body from running, so a build with another default key skips
// these tests instead of failing them.
class RecordCipherVectorTest : public RecordCipherTest {
 protected:
  void SetUp() override {
    if (!BuiltWithVectorKey()) GTEST_SKIP() << "built with another DefaultKeyBytes";
    RecordCipherTest::SetUp();
  }
};

TEST_F(RecordCipherVectorTest, RecordKeyOfThePhrase) {
  EXPECT_EQ(Span(RecordKey(), 16), Hex("85 97 4F 92 40 64 1D 6A DE 63 90 27 EF 95 F5 78"));
}

TEST_F(RecordCipherVectorTest, DoubleBlockTransformBothSets) {
  struct Case {
    int set;
    const char* expected;
  };
  // Both rows start from the same input 00..0F. The second is the decryption set applied to that
  // input, not the inverse of the first row.
  const Case cases[] = {
      {kEncryptionSet, "31 F6 D3 2A 93 6D 06 5F DC 5F C2 7A 73 B8 17 3E"},
      {kDecryptionSet, "01 DC 39 C7 94 92 67 67 7F 69 1A 35 63 6D CC A2"},
  };
  for (const auto& c : cases) {
    SelectSchedules(c.set);
    const Bytes in = Sequence(16);
    Bytes out(16);
    DoubleBlockTransform(in.data(), out.data());
    EXPECT_EQ(out, Hex(c.expected)) << "set " << c.set;
  }
}

TEST_F(RecordCipherVectorTest, XorRecordKeyOfZeros) {
  // Zero data shows the key itself: 16 key bytes, then the first four again.
  Bytes data(20, 0);
  XorRecordKey(RecordKey(), data.data(), 20);
  EXPECT_EQ(data, Hex("85 97 4F 92 40 64 1D 6A DE 63 90 27 EF 95 F5 78 85 97 4F 92"));
}

TEST_F(RecordCipherVectorTest, EncryptRecordAndBack) {
  struct Case {
    std::uint32_t n;
    const char* expected;
  };
  // Both results begin with the same 16 ciphertext bytes, which are also the encryption vector of
  // 00..0F above: units are enciphered independently, without chaining. The 24-byte record is
  // padded to 32, so its result is 4 + 32 = 36 bytes long, while the length word keeps 0x18, the
  // unpadded length.
  const Case cases[] = {
      {32,
       "20 00 00 00 31 F6 D3 2A 93 6D 06 5F DC 5F C2 7A 73 B8 17 3E 78 8D 8B 3A 85 E8 43 1B AC E4 "
       "B6 8A 99 33 5A 89"},
      {24,
       "18 00 00 00 31 F6 D3 2A 93 6D 06 5F DC 5F C2 7A 73 B8 17 3E 0E 54 1C 04 79 9E CB CD E6 D4 "
       "49 D5 62 C4 2A 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const Bytes record = Sequence(c.n);
    const Bytes expected = Hex(c.expected);
    const Bytes result = Span(EncryptRecord(RecordKey(), record.data(), c.n), expected.size());
    EXPECT_EQ(result, expected);

    // The padded ciphertext decrypts to the record followed by the zero padding.
    Bytes plain = record;
    // Leaves out the length word: 36 - 4 = 32 bytes, so the 24-byte record is compared together
    // with 8 zeros.
    plain.resize(expected.size() - 4, 0);
    EXPECT_EQ(Span(DecryptRecord(RecordKey(), result.data() + 4, c.n), plain.size()), plain);
  }
}

TEST_F(RecordCipherVectorTest, EncodeBodyAndBack) {
  const Bytes expected = Hex(
      "69 ED E0 92 24 AE C2 56 9B A7 84 9E A7 4F 5C 38 B3 C5 5F 7A 11 85 94 B9 F8 7A E3 52 71 28 "
      "04 D3 C1 DA B3 53 07 8C 4E 9D");
  // 40 bytes are two units and a tail of 8. The tail is only scrambled and xored with the default
  // key: the scrambled byte 32 is 0x48, the first key byte is 0x89, and 0x48 ^ 0x89 = 0xC1 is byte
  // 32 of the expected body.
  Bytes body = Sequence(40);
  EncodeBody(body.data(), 40);
  EXPECT_EQ(body, expected);
  DecodeBody(body.data(), 40);
  EXPECT_EQ(body, Sequence(40));
}

// ---------------------------------------------------------------------------
// Word scrambling depends on the length only.

TEST(ScrambleWordsTest, KnownResults) {
  struct Case {
    const char* name;
    Bytes input;
    const char* expected;
  };
  // Zero input still gives nonzero output because the length is mixed in: 32 zero bytes begin with
  // 0x20. In the 6-byte case only the first word changes, as the last two bytes do not form a
  // word.
  const Case cases[] = {
      {"32 zero bytes", Bytes(32, 0),
       "20 00 00 00 00 00 00 40 00 00 00 01 00 00 08 00 00 80 00 00 00 10 00 00 00 04 00 00 00 02 "
       "00 00"},
      {"00..1F", Sequence(32),
       "21 02 03 00 0A 0C 0E 48 24 28 2C 21 68 70 70 60 11 A1 31 01 A2 D2 E2 82 46 82 C6 06 8E 0C "
       "8F 0F"},
      {"6 zero bytes", Bytes(6, 0), "00 03 00 00 00 00"},
      {"00..27", Sequence(40),
       "8A C0 00 40 02 83 03 87 09 0A 0E 08 1A 16 1E 18 6C 48 4C 40 A9 B0 B8 E0 91 A1 B1 95 A3 C3 "
       "63 81 48 88 68 08 92 12 C3 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.input.size());
    Bytes data = c.input;
    ScrambleWords(data.data(), n);
    EXPECT_EQ(data, Hex(c.expected));
    // Needs the same length as the scrambling, since the length decides how the words were
    // changed.
    UnscrambleWords(data.data(), n);
    EXPECT_EQ(data, c.input);
  }
}

TEST(ScrambleWordsTest, ShortInputsAndTailsAreUntouched) {
  for (std::uint32_t n = 0; n < 4; ++n) {
    Bytes data = Sequence(n);
    ScrambleWords(data.data(), n);
    EXPECT_EQ(data, Sequence(n)) << n;
  }
  for (std::uint32_t n = 5; n < 12; ++n) {
    Bytes data = Sequence(n);
    ScrambleWords(data.data(), n);
    // The bytes after the last whole word: 7 bytes leave a tail of 3, which must still be 4, 5, 6.
    // At 8 the tail is empty and the comparison holds trivially.
    const std::uint32_t tail = n % 4;
    EXPECT_TRUE(std::equal(data.end() - tail, data.end(), Sequence(n).end() - tail)) << n;
  }
}

TEST(ScrambleWordsTest, RoundTripsWithTheSameLength) {
  std::mt19937 rng(21);
  // 4 * 32 and more words exercise rotations by zero.
  for (std::uint32_t n : {4u, 7u, 64u, 127u, 128u, 129u, 131u, 1000u, 4099u, 65536u + 3}) {
    const Bytes original = Random(rng, n);
    Bytes data = original;
    ScrambleWords(data.data(), n);
    // A scrambler that did nothing would also pass the round trip, so a change is required first.
    EXPECT_NE(data, original) << n;
    UnscrambleWords(data.data(), n);
    EXPECT_EQ(data, original) << n;
  }
}

// ---------------------------------------------------------------------------
// Key derivation and schedules.

// The transform under the given 16-byte key, as an explicit composition of
// single DES blocks and byte exchanges.
Bytes ReferenceTransform(const std::uint8_t key[16], bool decrypt, const Bytes& in) {
  using des::Direction;
  // Encryption runs encrypt, decrypt, encrypt with the first, second and first key half.
  // Decryption flips each direction and can keep the key order, because first, second, first reads
  // the same backwards.
  const Direction outer = decrypt ? Direction::kDecrypt : Direction::kEncrypt;
  const Direction inner = decrypt ? Direction::kEncrypt : Direction::kDecrypt;
  const des::KeySchedule stages[3] = {des::MakeKeySchedule(key, outer),
                                      des::MakeKeySchedule(key + 8, inner),
                                      des::MakeKeySchedule(key, outer)};
  // Uses just the first 16 bytes of the input, which must have at least that many.
  Bytes a(in.begin(), in.begin() + 8);
  Bytes b(in.begin() + 8, in.begin() + 16);
  for (int s = 0; s < 3; ++s) {
    des::ProcessBlock(stages[s], a.data(), a.data());
    des::ProcessBlock(stages[s], b.data(), b.data());
    // Exchanges the last half of a with the first half of b, between stages only. With input bytes
    // 0..15 in their places, a would become 0..3, 8..11 and b 4..7, 12..15. The exchange is its
    // own inverse, so the decrypting stages undo it without a separate form.
    if (s < 2) std::swap_ranges(a.begin() + 4, a.end(), b.begin());
  }
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RecordCipherTest, DoubleBlockTransformIsTripleDesWithExchangedHalves) {
  std::mt19937 rng(31);
  for (int i = 0; i < 50; ++i) {
    const Bytes key = Random(rng, 16);
    // One call fills both sets; SelectSchedules then only switches between them.
    LoadKeySchedules(key.data());
    for (int set : {kEncryptionSet, kDecryptionSet}) {
      const Bytes in = Random(rng, 16);
      Bytes out(16);
      SelectSchedules(set);
      DoubleBlockTransform(in.data(), out.data());
      EXPECT_EQ(out, ReferenceTransform(key.data(), set == kDecryptionSet, in));
    }
  }
}

TEST_F(RecordCipherTest, DecryptionSetUndoesEncryptionSetInPlace) {
  std::mt19937 rng(33);
  for (int i = 0; i < 50; ++i) {
    const Bytes key = Random(rng, 16);
    LoadKeySchedules(key.data());
    const Bytes original = Random(rng, 16);
    Bytes data = original;
    SelectSchedules(kEncryptionSet);
    // Input and output are the same buffer, so the transform must not read input bytes that it has
    // already overwritten.
    DoubleBlockTransform(data.data(), data.data());
    EXPECT_NE(data, original);
    SelectSchedules(kDecryptionSet);
    DoubleBlockTransform(data.data(), data.data());
    EXPECT_EQ(data, original);
  }
}

// The key before any phrase character is mixed in, and the transform under
// DefaultKeyBytes that each derivation round applies.
Bytes TransformUnderDefaultKey(Bytes block) {
  // Only the first 16 of the 24 default key bytes act as the key here.
  return ReferenceTransform(settings::kDefaultKeyBytes, false, block);
}

TEST_F(RecordCipherTest, DerivationMixesMaskedCharactersIntoTheDefaultKey) {
  // The other 13 bytes are zero, so they leave their key bytes unchanged when mixed in.
  std::uint8_t phrase[16] = {'L', 'm', 'q'};
  std::uint8_t key[16] = {};
  DeriveRecordKey(phrase, key);

  Bytes expected(settings::kDefaultKeyBytes, settings::kDefaultKeyBytes + 16);
  expected[0] ^= 'L';
  expected[1] ^= 'm';
  expected[2] ^= 'q';
  EXPECT_EQ(Span(key, 16), TransformUnderDefaultKey(expected));
  EXPECT_EQ(Span(phrase, 16), Bytes(16, 0)) << "the phrase is consumed";
  // The key derived by hand equals the one the fixture's constructor call derived from the same
  // three characters.
  EXPECT_EQ(Span(key, 16), Span(RecordKey(), 16));

  // The schedules left behind are those of DefaultKeyBytes.
  const Bytes in = Sequence(16);
  Bytes out(16);
  // Deriving replaces the loaded schedules, so code that derives a key has to load that key's
  // schedules before it enciphers with them.
  SelectSchedules(kEncryptionSet);
  DoubleBlockTransform(in.data(), out.data());
  EXPECT_EQ(out, TransformUnderDefaultKey(in));
}

TEST_F(RecordCipherTest, PhraseVariants) {
  SetCipherPassPhrase("");
  // The copy is needed because the next SetCipherPassPhrase destroys the cipher this key came
  // from.
  const Bytes empty = Span(RecordKey(), 16);
  // The loop runs once even without characters.
  EXPECT_EQ(empty, TransformUnderDefaultKey(
                       Bytes(settings::kDefaultKeyBytes, settings::kDefaultKeyBytes + 16)));

  SetCipherPassPhrase(kPhrase);
  const Bytes lmq = Span(RecordKey(), 16);
  // 0xCC & 0x7F is 0x4C, 'L'; in the same way 0xED gives 'm' and 0xF1 gives 'q'.
  SetCipherPassPhrase("\xCC\xED\xF1");  // "Lmq" with the top bits set
  EXPECT_EQ(Span(RecordKey(), 16), lmq) << "only the low 7 bits count";

  SetCipherPassPhrase("Lmr");
  EXPECT_NE(Span(RecordKey(), 16), lmq);

  // Fifteen characters change key bytes 0 to 14, byte 15 keeps its default value, and the result
  // is still that of a single round.
  SetCipherPassPhrase("ABCDEFGHIJKLMNO");
  Bytes longest(settings::kDefaultKeyBytes, settings::kDefaultKeyBytes + 16);
  for (int i = 0; i < 15; ++i) longest[i] ^= static_cast<std::uint8_t>('A' + i);
  EXPECT_EQ(Span(RecordKey(), 16), TransformUnderDefaultKey(longest));
}

TEST_F(RecordCipherTest, SetCipherPassPhraseLoadsTheRecordKeySchedules) {
  const Bytes key = Span(RecordKey(), 16);
  const Bytes in = Sequence(16);
  Bytes out(16);
  // A new cipher must be ready for use at once: after the derivation, which ends with the default
  // key's schedules, those of the record key have to be loaded.
  SelectSchedules(kEncryptionSet);
  DoubleBlockTransform(in.data(), out.data());
  EXPECT_EQ(out, ReferenceTransform(key.data(), false, in));
}

// ---------------------------------------------------------------------------
// Mode 1.

TEST_F(RecordCipherTest, XorRecordKeyRepeatsEvery16BytesAndUndoesItself) {
  std::mt19937 rng(41);
  for (std::uint32_t n : {0u, 1u, 15u, 16u, 17u, 28u, 50u, 76u}) {
    const Bytes original = Random(rng, n);
    Bytes data = original;
    // The function returns the pointer it was given, so the result refers to the caller's buffer
    // and not to a copy.
    EXPECT_EQ(XorRecordKey(RecordKey(), data.data(), n), data.data());
    for (std::uint32_t i = 0; i < n; ++i) {
      // The key starts over after 16 bytes: with n = 17, byte 16 is xored with key byte 0 again.
      ASSERT_EQ(data[i], original[i] ^ RecordKey()[i % 16]) << "n " << n << " byte " << i;
    }
    XorRecordKey(RecordKey(), data.data(), n);
    EXPECT_EQ(data, original);
  }
}

// ---------------------------------------------------------------------------
// Mode 2, one record at a time.

TEST_F(RecordCipherTest, EncryptRecordOfNothingIsTheLengthWord) {
  // A null pointer is accepted with a length of 0, and the result is a length word with no
  // ciphertext after it.
  const std::uint8_t* result = EncryptRecord(RecordKey(), nullptr, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Span(result, 4), Hex("00 00 00 00"));
}

TEST_F(RecordCipherTest, RecordLengthLimits) {
  // Large enough for the longest accepted call, which covers 2032 bytes.
  const Bytes data(2100, 0x5A);
  EXPECT_NE(EncryptRecord(RecordKey(), data.data(), 2028), nullptr);
  // The limit applies to the record's own length: 2028 and 2029 would both be padded to 2032
  // bytes.
  EXPECT_EQ(EncryptRecord(RecordKey(), data.data(), 2029), nullptr);
  // The length check must come out right before any rounding: 0xFFFFFFFF + 15 wraps to 14 in 32
  // bits, which would look like a tiny record.
  EXPECT_EQ(EncryptRecord(RecordKey(), data.data(), 0xFFFFFFFFu), nullptr);
  EXPECT_NE(DecryptRecord(RecordKey(), data.data(), 2032), nullptr);
  EXPECT_EQ(DecryptRecord(RecordKey(), data.data(), 2033), nullptr);
  EXPECT_EQ(DecryptRecord(RecordKey(), data.data(), 0xFFFFFFFFu), nullptr);
}

TEST_F(RecordCipherTest, EncryptRecordRoundTripsWhicheverSetIsCurrent) {
  std::mt19937 rng(51);
  for (std::uint32_t n : {1u, 15u, 16u, 24u, 28u, 32u, 50u, 56u, 76u, 2016u, 2028u}) {
    SCOPED_TRACE(n);
    const Bytes record = Random(rng, n);
    // Rounds up to whole units: 24 becomes 32, 32 stays 32 and 2028 becomes 2032.
    const std::uint32_t padded = (n + 15) / 16 * 16;

    // The wrong set for encrypting, so the call must select its own.
    SelectSchedules(kDecryptionSet);
    const Bytes result = Span(EncryptRecord(RecordKey(), record.data(), n), 4 + padded);
    // The length word holds the unpadded length, low byte first: 2028 is 0x07EC, stored as EC 07
    // 00 00.
    EXPECT_EQ(result[0] | result[1] << 8 | result[2] << 16 | result[3] << 24, static_cast<int>(n));

    // Zero padding, one unit at a time.
    Bytes unitwise = record;
    unitwise.resize(padded, 0);
    SelectSchedules(kEncryptionSet);
    for (std::uint32_t off = 0; off < padded; off += 16) {
      DoubleBlockTransform(unitwise.data() + off, unitwise.data() + off);
    }
    EXPECT_TRUE(std::equal(unitwise.begin(), unitwise.end(), result.begin() + 4));

    Bytes expected = record;
    expected.resize(padded, 0);
    // The encryption set is still current from the unit loop, so DecryptRecord has to switch by
    // itself. It is given n but its result is checked up to the padded length.
    EXPECT_EQ(Span(DecryptRecord(RecordKey(), result.data() + 4, n), padded), expected);
  }
}

// ---------------------------------------------------------------------------
// Mode 2 over runs of records, in place.

TEST_F(RecordCipherTest, RecordRunsMatchPerRecordCalls) {
  std::mt19937 rng(61);
  for (std::uint32_t size : {16u, 32u, 48u, 64u}) {
    for (std::uint32_t count : {1u, 2u, 37u}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " count " << count);
      const Bytes plain = Random(rng, std::size_t{size} * count);

      Bytes expected;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* c = EncryptRecord(RecordKey(), plain.data() + size * i, size);
        // Skips the length word, which runs do not store. The bytes are copied before the next
        // call, so the test does not rely on an earlier result staying in place.
        expected.insert(expected.end(), c + 4, c + 4 + size);
      }
      SelectSchedules(kDecryptionSet);
      Bytes run = plain;
      EncryptRecords(run.data(), size, count);
      ASSERT_EQ(run, expected);

      Bytes decrypted;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = DecryptRecord(RecordKey(), expected.data() + size * i, size);
        decrypted.insert(decrypted.end(), p, p + size);
      }
      ASSERT_EQ(decrypted, plain);
      // Again the opposite set, this time for the decrypting direction.
      SelectSchedules(kEncryptionSet);
      DecryptRecords(run.data(), size, count);
      EXPECT_EQ(run, plain);
    }
  }
}

TEST_F(RecordCipherTest, RecordRunsOfNothingChangeNothing) {
  Bytes data = Sequence(32);
  EncryptRecords(data.data(), 32, 0);
  DecryptRecords(data.data(), 32, 0);
  EXPECT_EQ(data, Sequence(32));
}

// Sizes that are not whole units: the writer keeps the first bytes of the
// padded ciphertext; the reader's last unit borrows from the next record and
// stops at the end of the run (sanitizers catch a read beyond it).
TEST_F(RecordCipherTest, RecordRunsOfPartialUnits) {
  std::mt19937 rng(67);
  for (std::uint32_t size : {24u, 28u, 50u}) {
    SCOPED_TRACE(size);
    const std::uint32_t count = 5;
    const Bytes plain = Random(rng, std::size_t{size} * count);

    Bytes expected;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* c = EncryptRecord(RecordKey(), plain.data() + size * i, size);
      // Keeps size bytes of the padded ciphertext: for 24 the padded form has 32, and the last 8
      // are dropped.
      expected.insert(expected.end(), c + 4, c + 4 + size);
    }
    Bytes run = plain;
    EncryptRecords(run.data(), size, count);
    EXPECT_EQ(run, expected);

    const Bytes cipher = run;
    Bytes padded = cipher;
    // Gives DecryptRecord a whole last unit to read. With 5 records of 24 bytes the last one
    // starts at 96 and is read up to 128, but the run ends at 120. The zeros also fix what
    // DecryptRecords must use in place of bytes beyond the run.
    padded.resize(cipher.size() + 16, 0);
    // Works in place, so the bytes borrowed from the next record must be read while they are still
    // ciphertext.
    DecryptRecords(run.data(), size, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* p = DecryptRecord(RecordKey(), padded.data() + size * i, size);
      // The comparison is with DecryptRecord and not with plain, because a last unit completed
      // with other bytes does not decrypt to the original.
      EXPECT_TRUE(std::equal(p, p + size, run.begin() + size * i)) << "record " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Mode 4, whole bodies.

TEST_F(RecordCipherTest, EncodeBodyRoundTripsEveryLength) {
  std::mt19937 rng(71);
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t n = 0; n <= 100; ++n) lengths.push_back(n);
  // Larger bodies with and without a tail: 2048 and 65536 are whole units, 2047 leaves 15 bytes,
  // and 4099 and 1000003 leave 3 each.
  for (std::uint32_t n : {2047u, 2048u, 4099u, 65536u, 1000003u}) lengths.push_back(n);
  for (std::uint32_t n : lengths) {
    const Bytes original = Random(rng, n);
    Bytes body = original;
    SelectSchedules(kDecryptionSet);
    EncodeBody(body.data(), n);
    // Four bytes is the shortest length that the scrambling changes.
    if (n >= 4) {
      EXPECT_NE(body, original) << n;
    }
    SelectSchedules(kEncryptionSet);
    DecodeBody(body.data(), n);
    ASSERT_EQ(body, original) << n;
  }
}

TEST_F(RecordCipherTest, EncodeBodyEnciphersUnitsAndPadsTheTailWithTheDefaultKey) {
  std::mt19937 rng(73);
  for (std::uint32_t n : {0u, 3u, 15u, 16u, 31u, 45u, 64u}) {
    SCOPED_TRACE(n);
    const Bytes original = Random(rng, n);
    // Scrambling covers the entire body, tail included, and comes before the enciphering. In the
    // other order the result would differ.
    Bytes expected = Scrambled(original);
    const std::uint32_t whole = n / 16 * 16;
    SelectSchedules(kEncryptionSet);
    for (std::uint32_t off = 0; off < whole; off += 16) {
      DoubleBlockTransform(expected.data() + off, expected.data() + off);
    }
    // The key index starts at 0 at the tail: for n = 45 the whole units end at 32 and bytes 32 to
    // 44 take key bytes 0 to 12.
    for (std::uint32_t i = whole; i < n; ++i) expected[i] ^= settings::kDefaultKeyBytes[i - whole];

    Bytes body = original;
    EncodeBody(body.data(), n);
    EXPECT_EQ(body, expected);
  }
}

// ---------------------------------------------------------------------------
// The bulk forms against the transform of one unit at a time.

// Bodies and runs go through the bitsliced kernels a batch at a time and the
// rest unit by unit; DoubleBlockTransform, which always works on one unit,
// is the oracle. Lengths fall on and around the batch sizes (64 to 512
// units) so that every kernel and the tail take part.
std::vector<std::uint32_t> BulkUnitCounts(std::mt19937& rng) {
  // Besides the neighbours of the batch sizes there are sums of them: 960 is 512 + 256 + 128 + 64,
  // and 1983 is 3 * 512 + 256 + 128 + 63.
  std::vector<std::uint32_t> units = {1,   63,  64,  65,  127, 128,  129,  255,  256,
                                      257, 511, 512, 513, 960, 1023, 1024, 1025, 1983};
  // Adds counts from 0 to 2499, so an empty input can occur as well.
  for (int i = 0; i < 6; ++i) units.push_back(rng() % 2500);
  return units;
}

// Serves for encoding and decoding alike, since xoring twice with the same bytes restores them.
Bytes XorTailWithDefaultKey(Bytes data) {
  const std::size_t whole = data.size() / 16 * 16;
  for (std::size_t i = whole; i < data.size(); ++i) {
    data[i] ^= settings::kDefaultKeyBytes[i - whole];
  }
  return data;
}

TEST_F(RecordCipherTest, BodiesMatchTheUnitAtATimeTransform) {
  std::mt19937 rng(75);
  for (int k = 0; k < 3; ++k) {
    const Bytes key = Random(rng, 16);
    // Changes the schedules only. The body calls take no key and work with whatever is loaded, so
    // they and the reference below use the same key.
    LoadKeySchedules(key.data());
    for (std::uint32_t units : BulkUnitCounts(rng)) {
      // Adds a tail of 0 to 15 bytes after the whole units.
      const std::uint32_t n = 16 * units + rng() % 16;
      SCOPED_TRACE(testing::Message() << "key " << k << ", length " << n);
      const Bytes plain = Random(rng, n);
      Bytes body = plain;
      EncodeBody(body.data(), n);
      ASSERT_EQ(body, XorTailWithDefaultKey(UnitByUnit(kEncryptionSet, Scrambled(plain))));

      // Random bytes rather than the encoded body, so decoding is compared with the reference by
      // itself and an error shared with EncodeBody cannot hide.
      const Bytes cipher = Random(rng, n);
      Bytes expected = XorTailWithDefaultKey(UnitByUnit(kDecryptionSet, cipher));
      // Decoding reverses the order of encoding: units and tail first, the scrambling last, over
      // the full length.
      UnscrambleWords(expected.data(), n);
      body = cipher;
      DecodeBody(body.data(), n);
      ASSERT_EQ(body, expected);
    }
  }
}

TEST_F(RecordCipherTest, RecordRunsMatchTheUnitAtATimeTransform) {
  std::mt19937 rng(77);
  for (int k = 0; k < 2; ++k) {
    const Bytes key = Random(rng, 16);
    LoadKeySchedules(key.data());
    for (std::uint32_t size : {16u, 32u, 48u}) {
      for (std::uint32_t units : BulkUnitCounts(rng)) {
        // Turns units into whole records, rounding down: 65 units at size 48 give 21 records, or
        // 63 units. One unit at size 32 gives a count of 0 and an empty run.
        const std::uint32_t count = units / (size / 16);
        SCOPED_TRACE(testing::Message() << "key " << k << ", " << count << " x " << size);
        const Bytes plain = Random(rng, std::size_t{size} * count);
        Bytes run = plain;
        EncryptRecords(run.data(), size, count);
        // For sizes of whole units the record boundaries leave no trace, so a run must equal its
        // units enciphered one by one.
        ASSERT_EQ(run, UnitByUnit(kEncryptionSet, plain));

        const Bytes cipher = Random(rng, std::size_t{size} * count);
        run = cipher;
        DecryptRecords(run.data(), size, count);
        ASSERT_EQ(run, UnitByUnit(kDecryptionSet, cipher));
      }
    }
  }
}

TEST_F(RecordCipherTest, ShortBodiesDoNotDependOnThePhrase) {
  // Fifteen bytes hold no whole unit, so just the scrambling and the default key act on them, and
  // neither depends on the phrase.
  const Bytes original = Sequence(15);
  Bytes a = original;
  EncodeBody(a.data(), 15);
  SetCipherPassPhrase("Other");
  Bytes b = original;
  EncodeBody(b.data(), 15);
  EXPECT_EQ(a, b);

  // One byte more makes a whole unit, which goes through the record key's schedules. Here c is
  // encoded under "Other" and d under the built-in phrase, so they must differ.
  Bytes c = Sequence(16);
  EncodeBody(c.data(), 16);
  SetCipherPassPhrase(kPhrase);
  Bytes d = Sequence(16);
  EncodeBody(d.data(), 16);
  EXPECT_NE(c, d);
}

}  // namespace
}  // namespace vq
