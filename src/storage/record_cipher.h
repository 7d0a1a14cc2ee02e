// The record ciphers: modes 1 (XOR with the record key), 2 (two-key triple
// DES on 16-byte units, per record), 3 (word scrambling of a whole body) and
// 4 (scrambling, then triple DES, of a whole body).
#ifndef VQ_STORAGE_RECORD_CIPHER_H_
#define VQ_STORAGE_RECORD_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vq {

inline constexpr int kEncryptionSet = 0;
inline constexpr int kDecryptionSet = 1;

// data[i] ^= key[i % 16]; returns data.
std::uint8_t* XorRecordKey(const std::uint8_t* key, std::uint8_t* data, std::uint32_t n);
void ScrambleWords(std::uint8_t* data, std::uint32_t n);
void UnscrambleWords(std::uint8_t* data, std::uint32_t n);

// UnscrambleWords of a body of `total` bytes, given piece by piece in order.
// The key stream depends on the whole body's length and on the word's place,
// so a reader that holds only a piece at a time carries both here.
class WordUnscrambler {
 public:
  explicit WordUnscrambler(std::uint32_t total);
  // REQUIRES: every piece but the last is a multiple of 4 bytes long, and
  // the pieces add up to at most `total` bytes.
  void Apply(std::uint8_t* data, std::uint32_t n);

 private:
  std::uint32_t words_;  // of the whole body
  std::uint32_t next_ = 0;
  std::uint32_t key_;
};

// A record cipher keyed once: the record key derived from a pass phrase and
// the schedules of both directions, scalar and bitsliced. An update run
// builds one from the build settings and hands it down with its env.
// The bulk forms (EncodeBody, DecodeBody, EncryptRecords, DecryptRecords)
// only read the keys, so one cipher may serve several threads; the
// per-record forms and DoubleBlockTransform use the cipher's own scratch and
// selected set and belong to one thread at a time.
class RecordCipher {
 public:
  // Derives RecordKey from the phrase (at most 15 characters count; null is
  // the empty phrase) and loads its schedules.
  explicit RecordCipher(const char* passPhrase);
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // Consumes (zeroes) the 16-byte phrase buffer; leaves the schedules of
  // DefaultKeyBytes loaded.
  void DeriveRecordKey(std::uint8_t phrase[16], std::uint8_t key[16]);
  void LoadKeySchedules(const std::uint8_t key[16]);
  void SelectSchedules(int direction);
  // One 16-byte unit through the selected schedule set; in and out may alias.
  void DoubleBlockTransform(const std::uint8_t input[16], std::uint8_t output[16]);
  // The 16-byte record key.
  const std::uint8_t* RecordKey() const { return recordKey_; }

  // Returns the cipher's scratch: u32 length, then ceil(n/16)*16 bytes of
  // ciphertext; null when n > 2028. The key argument is not used.
  const std::uint8_t* EncryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                    std::uint32_t n);
  // Reads ceil(n/16)*16 bytes from data; returns that many bytes of plaintext
  // in the cipher's scratch; null when n > 2032.
  const std::uint8_t* DecryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                    std::uint32_t n);

  void EncodeBody(std::uint8_t* data, std::uint32_t n) const;
  void DecodeBody(std::uint8_t* data, std::uint32_t n) const;
  // DecodeBody of a body given piece by piece in order, `unscrambler` made
  // for the whole body's length. REQUIRES: every piece but the last is a
  // multiple of 16 bytes long; `last` marks the last one.
  void DecodeBodyPiece(std::uint8_t* data, std::uint32_t n, bool last,
                       WordUnscrambler* unscrambler) const;

  // Mode 2 over a run of `count` records of `recordSize` bytes, in place:
  // the same bytes as EncryptRecord / DecryptRecord record by record,
  // without the scratch copies.
  void EncryptRecords(std::uint8_t* data, std::uint32_t recordSize, std::uint32_t count) const;
  void DecryptRecords(std::uint8_t* data, std::uint32_t recordSize, std::uint32_t count) const;

 private:
  struct Keys;
  // Runs of units through the bitsliced kernels, the rest unit by unit.
  void TransformRun(int direction, std::uint8_t* data, std::size_t units) const;

  std::uint8_t recordKey_[16] = {};
  int current_ = kEncryptionSet;
  std::unique_ptr<Keys> keys_;
  std::unique_ptr<std::uint8_t[]> scratch_;  // input, then output
};

}  // namespace vq

#endif  // VQ_STORAGE_RECORD_CIPHER_H_
