#include "storage/record_cipher.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "storage/coding.h"
#include "storage/des.h"
#include "storage/des_bitslice.h"
#include "vq_build_settings.h"

namespace vq {
namespace {

using des::Block;
using des::KeySchedule;

constexpr std::uint32_t kUnitSize = 16;
constexpr std::uint32_t kScratchSize = 2048;
constexpr std::uint32_t kMaxEncryptLength = 2028;  // leaves room for the length word and padding
constexpr std::uint32_t kMaxDecryptLength = 2032;

// Three stages: encrypt-decrypt-encrypt or its inverse.
using ScheduleSet = KeySchedule[3];

// The same three stages for the bitsliced runs; the outer stages share one
// key, so each set keeps two.
struct BitsliceSet {
  des::BitsliceKeys outer;
  des::BitsliceKeys inner;
};

// Exchanges bytes 4-7 of block a with bytes 0-3 of block b. The initial
// permutation spreads byte j of a block over bit j (from the least
// significant) of every byte, so in the permuted domain the exchange is the
// high nibbles of a against the low nibbles of b, in both halves; mask and
// shifts are rotated along with the halves.
inline void ExchangeHalves(Block& a, Block& b) {
  constexpr std::uint32_t kLowNibbles = std::rotl(0x0F0F0F0Fu, des::kHalfRotation);
  std::uint32_t t = (std::rotr(a.l, 4) ^ b.l) & kLowNibbles;
  b.l ^= t;
  a.l ^= std::rotl(t, 4);
  t = (std::rotr(a.r, 4) ^ b.r) & kLowNibbles;
  b.r ^= t;
  a.r ^= std::rotl(t, 4);
}

// One 16-byte unit: two DES blocks through the three stages, their middle
// halves exchanged between stages. in and out may be the same place.
inline void TransformUnit(const ScheduleSet& set, const std::uint8_t* in, std::uint8_t* out) {
  Block blocks[2] = {des::LoadBlock(in), des::LoadBlock(in + 8)};
  des::RunRounds(set[0], blocks);
  ExchangeHalves(blocks[0], blocks[1]);
  des::RunRounds(set[1], blocks);
  ExchangeHalves(blocks[0], blocks[1]);
  des::RunRounds(set[2], blocks);
  des::StoreBlock(blocks[0], out);
  des::StoreBlock(blocks[1], out + 8);
}

void TransformEach(const ScheduleSet& set, std::uint8_t* data, std::size_t units) {
  for (; units > 0; --units, data += kUnitSize) TransformUnit(set, data, data);
}

// The tail of a body shorter than a unit is XORed with the key constant.
void XorTail(std::uint8_t* tail, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) tail[i] ^= settings::kDefaultKeyBytes[i];
}

std::uint32_t InitialScrambleKey(std::uint32_t n) { return (n << 8) | ((n >> 8) & 0xFFu); }

}  // namespace

struct RecordCipher::Keys {
  ScheduleSet sets[2];
  BitsliceSet bitsliced[2];
};

RecordCipher::RecordCipher(const char* passPhrase)
    : keys_(std::make_unique<Keys>()), scratch_(new std::uint8_t[2 * kScratchSize]) {
  std::uint8_t phrase[16] = {};
  if (passPhrase != nullptr) {
    for (std::size_t i = 0; i < sizeof(phrase) && passPhrase[i] != '\0'; ++i) {
      phrase[i] = static_cast<std::uint8_t>(passPhrase[i]);
    }
  }
  DeriveRecordKey(phrase, recordKey_);
  LoadKeySchedules(recordKey_);
}

RecordCipher::~RecordCipher() = default;

// Runs of units go through the bitsliced kernels batch by batch; the units
// left over (fewer than the smallest batch) one at a time.
void RecordCipher::TransformRun(int direction, std::uint8_t* data, std::size_t units) const {
  const BitsliceSet& keys = keys_->bitsliced[direction];
  const des::UnitStages stages = {{&keys.outer, &keys.inner, &keys.outer}, 3};
  const std::size_t done = des::TransformUnits(stages, data, units);
  TransformEach(keys_->sets[direction], data + done * kUnitSize, units - done);
}

