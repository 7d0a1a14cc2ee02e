// The record ciphers: modes 1 (XOR with the record key), 2 (two-key triple
// DES on 16-byte units, per record), 3 (word scrambling of a whole body) and
// 4 (scrambling, then triple DES, of a whole body). The key and its schedules
// are module-wide and keyed once per update run by SetCipherPassPhrase.
#ifndef VQ_STORAGE_RECORD_CIPHER_H_
#define VQ_STORAGE_RECORD_CIPHER_H_

#include <cstdint>

namespace vq {

inline constexpr int kEncryptionSet = 0;
inline constexpr int kDecryptionSet = 1;

// Derives RecordKey from the phrase (at most 15 characters) and loads its schedules.
void SetCipherPassPhrase(const char* passPhrase);
// Consumes (zeroes) the 16-byte phrase buffer; leaves the schedules of
// DefaultKeyBytes loaded.
void DeriveRecordKey(std::uint8_t phrase[16], std::uint8_t key[16]);
void LoadKeySchedules(const std::uint8_t key[16]);
void SelectSchedules(int direction);
// One 16-byte unit through the current schedule set; in and out may alias.
void DoubleBlockTransform(const std::uint8_t input[16], std::uint8_t output[16]);
// The current 16-byte record key (zero before the first keying).
const std::uint8_t* RecordKey();

// data[i] ^= key[i % 16]; returns data.
std::uint8_t* XorRecordKey(const std::uint8_t* key, std::uint8_t* data, std::uint32_t n);
// Returns the module scratch: u32 length, then ceil(n/16)*16 bytes of
// ciphertext; null when n > 2028. The key argument is not used.
const std::uint8_t* EncryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                  std::uint32_t n);
// Reads ceil(n/16)*16 bytes from data; returns that many bytes of plaintext
// in the module scratch; null when n > 2032.
const std::uint8_t* DecryptRecord(const std::uint8_t* key, const std::uint8_t* data,
                                  std::uint32_t n);

void ScrambleWords(std::uint8_t* data, std::uint32_t n);
void UnscrambleWords(std::uint8_t* data, std::uint32_t n);
void EncodeBody(std::uint8_t* data, std::uint32_t n);
void DecodeBody(std::uint8_t* data, std::uint32_t n);

// Mode 2 over a run of `count` records of `recordSize` bytes (a multiple of
// 16), in place: the same bytes as EncryptRecord / DecryptRecord record by
// record, without the scratch copies.
void EncryptRecords(std::uint8_t* data, std::uint32_t recordSize, std::uint32_t count);
void DecryptRecords(std::uint8_t* data, std::uint32_t recordSize, std::uint32_t count);

}  // namespace vq

#endif  // VQ_STORAGE_RECORD_CIPHER_H_
