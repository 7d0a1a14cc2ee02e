// Load and Save of record files, for fixed-size tables and variable-length
// lists. Record files arrive from the network: nothing in them is trusted to
// stay inside the file or the buffers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/virus_exception.h"
#include "platform/atomic_file.h"
#include "platform/make_writable.h"
#include "platform/platform.h"
#include "recordstore/fixed_table.h"
#include "recordstore/mode_cipher.h"
#include "recordstore/pending_replacements.h"
#include "recordstore/variable_list.h"
#include "storage/block_codec.h"
#include "storage/checksum.h"
#include "storage/mapped_file.h"
#include "storage/record_cipher.h"

namespace vq {

namespace {

// A mapped record file, or nothing when the file is missing or shorter than
// four bytes (an empty table). Any other failure to open, size or map an
// existing file is an error: an unreadable file must never pass as empty.
struct MappedRecordFile {
  explicit MappedRecordFile(Platform& platform) : file(platform) {}
  MappedFile file;
  const std::uint8_t* view = nullptr;
  std::uint32_t size = 0;
};

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// A file of `found` bytes that would need `needed` to hold what it claims;
// `what` names what needs them, with its verb ("its header needs").
[[noreturn]] void RaiseTooShort(std::int32_t code, std::uint64_t found, std::uint64_t needed,
                                const char* what) {
  Raise(code, "the file is " + Bytes(found) + ", " + what + " " + Bytes(needed));
}

[[noreturn]] void RaiseSystem(Platform& platform, std::int32_t code, const char* what) {
  Raise(code, std::string(what) + ": " + Describe(platform.LastError()));
}

// Returns false for an empty table.
bool OpenRecordFile(Platform& platform, const std::string& path, std::uint32_t headerSize,
                    MappedRecordFile* out) {
  const bool exists = platform.Exists(path);
  out->file.Open(path, FileAccess::kRead);
  if (!out->file.IsOpen()) {
    if (!exists) return false;
    RaiseSystem(platform, kOpenFileError, "the file cannot be opened");
  }
  if (!out->file.QuerySize(&out->size)) {
    RaiseSystem(platform, kOpenFileError, "the file's size cannot be taken");
  }
  if (out->size < 4) {
    out->file.Close();
    return false;
  }
  if (out->size < headerSize)
    RaiseTooShort(kOpenFileError, out->size, headerSize, "its header needs");
  out->view = out->file.MapView();
  if (out->view == nullptr) RaiseSystem(platform, kOpenFileError, "the file cannot be mapped");
  return true;
}

// The pages of a view count as the process's own memory until the view is
// unmapped. A body read whole through one view would be held twice at the
// end, once in the view and once in the records made of it; so the readers
// map the file anew after every window of this many bytes, which drops the
// pages read so far.
constexpr std::uint32_t kReadWindow = 256 * 1024;

void MapAnew(MappedRecordFile* f) {
  f->view = f->file.MapView();
  if (f->view == nullptr) Raise(kOpenFileError);
}

// Storage for a loaded body of `length` bytes. A loaded table is often
// appended to next (an incremental merge): room for an eighth more is
// reserved with it, so that the appends do not move every record to new
// storage. The room is address space only: its pages are not touched, and
// so not resident, until records go there.
void ReserveLoaded(RecordBuffer* out, std::uint32_t length) {
  try {
    out->reserve(static_cast<std::size_t>(length) + length / 8);
  } catch (const std::bad_alloc&) {
    // Without the room the appends reallocate, as any growth does.
    try {
      out->reserve(length);
    } catch (const std::bad_alloc&) {
      Raise(kAllocMemoryError);
    }
  }
  AdviseFilled(*out, length);
}

// Appends the `length` bytes at `offset` of the file to `out`, in one pass.
void CopyFromFile(MappedRecordFile* f, std::uint32_t offset, std::uint32_t length,
                  RecordBuffer* out) {
  if (out->capacity() - out->size() < length) {
    try {
      out->reserve(out->size() + length);
    } catch (const std::bad_alloc&) {
      Raise(kAllocMemoryError);
    }
  }
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t n = std::min(kReadWindow, length - done);
    const std::uint8_t* from = f->view + offset + done;
    out->insert(out->end(), from, from + n);
    done += n;
    if (done < length) MapAnew(f);
  }
}

// A buffer of n bytes, every one of which the caller fills.
RecordBuffer AllocateBytes(std::size_t n) {
  try {
    RecordBuffer bytes = ReserveFilled(n);
    bytes.resize(n);
    return bytes;
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

// A copy of n bytes, made in one pass (no zero-filling first).
RecordBuffer CopyBytes(const std::uint8_t* data, std::size_t n) {
  try {
    RecordBuffer bytes = ReserveFilled(n);
    bytes.assign(data, data + n);
    return bytes;
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

// A block sequence needs at least five bytes (a header and one byte) for
// every 65535 bytes it expands to; anything less cannot be genuine, so the
// claimed length is refused before it is allocated.
bool PlausibleCompressedLength(std::uint32_t unpacked, std::uint32_t sequenceLength) {
  const std::uint64_t blocks = (static_cast<std::uint64_t>(unpacked) + 65534) / 65535;
  return static_cast<std::uint64_t>(sequenceLength) >= blocks * 5;
}

// The expanded length that a compressed body (u32 length, block sequence)
// claims, refused before anything is allocated for it when it cannot be true.
std::uint32_t CompressedLengthOf(const std::uint8_t* body, std::uint32_t bodyLength,
                                 std::uint32_t headerSize) {
  if (bodyLength < 4) {
    RaiseTooShort(kFileSizeError, std::uint64_t{headerSize} + bodyLength, headerSize + 4u,
                  "its header and the compressed body's length need");
  }
  const std::uint32_t length = DecodeFixed32(body);
  if (!PlausibleCompressedLength(length, bodyLength - 4)) {
    Raise(kFileSizeError, "its compressed body of " + Bytes(bodyLength) + " cannot expand to the " +
                              Bytes(length) + " it claims");
  }
  return length;
}

// Expands the compressed body at `offset` of the file (u32 length, block
// sequence) into exactly `length` bytes at `out`. The blocks go to the codec a
// window at a time; the checks on the block headers are the codec's own, so
// a body fails here exactly when it fails as one sequence.
void ExpandBody(MappedRecordFile* f, std::uint32_t offset, std::uint32_t bodyLength,
                std::uint32_t length, std::uint8_t* out) {
  const std::uint32_t sequenceOffset = offset + 4;
  const std::uint32_t sequenceLength = bodyLength - 4;
  std::uint32_t pos = 0;
  std::uint32_t produced = 0;
  const char* const kBlocks = "its compressed blocks need";
  while (pos < sequenceLength) {
    const std::uint8_t* sequence = f->view + sequenceOffset;
    const std::uint32_t start = pos;
    std::uint32_t expanded = 0;
    while (pos < sequenceLength && pos - start < kReadWindow) {
      if (sequenceLength - pos < 4) {
        RaiseTooShort(kFileSizeError, f->size, std::uint64_t{sequenceOffset} + pos + 4, kBlocks);
      }
      const std::uint32_t n = DecodeFixed16(sequence + pos);
      const std::uint32_t packed = DecodeFixed16(sequence + pos + 2);
      const std::uint32_t stored = packed != 0 ? packed : n;  // 0: a raw block
      if (stored > sequenceLength - pos - 4) {
        RaiseTooShort(kFileSizeError, f->size, std::uint64_t{sequenceOffset} + pos + 4 + stored,
                      kBlocks);
      }
      if (n > length - produced - expanded) {
        Raise(kFileSizeError,
              "its compressed blocks expand to more than the " + Bytes(length) + " it claims");
      }
      pos += 4 + stored;
      expanded += n;
    }
    if (DecompressBlocks(out + produced, expanded, pos - start, sequence + start) != 1)
      Raise(kFileSizeError, "its compressed blocks are damaged");
    produced += expanded;
    if (pos < sequenceLength) MapAnew(f);
  }
  if (produced != length) {
    Raise(kFileSizeError, "its compressed blocks expand to " + Bytes(produced) + ", not the " +
                              Bytes(length) + " it claims");
  }
}

// A table whose records the cipher cannot read back from what the writer
// stores is refused both ways.
void RequireWholeUnits(CipherMode cipher, std::uint32_t recordSize) {
  if (!CipherFitsRecordSize(cipher, recordSize)) Raise(kBadTypeOrMode);
}

// Compresses `data` into a body image (u32 length, block sequence); returns
// the sequence length n from CompressBlocks (0 when it failed).
std::uint32_t CompressBody(const std::uint8_t* data, std::uint32_t length, RecordBuffer* body) {
  *body = AllocateBytes(static_cast<std::size_t>(CompressBound(length)) + 4);
  const std::uint32_t n = CompressBlocks(data, length, body->data() + 4);
  if (n != 0) {
    EncodeFixed32(body->data(), length);
    body->resize(static_cast<std::size_t>(n) + 4);
  }
  return n;
}

// Writes the header with `mode` in place of its own, then the body; then
// flushes and renames the file into place, or leaves that to `pending`.
void WriteRecordFile(Platform& platform, std::unique_ptr<AtomicFileWriter> writer,
                     const std::string& path, PendingReplacements* pending,
                     const TableHeader& header, std::uint8_t mode, const std::uint8_t* body,
                     std::uint32_t bodyLength) {
  const std::uint8_t head[4] = {header.kind, header.dbType, header.extLength, mode};
  if (!writer->Append(head, 4) || !writer->Append(header.rest.data(), header.extLength) ||
      !writer->Append(body, bodyLength)) {
    RaiseSystem(platform, kWriteFileError, "the file cannot be written");
  }
  if (pending != nullptr) {
    pending->Add(std::move(writer), path);
    return;
  }
  if (!writer->Commit()) {
    Raise(kWriteFileError, "the file cannot be replaced: " + Describe(writer->CommitError()));
  }
}

// Opens the writer of a save; false when the file cannot be created.
bool OpenForSave(Platform& platform, AtomicFileWriter* writer, const std::string& path) {
  MakeWritable(platform, path);
  return writer->Open(path);
}

std::unique_ptr<AtomicFileWriter> NewWriter(Platform& platform) {
  try {
    return std::make_unique<AtomicFileWriter>(platform);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

}  // namespace

void FixedTable::Load(const std::string& path) {
  try {
    LoadFile(path);
  } catch (CVirusException& e) {
    e.NamePath(path);
    throw;
  }
}

void FixedTable::LoadFile(const std::string& path) {
  SetReady(false);
  ClearRecords();
  const std::uint32_t headerSize = HeaderSizeOf(shape_.header);
  const std::uint32_t recordSize = shape_.recordSize;
  MappedRecordFile f(env_.platform);
  if (!OpenRecordFile(env_.platform, path, headerSize, &f)) {
    SetReady(true);
    return;
  }
  const std::uint8_t* header = f.view;
  if (header[0] != Kind() || header[2] != ExtLength()) Raise(kTypeError);
  std::memcpy(State().rest.data(), header + 4, headerSize - 4);
  if (shape_.mainTable && header[kFormatFlagOffset] > 1) Raise(kBadTypeOrMode);

  const std::uint8_t fileMode = header[3];
  const std::uint8_t* body = header + headerSize;
  const std::uint32_t bodyLength = f.size - headerSize;
  const bool compressed = IsCompressedMode(fileMode) && bodyLength != 0;
  std::uint32_t length = bodyLength;
  if (compressed) {
    length = CompressedLengthOf(body, bodyLength, headerSize);
    if (length > kMaxCompressedLength) {
      Raise(kFileSizeError, "its compressed body claims " + Bytes(length) + ", more than the " +
                                Bytes(kMaxCompressedLength) + " a table may hold");
    }
  }
  if (length % recordSize != 0) {
    const std::uint64_t whole = (std::uint64_t{length} + recordSize - 1) / recordSize * recordSize;
    if (!compressed) {
      RaiseTooShort(kFileSizeError, f.size, headerSize + whole,
                    ("its whole " + std::to_string(recordSize) + "-byte records need").c_str());
    }
    Raise(kFileSizeError, "its body expands to " + Bytes(length) + ", not a whole number of " +
                              std::to_string(recordSize) + "-byte records");
  }
  RequireWholeUnits(CipherOf(fileMode), recordSize);

  // A stored body is copied in one pass; a compressed one expands into
  // storage sized in one step.
  ReserveLoaded(&records_, length);
  if (compressed) {
    records_.resize(length);  // within the reserved capacity: cannot throw
    ExpandBody(&f, headerSize, bodyLength, length, records_.data());
  } else {
    CopyFromFile(&f, headerSize, length, &records_);
  }
  f.file.Close();
  ApplyCipher(env_.cipher, Direction::kDecipher, CipherOf(fileMode), records_.data(), length,
              recordSize);
  SetReady(true);
}

std::uint8_t FixedTable::Save(const std::string& path, bool encodeInPlace, std::size_t first,
                              std::size_t last, std::optional<std::uint32_t> storedChecksum,
                              PendingReplacements* pending) {
  try {
    return SaveFile(path, encodeInPlace, first, last, storedChecksum, pending);
  } catch (CVirusException& e) {
    e.NamePath(path);
    throw;
  }
}

std::uint8_t FixedTable::SaveFile(const std::string& path, bool encodeInPlace, std::size_t first,
                                  std::size_t last, std::optional<std::uint32_t> storedChecksum,
                                  PendingReplacements* pending) {
  if (!Ready()) Raise(kNotInitialized);
  const std::uint32_t recordSize = shape_.recordSize;
  const std::size_t count = Count();
  if (last == kToEnd || last > count) last = count;
  if (first > last) first = last;
  const std::size_t n = last - first;
  if (static_cast<std::uint64_t>(n) * recordSize > kMaxCompressedLength) Raise(kFileSizeError);
  const std::uint32_t length = static_cast<std::uint32_t>(n * recordSize);
  const CipherMode cipher = CipherOf(Mode());
  RequireWholeUnits(cipher, recordSize);

  std::unique_ptr<AtomicFileWriter> writer = NewWriter(env_.platform);
  if (!OpenForSave(env_.platform, writer.get(), path)) {
    if (!shape_.mainTable && count == 0) return Mode();
    RaiseSystem(env_.platform, kOpenFileError, "the file cannot be created");
  }

  // The records are enciphered where they lie unless the set must keep
  // them. Then the DES ciphers work on a copy; the cheap ones are undone in
  // place after the write (on every way out), which spares new storage.
  RecordBuffer copy;
  std::uint8_t* data = records_.data() + first * recordSize;
  const bool undoInPlace = !encodeInPlace && !IsDesCipher(cipher);
  if (!encodeInPlace && !undoInPlace) {
    copy = CopyBytes(data, length);
    data = copy.data();
  }
  ApplyCipher(env_.cipher, Direction::kEncipher, cipher, data, length, recordSize);
  struct UndoCipher {
    ~UndoCipher() {
      if (active) ApplyCipher(recordCipher, Direction::kDecipher, cipher, data, length, recordSize);
    }
    bool active;
    const RecordCipher& recordCipher;
    CipherMode cipher;
    std::uint8_t* data;
    std::uint32_t length;
    std::uint32_t recordSize;
  } undo{undoInPlace, env_.cipher, cipher, data, length, recordSize};

  const std::uint8_t* body = data;
  std::uint32_t bodyLength = length;
  RecordBuffer packed;
  std::uint8_t written = Mode();
  if (IsCompressedMode(Mode()) && (shape_.mainTable || length != 0)) {
    const std::uint32_t packedLength = CompressBody(data, length, &packed);
    // The bound wraps for an empty table, so an empty main table is written
    // compressed.
    if (packedLength != 0 && packedLength <= length - 4u) {
      body = packed.data();
      bodyLength = packedLength + 4;
    } else {
      written = WithoutCompression(Mode());
    }
  }

  State().SetStoredChecksum(storedChecksum ? *storedChecksum : BodyChecksum(body, bodyLength));
  if (shape_.mainTable) State().rest.Set32(kLongReservedWordOffset, 0);
  if (shape_.header == HeaderKind::kShort) State().rest.Set32(kShortReservedWordOffset, 0);
  WriteRecordFile(env_.platform, std::move(writer), path, pending, State(), written, body,
                  bodyLength);
  return written;
}

void VariableRecordList::Load(const std::string& path) {
  try {
    LoadFile(path);
  } catch (CVirusException& e) {
    e.NamePath(path);
    throw;
  }
}

void VariableRecordList::LoadFile(const std::string& path) {
  records_.clear();
  maxId_ = 0;
  SetReady(false);
  MappedRecordFile f(env_.platform);
  if (!OpenRecordFile(env_.platform, path, kLongHeaderSize, &f)) {
    SetReady(true);
    return;
  }
  const std::uint8_t* header = f.view;
  if (header[1] != DbType() || header[2] != kLongExtLength) Raise(kTypeError);
  std::memcpy(State().rest.data(), header + 4, kLongExtLength);

  const std::uint8_t fileMode = header[3];
  const std::uint8_t* body = header + kLongHeaderSize;
  const std::uint32_t bodyLength = f.size - kLongHeaderSize;
  RecordBuffer buffer;
  if (IsCompressedMode(fileMode) && bodyLength != 0) {
    const std::uint32_t length = CompressedLengthOf(body, bodyLength, kLongHeaderSize);
    ReserveLoaded(&buffer, length);
    buffer.resize(length);  // within the reserved capacity: cannot throw
    ExpandBody(&f, kLongHeaderSize, bodyLength, length, buffer.data());
  } else {
    ReserveLoaded(&buffer, bodyLength);
    CopyFromFile(&f, kLongHeaderSize, bodyLength, &buffer);
  }
  f.file.Close();

  const CipherMode cipher = CipherOf(fileMode);
  if (IsRecordCipher(cipher)) Raise(kBadTypeOrMode);
  const std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  // Lists refuse the record ciphers above, so only the whole-body modes act.
  ApplyCipher(env_.cipher, Direction::kDecipher, cipher, buffer.data(), length, 1);

  // The records stay where they were expanded: the buffer becomes the list.
  const LayoutFields& fields = FieldsOf(layout_);
  const bool stored = !(IsCompressedMode(fileMode) && bodyLength != 0);
  // A record that runs past the body: where a stored body is cut short, the
  // file needs the bytes up to the record's end.
  auto raiseCut = [&](std::uint32_t offset, std::uint32_t recordLength) {
    const std::uint64_t end = std::uint64_t{offset} + recordLength;
    if (stored) RaiseTooShort(kReadFileError, f.size, kLongHeaderSize + end, "its records need");
    Raise(kReadFileError,
          "its body expands to " + Bytes(length) + ", its records need " + Bytes(end));
  };
  std::uint32_t offset = 0;
  std::size_t count = 0;
  std::uint32_t largestId = 0;
  while (offset < length) {
    const std::uint32_t remaining = length - offset;
    const std::uint8_t* record = buffer.data() + offset;
    // The length field itself must lie inside the body.
    if (remaining < fields.minimumLength) raiseCut(offset, fields.minimumLength);
    const std::uint32_t n = VariableRecordLength(layout_, record);
    if (n > kMaxVariableRecordLength) {
      Raise(kReadFileError, "a record at body offset " + std::to_string(offset) + " claims " +
                                Bytes(n) + ", more than " + Bytes(kMaxVariableRecordLength));
    }
    if (n == 0) {
      Raise(kZeroLengthRecord,
            "a record at body offset " + std::to_string(offset) + " claims a length of 0");
    }
    // A record too short to hold its own id and length, or running past the
    // body, is damaged.
    if (n < fields.minimumLength) {
      Raise(kReadFileError, "a record at body offset " + std::to_string(offset) + " claims " +
                                Bytes(n) + ", too short for its own id and length");
    }
    if (n > remaining) raiseCut(offset, n);
    const std::uint32_t id = VariableRecordId(layout_, record);
    if (id > largestId) largestId = id;
    ++count;
    offset += n;
  }
  records_.Adopt(std::move(buffer), count);
  maxId_ = largestId;
  SetReady(true);
}

std::uint8_t VariableRecordList::Save(const std::string& path, PendingReplacements* pending) {
  try {
    return SaveFile(path, pending);
  } catch (CVirusException& e) {
    e.NamePath(path);
    throw;
  }
}

std::uint8_t VariableRecordList::SaveFile(const std::string& path, PendingReplacements* pending) {
  if (!Ready()) Raise(kNotInitialized);
  const CipherMode cipher = CipherOf(Mode());
  if (IsRecordCipher(cipher)) Raise(kBadTypeOrMode);
  std::unique_ptr<AtomicFileWriter> writer = NewWriter(env_.platform);
  if (!OpenForSave(env_.platform, writer.get(), path)) {
    if (records_.empty()) return Mode();
    RaiseSystem(env_.platform, kOpenFileError, "the file cannot be created");
  }
  const std::uint64_t total = records_.TotalLength();
  if (total > 0xFFFFFFFFull - 64) Raise(kFileSizeError);
  // The cipher works on a copy: the list stays as it is.
  RecordBuffer data;
  try {
    data = ReserveFilled(static_cast<std::size_t>(total));
    records_.AppendTo(&data);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  const std::uint32_t length = static_cast<std::uint32_t>(total);
  ApplyCipher(env_.cipher, Direction::kEncipher, cipher, data.data(), length, 1);

  const std::uint8_t* body = data.data();
  std::uint32_t bodyLength = length;
  RecordBuffer packed;
  std::uint8_t written = Mode();
  if (IsCompressedMode(Mode()) && length != 0) {
    const std::uint32_t packedLength = CompressBody(data.data(), length, &packed);
    // Lists keep the compressed form whenever compression succeeded at all.
    if (packedLength != 0) {
      body = packed.data();
      bodyLength = packedLength + 4;
    } else {
      written = WithoutCompression(Mode());
    }
  }
  State().SetStoredChecksum(BodyChecksum(body, bodyLength));
  WriteRecordFile(env_.platform, std::move(writer), path, pending, State(), written, body,
                  bodyLength);
  return written;
}

}  // namespace vq