void RecordCipher::DeriveRecordKey(std::uint8_t phrase[16], std::uint8_t key[16]) {
  LoadKeySchedules(settings::kDefaultKeyBytes);
  SelectSchedules(kEncryptionSet);
  std::memcpy(key, settings::kDefaultKeyBytes, 16);
  std::size_t next = 0;
  do {
    for (std::size_t i = 0; i < 16 && next < 16 && phrase[next] != 0; ++i, ++next) {
      key[i] ^= phrase[next] & 0x7F;
      phrase[next] = 0;
    }
    DoubleBlockTransform(key, key);
  } while (next < 16 && phrase[next] != 0);
}

void RecordCipher::LoadKeySchedules(const std::uint8_t key[16]) {
  const std::uint8_t* k1 = key;
  const std::uint8_t* k2 = key + 8;
  using des::Direction;
  ScheduleSet& enc = keys_->sets[kEncryptionSet];
  enc[0] = des::MakeKeySchedule(k1, Direction::kEncrypt);
  enc[1] = des::MakeKeySchedule(k2, Direction::kDecrypt);
  enc[2] = enc[0];
  ScheduleSet& dec = keys_->sets[kDecryptionSet];
  dec[0] = des::MakeKeySchedule(k1, Direction::kDecrypt);
  dec[1] = des::MakeKeySchedule(k2, Direction::kEncrypt);
  dec[2] = dec[0];
  for (const int direction : {kEncryptionSet, kDecryptionSet}) {
    BitsliceSet& keys = keys_->bitsliced[direction];
    keys.outer = des::MakeBitsliceKeys(keys_->sets[direction][0]);
    keys.inner = des::MakeBitsliceKeys(keys_->sets[direction][1]);
  }
}

void RecordCipher::SelectSchedules(int direction) {
  current_ = direction == kDecryptionSet ? kDecryptionSet : kEncryptionSet;
}

void RecordCipher::DoubleBlockTransform(const std::uint8_t input[16], std::uint8_t output[16]) {
  TransformUnit(keys_->sets[current_], input, output);
}

std::uint8_t* XorRecordKey(const std::uint8_t* key, std::uint8_t* data, std::uint32_t n) {
  // Eight bytes at a time: the key is read into words first, so the loop
  // does not have to reload it after every store to the data.
  std::uint64_t k[2];
  std::memcpy(k, key, 16);
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    v ^= k[(i / 8) % 2];
    std::memcpy(data + i, &v, 8);
  }
  for (; i < n; ++i) data[i] ^= key[i % 16];
  return data;
}

const std::uint8_t* RecordCipher::EncryptRecord(const std::uint8_t* /*key*/,
                                                const std::uint8_t* data, std::uint32_t n) {
  if (n > kMaxEncryptLength) return nullptr;
  std::uint8_t* const input = scratch_.get();
  std::uint8_t* const output = scratch_.get() + kScratchSize;
  if (n > 0) std::memcpy(input, data, n);
  std::memset(input + n, 0, kUnitSize);
  EncodeFixed32(output, n);
  SelectSchedules(kEncryptionSet);
  const ScheduleSet& set = keys_->sets[kEncryptionSet];
  for (std::uint32_t off = 0; off < n; off += kUnitSize) {
    TransformUnit(set, input + off, output + 4 + off);
  }
  return output;
}

const std::uint8_t* RecordCipher::DecryptRecord(const std::uint8_t* /*key*/,
                                                const std::uint8_t* data, std::uint32_t n) {
  if (n > kMaxDecryptLength) return nullptr;
  std::uint8_t* const input = scratch_.get();
  std::uint8_t* const output = scratch_.get() + kScratchSize;
  const std::uint32_t padded = (n + kUnitSize - 1) / kUnitSize * kUnitSize;
  if (padded > 0) std::memcpy(input, data, padded);
  SelectSchedules(kDecryptionSet);
  const ScheduleSet& set = keys_->sets[kDecryptionSet];
  for (std::uint32_t off = 0; off < padded; off += kUnitSize) {
    TransformUnit(set, input + off, output + off);
  }
  return output;
}

