// A record file read a chunk of records at a time, in any cipher mode,
// stored or compressed, with the checks of the table's own Load and the same
// error codes. Memory does not grow with the file: besides the caller's
// chunk the reader holds one expanded block of the body (at most 65535
// bytes) with what is left of the one before, and the file is mapped anew
// every window it reads, which drops the pages read so far.
#ifndef VQ_RECORDSTORE_RECORD_READER_H_
#define VQ_RECORDSTORE_RECORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "recordstore/record_header.h"
#include "recordstore/update_env.h"
#include "recordstore/variable_list.h"
#include "storage/mapped_file.h"
#include "storage/record_cipher.h"

namespace vq {

class FixedTable;

class RecordFileReader {
 public:
  // Reads files as `table` loads them: its record size and header, and its
  // kind, which the file must carry.
  RecordFileReader(const UpdateEnv& env, const FixedTable& table);
  // Reads files as `list` loads them: its layout, and its type, which the
  // file must carry.
  RecordFileReader(const UpdateEnv& env, const VariableRecordList& list);
  ~RecordFileReader();
  RecordFileReader(const RecordFileReader&) = delete;
  RecordFileReader& operator=(const RecordFileReader&) = delete;

  // Opens the file at `path` and makes every check Load makes before it
  // gives records (the header, the body's lengths, the cipher mode against
  // the records), raising the codes Load raises. A missing file, or one of
  // fewer than 4 bytes, holds no records and has no header.
  void Open(const std::string& path);

  struct Chunk {
    std::size_t records = 0;
    std::size_t bytes = 0;  // written to the caller's buffer, back to back
  };
  // Decodes the next records, at most `maxRecords` of them and as many as
  // fit in `capacity` bytes, into `out`. An empty chunk means the file is
  // read to its end. A file Load refuses raises the code Load raises, at the
  // latest where the reader meets the fault; the chunks given before it hold
  // records of the file as Load would have read them.
  // REQUIRES: Open; maxRecords >= 1; capacity >= MaxRecordLength().
  Chunk Read(std::uint8_t* out, std::size_t capacity, std::size_t maxRecords);

  // The largest record a file of this table may hold.
  std::uint32_t MaxRecordLength() const;
  // Whether the open file has a header (it is not missing or empty).
  bool HasHeader() const { return hasHeader_; }
  // The open file's header as it lies in the file: its kind, type,
  // extLength and mode, and the rest that Load copies into the set.
  const TableHeader& FileHeader() const { return fileHeader_; }
  // The length of the records' bytes in all: what the table holds in
  // memory once loaded.
  std::uint32_t DecodedLength() const { return length_; }
  // Unmaps and closes the file; Open may follow.
  void Close();

 private:
  void Reset();
  // Appends the next piece of the body to the buffer and deciphers what it
  // can; marks the source done at the body's end.
  void Fill();
  void NextStoredPiece();
  void NextBlock();
  void RemapIfDue();
  void Decipher();
  // Reads the rest of a compressed body (raising its faults) without
  // keeping it: Load expands the whole body before it looks at records.
  void Drain();
  [[noreturn]] void RaiseAfterBody(int code);
  // Fills until `n` bytes are deciphered and waiting, or the body is done.
  void EnsureWaiting(std::uint32_t n);
  std::uint32_t Waiting() const { return plainEnd_ - plainBegin_; }
  Chunk ReadFixed(std::uint8_t* out, std::size_t capacity, std::size_t maxRecords);
  Chunk ReadList(std::uint8_t* out, std::size_t capacity, std::size_t maxRecords);

  const UpdateEnv env_;
  // What the file must be.
  const bool isList_;
  const std::uint32_t recordSize_;  // fixed-size tables
  const HeaderKind header_;
  const bool mainTable_;
  const std::uint8_t kind_;       // fixed-size tables compare the kind
  const std::uint8_t extLength_;  // and the header length
  const RecordLayout layout_;     // lists
  const std::uint8_t dbType_;     // lists compare the type

  MappedFile file_;
  std::uint32_t size_ = 0;
  bool hasHeader_ = false;
  TableHeader fileHeader_;
  CipherMode cipher_ = CipherMode::kNone;
  std::optional<WordUnscrambler> unscrambler_;
  std::uint32_t align_ = 1;  // the cipher deciphers pieces of this many bytes

  bool compressed_ = false;
  std::uint32_t length_ = 0;       // decoded bytes of the body
  std::uint32_t sequenceAt_ = 0;   // file offset of the stored or compressed data
  std::uint32_t sequenceEnd_ = 0;  // file offset where it ends
  std::uint32_t position_ = 0;     // file offset read up to
  std::uint32_t produced_ = 0;     // decoded bytes put into the buffer
  std::uint32_t sinceMap_ = 0;     // bytes read through the current view
  bool sourceDone_ = true;
  std::uint32_t delivered_ = 0;  // decoded bytes given to the caller

  // [plainBegin_, plainEnd_) deciphered and waiting; [plainEnd_, rawEnd_)
  // read but not yet deciphered.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t plainBegin_ = 0;
  std::uint32_t plainEnd_ = 0;
  std::uint32_t rawEnd_ = 0;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_READER_H_
