#include "recordstore/mode_cipher.h"

namespace vq {

namespace {

// The record-key cipher over a run of records, each XORed with the record key
// from its own first byte. When the key's period divides the record size,
// that is the key over the whole run.
void XorRecordRun(const std::uint8_t* key, std::uint8_t* data, std::uint32_t length,
                  std::uint32_t recordSize) {
  if (recordSize % 16 == 0) {
    XorRecordKey(key, data, length);
    return;
  }
  for (std::uint32_t off = 0; off < length; off += recordSize)
    XorRecordKey(key, data + off, recordSize);
}

}  // namespace

void ApplyCipher(const RecordCipher& recordCipher, Direction direction, CipherMode cipher,
                 std::uint8_t* data, std::uint32_t length, std::uint32_t recordSize) {
  const bool encipher = direction == Direction::kEncipher;
  switch (cipher) {
    case CipherMode::kRecordKey:
      XorRecordRun(recordCipher.RecordKey(), data, length, recordSize);
      break;
    case CipherMode::kRecordDes:
      if (encipher) {
        recordCipher.EncryptRecords(data, recordSize, length / recordSize);
      } else {
        recordCipher.DecryptRecords(data, recordSize, length / recordSize);
      }
      break;
    case CipherMode::kScrambleWords:
      encipher ? ScrambleWords(data, length) : UnscrambleWords(data, length);
      break;
    case CipherMode::kEncodeBody:
      encipher ? recordCipher.EncodeBody(data, length) : recordCipher.DecodeBody(data, length);
      break;
    default:
      break;
  }
}

}  // namespace vq