void RecordCipher::EncryptRecords(std::uint8_t* data, std::uint32_t recordSize,
                                  std::uint32_t count) const {
  const ScheduleSet& set = keys_->sets[kEncryptionSet];
  if (recordSize % kUnitSize == 0) {
    TransformRun(kEncryptionSet, data, static_cast<std::size_t>(recordSize / kUnitSize) * count);
    return;
  }
  // Not a whole number of units: keep the first recordSize bytes of the
  // zero-padded ciphertext, as the per-record writer does.
  const std::uint32_t full = recordSize / kUnitSize * kUnitSize;
  const std::uint32_t rest = recordSize - full;
  for (std::uint32_t i = 0; i < count; ++i, data += recordSize) {
    TransformEach(set, data, full / kUnitSize);
    std::uint8_t unit[kUnitSize] = {};
    std::memcpy(unit, data + full, rest);
    TransformUnit(set, unit, unit);
    std::memcpy(data + full, unit, rest);
  }
}

void RecordCipher::DecryptRecords(std::uint8_t* data, std::uint32_t recordSize,
                                  std::uint32_t count) const {
  const ScheduleSet& set = keys_->sets[kDecryptionSet];
  if (recordSize % kUnitSize == 0) {
    TransformRun(kDecryptionSet, data, static_cast<std::size_t>(recordSize / kUnitSize) * count);
    return;
  }
  // Not a whole number of units: the last unit of a record takes its missing
  // bytes from the next record, still enciphered as we go front to back, and
  // zeros past the end of the run, which is never read beyond.
  const std::uint32_t full = recordSize / kUnitSize * kUnitSize;
  const std::uint32_t rest = recordSize - full;
  for (std::uint32_t i = 0; i < count; ++i, data += recordSize) {
    TransformEach(set, data, full / kUnitSize);
    const bool last = i + 1 == count;
    std::uint8_t unit[kUnitSize] = {};
    std::memcpy(unit, data + full, last ? rest : kUnitSize);
    TransformUnit(set, unit, unit);
    std::memcpy(data + full, unit, rest);
  }
}

void ScrambleWords(std::uint8_t* data, std::uint32_t n) {
  const std::uint32_t words = n / 4;
  std::uint32_t k = InitialScrambleKey(n);
  for (std::uint32_t i = 0; i < words; ++i, data += 4) {
    const int r = static_cast<int>((words - i) % 32);
    k = std::rotr(k, r);
    EncodeFixed32(data, std::rotr(DecodeFixed32(data), r) ^ k);
  }
}

void UnscrambleWords(std::uint8_t* data, std::uint32_t n) { WordUnscrambler(n).Apply(data, n); }

WordUnscrambler::WordUnscrambler(std::uint32_t total)
    : words_(total / 4), key_(InitialScrambleKey(total)) {}

void WordUnscrambler::Apply(std::uint8_t* data, std::uint32_t n) {
  // Locals, so that the stores to the data need not reload them.
  std::uint32_t k = key_;
  std::uint32_t i = next_;
  const std::uint32_t end = i + n / 4 < words_ ? i + n / 4 : words_;
  for (; i < end; ++i, data += 4) {
    const int r = static_cast<int>((words_ - i) % 32);
    k = std::rotr(k, r);
    EncodeFixed32(data, std::rotl(DecodeFixed32(data) ^ k, r));
  }
  key_ = k;
  next_ = i;
}

void RecordCipher::EncodeBody(std::uint8_t* data, std::uint32_t n) const {
  ScrambleWords(data, n);
  TransformRun(kEncryptionSet, data, n / kUnitSize);
  XorTail(data + n / kUnitSize * kUnitSize, n % kUnitSize);
}

void RecordCipher::DecodeBody(std::uint8_t* data, std::uint32_t n) const {
  WordUnscrambler unscrambler(n);
  DecodeBodyPiece(data, n, true, &unscrambler);
}

void RecordCipher::DecodeBodyPiece(std::uint8_t* data, std::uint32_t n, bool last,
                                   WordUnscrambler* unscrambler) const {
  TransformRun(kDecryptionSet, data, n / kUnitSize);
  if (last) XorTail(data + n / kUnitSize * kUnitSize, n % kUnitSize);
  unscrambler->Apply(data, n);
}

}  // namespace vq
