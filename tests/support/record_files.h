// Builders of record files and records for tests, written through the
// record store itself.
#ifndef VQ_TESTS_SUPPORT_RECORD_FILES_H_
#define VQ_TESTS_SUPPORT_RECORD_FILES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recordstore/record_header.h"
#include "recordstore/variable_list.h"

namespace vq::test {

using Bytes = std::vector<std::uint8_t>;

// A copy of a table's records, to compare with.
inline Bytes BytesOf(std::span<const std::uint8_t> records) {
  return {records.begin(), records.end()};
}

// A fixed-size record with the id and a payload derived from id and salt.
Bytes FixedRecord(std::uint32_t size, std::uint32_t id, std::uint32_t salt = 0);
// Concatenated records with ids first .. first + count - 1.
Bytes FixedRecords(std::uint32_t size, std::uint32_t first, std::uint32_t count,
                   std::uint32_t salt = 0);
// A variable-length record of the layout, `length` bytes long.
Bytes ListRecord(RecordLayout layout, std::uint32_t id, std::uint32_t length,
                 std::uint32_t salt = 0);

struct FixedFile {
  std::uint8_t kind;
  std::uint8_t dbType;
  std::uint8_t mode;
  std::uint32_t recordSize;
  HeaderKind header = HeaderKind::kLong;
  std::uint32_t idMark = 0;
  std::uint16_t splitState = 0;
  // The checksum word written in place of the body's (a split summary's).
  std::optional<std::uint32_t> storedChecksum = std::nullopt;
};
void WriteFixedFile(const std::string& path, const FixedFile& shape, const Bytes& records);
void WriteListFile(const std::string& path, std::uint8_t kind, std::uint8_t dbType,
                   std::uint8_t mode, RecordLayout layout, const std::vector<Bytes>& records);

// Reads all records of a file back (deciphered), for comparisons.
Bytes ReadFixedRecords(const std::string& path, std::uint8_t kind, std::uint32_t recordSize,
                       HeaderKind header = HeaderKind::kLong);
std::vector<Bytes> ReadListRecords(const std::string& path, std::uint8_t dbType,
                                   RecordLayout layout);

// Files made byte by byte, for the faults the record store must catch: a
// long header of the given identity followed by `body` as it stands.
Bytes LongFile(std::uint8_t kind, std::uint8_t type, std::uint8_t mode, const Bytes& body);
// A compressed body: its decoded length, then the blocks.
Bytes Compressed(const Bytes& data);
Bytes Le32(std::uint32_t v);
Bytes Concat(Bytes a, const Bytes& b);

}  // namespace vq::test

#endif  // VQ_TESTS_SUPPORT_RECORD_FILES_H_
