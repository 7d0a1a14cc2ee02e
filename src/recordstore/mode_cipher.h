// The cipher that bits 0-3 of a file's mode choose, over encoded record data:
// the one place the record store enciphers or deciphers records, whether a
// whole body is loaded or saved or one record is patched in place.
#ifndef VQ_RECORDSTORE_MODE_CIPHER_H_
#define VQ_RECORDSTORE_MODE_CIPHER_H_

#include <cstdint>

#include "recordstore/record_header.h"
#include "storage/record_cipher.h"

namespace vq {

enum class Direction { kEncipher, kDecipher };

// The ciphers that cost a DES pass over the data.
inline constexpr bool IsDesCipher(CipherMode cipher) {
  return cipher == CipherMode::kRecordDes || cipher == CipherMode::kEncodeBody;
}

// Applies `cipher` to `length` bytes of records of `recordSize` bytes: the
// record ciphers record by record, each from the record's first byte; the
// others over the whole run. Values without a cipher change nothing.
// REQUIRES: length is a multiple of recordSize; for kRecordDes, recordSize is
// a multiple of 16.
void ApplyCipher(const RecordCipher& recordCipher, Direction direction, CipherMode cipher,
                 std::uint8_t* data, std::uint32_t length, std::uint32_t recordSize);

}  // namespace vq

#endif  // VQ_RECORDSTORE_MODE_CIPHER_H_
