#include "recordstore/record_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/virus_exception.h"
#include "platform/platform.h"
#include "recordstore/fixed_table.h"
#include "recordstore/mode_cipher.h"
#include "storage/block_codec.h"
#include "storage/coding.h"

namespace vq {

namespace {

// A stored body is read this many bytes at a time; a compressed one a block
// at a time, and no block expands to more.
constexpr std::uint32_t kPieceSize = 65536;
constexpr std::uint32_t kBlockHeaderSize = 4;  // u16 expanded length, u16 packed length
constexpr std::uint32_t kFullBlockLength = 65535;
// The largest piece a cipher deciphers at once: a record of the largest
// fixed-size table, or a 16-byte unit.
constexpr std::uint32_t kMaxCipherPiece = 128;
// Room for a piece, a record of a list waiting for the rest of its bytes,
// and bytes read but not yet deciphered.
constexpr std::uint32_t kBufferSize = kPieceSize + kMaxVariableRecordLength + kMaxCipherPiece;
// As the loaders: the pages of a view count as the process's own memory
// until the view is unmapped, so the file is mapped anew after every window.
constexpr std::uint32_t kReadWindow = 256 * 1024;

// A block sequence needs at least five bytes for every 65535 bytes it
// expands to, so a longer claim cannot be genuine.
bool PlausibleCompressedLength(std::uint32_t unpacked, std::uint32_t sequenceLength) {
  const std::uint64_t blocks =
      (static_cast<std::uint64_t>(unpacked) + kFullBlockLength - 1) / kFullBlockLength;
  return static_cast<std::uint64_t>(sequenceLength) >= blocks * (kBlockHeaderSize + 1);
}

std::uint32_t PieceOf(CipherMode cipher, std::uint32_t recordSize) {
  if (IsRecordCipher(cipher)) return recordSize;
  if (cipher == CipherMode::kScrambleWords) return 4;
  if (cipher == CipherMode::kEncodeBody) return 16;
  return 1;
}

}  // namespace

RecordFileReader::RecordFileReader(const UpdateEnv& env, const FixedTable& table)
    : env_(env),
      isList_(false),
      recordSize_(table.RecordSize()),
      header_(table.Shape().header),
      mainTable_(table.Shape().mainTable),
      kind_(table.Kind()),
      extLength_(table.ExtLength()),
      layout_(RecordLayout::kA),
      dbType_(table.DbType()),
      file_(env.platform) {}

RecordFileReader::RecordFileReader(const UpdateEnv& env, const VariableRecordList& list)
    : env_(env),
      isList_(true),
      recordSize_(0),
      header_(HeaderKind::kLong),
      mainTable_(false),
      kind_(list.Kind()),
      extLength_(kLongExtLength),
      layout_(list.Layout()),
      dbType_(list.DbType()),
      file_(env.platform) {}

RecordFileReader::~RecordFileReader() = default;

std::uint32_t RecordFileReader::MaxRecordLength() const {
  return isList_ ? kMaxVariableRecordLength : recordSize_;
}

void RecordFileReader::Reset() {
  file_.Close();
  size_ = 0;
  hasHeader_ = false;
  fileHeader_ = TableHeader();
  cipher_ = CipherMode::kNone;
  unscrambler_.reset();
  align_ = 1;
  compressed_ = false;
  length_ = 0;
  sequenceAt_ = sequenceEnd_ = position_ = 0;
  produced_ = 0;
  sinceMap_ = 0;
  sourceDone_ = true;
  delivered_ = 0;
  plainBegin_ = plainEnd_ = rawEnd_ = 0;
}

void RecordFileReader::Close() { Reset(); }

void RecordFileReader::Open(const std::string& path) {
  Reset();
  const std::uint32_t headerSize = HeaderSizeOf(header_);
  // A missing file is an empty table; an existing one that cannot be opened,
  // sized or mapped is an error, never an empty table.
  const bool exists = env_.platform.Exists(path);
  file_.Open(path, FileAccess::kRead);
  if (!file_.IsOpen()) {
    if (!exists) return;
    Raise(kOpenFileError);
  }
  if (!file_.QuerySize(&size_)) Raise(kOpenFileError);
  if (size_ < 4) {
    file_.Close();
    return;
  }
  if (size_ < headerSize) Raise(kOpenFileError);
  const std::uint8_t* view = file_.MapView();
  if (view == nullptr) Raise(kOpenFileError);

  if (isList_) {
    if (view[1] != dbType_ || view[2] != kLongExtLength) Raise(kTypeError);
  } else if (view[0] != kind_ || view[2] != extLength_) {
    Raise(kTypeError);
  }
  fileHeader_.kind = view[0];
  fileHeader_.dbType = view[1];
  fileHeader_.extLength = view[2];
  fileHeader_.mode = view[3];
  std::memcpy(fileHeader_.rest.data(), view + 4, headerSize - 4);
  hasHeader_ = true;
  if (mainTable_ && view[kFormatFlagOffset] > 1) Raise(kBadTypeOrMode);

  const std::uint8_t fileMode = view[3];
  const std::uint32_t bodyLength = size_ - headerSize;
  compressed_ = IsCompressedMode(fileMode) && bodyLength != 0;
  sequenceAt_ = headerSize;
  sequenceEnd_ = size_;
  length_ = bodyLength;
  if (compressed_) {
    if (bodyLength < 4) Raise(kFileSizeError);
    length_ = DecodeFixed32(view + headerSize);
    if (!PlausibleCompressedLength(length_, bodyLength - 4)) Raise(kFileSizeError);
    if (!isList_ && length_ > kMaxCompressedLength) Raise(kFileSizeError);
    sequenceAt_ = headerSize + 4;
  }
  position_ = sequenceAt_;
  sourceDone_ = position_ == sequenceEnd_ && !compressed_;
  cipher_ = CipherOf(fileMode);
  if (!isList_) {
    if (length_ % recordSize_ != 0) Raise(kFileSizeError);
    if (!CipherFitsRecordSize(cipher_, recordSize_)) Raise(kBadTypeOrMode);
  }

  try {
    buffer_.reset(new std::uint8_t[kBufferSize]);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
  if (isList_ && IsRecordCipher(cipher_)) RaiseAfterBody(kBadTypeOrMode);
  align_ = PieceOf(cipher_, recordSize_);
  if (cipher_ == CipherMode::kScrambleWords || cipher_ == CipherMode::kEncodeBody)
    unscrambler_.emplace(length_);
}

void RecordFileReader::RemapIfDue() {
  if (sinceMap_ < kReadWindow) return;
  if (file_.MapView() == nullptr) Raise(kOpenFileError);
  sinceMap_ = 0;
}

void RecordFileReader::NextStoredPiece() {
  RemapIfDue();
  const std::uint32_t n = std::min(kPieceSize, sequenceEnd_ - position_);
  std::memcpy(buffer_.get() + rawEnd_, file_.View() + position_, n);
  position_ += n;
  sinceMap_ += n;
  rawEnd_ += n;
  produced_ += n;
  sourceDone_ = position_ == sequenceEnd_;
}

// One block of the sequence, with the loaders' checks: a header and its
// data inside the body, no more bytes than the length word claims, and
// exactly that many once the sequence ends.
void RecordFileReader::NextBlock() {
  if (position_ < sequenceEnd_) {
    RemapIfDue();
    const std::uint8_t* block = file_.View() + position_;
    const std::uint32_t left = sequenceEnd_ - position_;
    if (left < kBlockHeaderSize) Raise(kFileSizeError);
    const std::uint32_t n = DecodeFixed16(block);
    const std::uint32_t packed = DecodeFixed16(block + 2);
    const std::uint32_t stored = packed != 0 ? packed : n;  // 0: a raw block
    if (stored > left - kBlockHeaderSize) Raise(kFileSizeError);
    if (n > length_ - produced_) Raise(kFileSizeError);
    if (DecompressBlocks(buffer_.get() + rawEnd_, n, kBlockHeaderSize + stored, block) != 1)
      Raise(kFileSizeError);
    position_ += kBlockHeaderSize + stored;
    sinceMap_ += kBlockHeaderSize + stored;
    rawEnd_ += n;
    produced_ += n;
  }
  if (position_ == sequenceEnd_) {
    if (produced_ != length_) Raise(kFileSizeError);
    sourceDone_ = true;
  }
}

void RecordFileReader::Decipher() {
  const std::uint32_t raw = rawEnd_ - plainEnd_;
  // Record ciphers take whole records; the body ciphers take whole units
  // but at the end of the body.
  const std::uint32_t n = sourceDone_ && !IsRecordCipher(cipher_) ? raw : raw / align_ * align_;
  std::uint8_t* data = buffer_.get() + plainEnd_;
  switch (cipher_) {
    case CipherMode::kScrambleWords:
      unscrambler_->Apply(data, n);
      break;
    case CipherMode::kEncodeBody:
      env_.cipher.DecodeBodyPiece(data, n, sourceDone_, &*unscrambler_);
      break;
    default:
      ApplyCipher(env_.cipher, Direction::kDecipher, cipher_, data, n, isList_ ? 1 : recordSize_);
      break;
  }
  plainEnd_ += n;
}

void RecordFileReader::Fill() {
  // What waits, and what is not deciphered yet, moves to the front.
  const std::uint32_t kept = rawEnd_ - plainBegin_;
  if (plainBegin_ != 0) std::memmove(buffer_.get(), buffer_.get() + plainBegin_, kept);
  plainEnd_ -= plainBegin_;
  rawEnd_ = kept;
  plainBegin_ = 0;
  if (compressed_) {
    NextBlock();
  } else {
    NextStoredPiece();
  }
  Decipher();
}

void RecordFileReader::EnsureWaiting(std::uint32_t n) {
  while (Waiting() < n && !sourceDone_) Fill();
}

void RecordFileReader::Drain() {
  while (!sourceDone_) {
    plainBegin_ = plainEnd_ = rawEnd_ = 0;
    NextBlock();
  }
  plainBegin_ = plainEnd_ = rawEnd_ = 0;
}

void RecordFileReader::RaiseAfterBody(int code) {
  if (compressed_) Drain();
  Raise(code);
}

RecordFileReader::Chunk RecordFileReader::Read(std::uint8_t* out, std::size_t capacity,
                                               std::size_t maxRecords) {
  if (!hasHeader_) return {};
  const Chunk chunk =
      isList_ ? ReadList(out, capacity, maxRecords) : ReadFixed(out, capacity, maxRecords);
  // The loaders expand the whole body, so what follows the last record
  // must still be a sound end of the block sequence.
  if (delivered_ == length_ && compressed_ && !sourceDone_) Drain();
  return chunk;
}

RecordFileReader::Chunk RecordFileReader::ReadFixed(std::uint8_t* out, std::size_t capacity,
                                                    std::size_t maxRecords) {
  const std::size_t wanted = std::min(maxRecords, capacity / recordSize_);
  Chunk chunk;
  while (chunk.records < wanted && delivered_ < length_) {
    EnsureWaiting(recordSize_);
    const std::size_t whole = Waiting() / recordSize_;
    // Cannot happen after the checks on the lengths; never reads past them.
    if (whole == 0) Raise(kFileSizeError);
    const std::size_t take = std::min(whole, wanted - chunk.records);
    const std::uint32_t bytes = static_cast<std::uint32_t>(take * recordSize_);
    std::memcpy(out + chunk.bytes, buffer_.get() + plainBegin_, bytes);
    plainBegin_ += bytes;
    delivered_ += bytes;
    chunk.records += take;
    chunk.bytes += bytes;
  }
  return chunk;
}

RecordFileReader::Chunk RecordFileReader::ReadList(std::uint8_t* out, std::size_t capacity,
                                                   std::size_t maxRecords) {
  const LayoutFields& fields = FieldsOf(layout_);
  Chunk chunk;
  while (chunk.records < maxRecords && delivered_ < length_) {
    const std::uint32_t remaining = length_ - delivered_;
    // The length field itself must lie inside the body.
    if (remaining < fields.minimumLength) RaiseAfterBody(kReadFileError);
    EnsureWaiting(fields.minimumLength);
    if (Waiting() < fields.minimumLength) Raise(kFileSizeError);
    const std::uint8_t* record = buffer_.get() + plainBegin_;
    const std::uint32_t n = VariableRecordLength(layout_, record);
    if (n > kMaxVariableRecordLength) RaiseAfterBody(kReadFileError);
    if (n == 0) RaiseAfterBody(kZeroLengthRecord);
    // A record too short to hold its own id and length, or running past the
    // body, is damaged.
    if (n < fields.minimumLength || n > remaining) RaiseAfterBody(kReadFileError);
    if (chunk.bytes + n > capacity) break;
    EnsureWaiting(n);
    if (Waiting() < n) Raise(kFileSizeError);
    std::memcpy(out + chunk.bytes, buffer_.get() + plainBegin_, n);
    plainBegin_ += n;
    delivered_ += n;
    ++chunk.records;
    chunk.bytes += n;
  }
  return chunk;
}

}  // namespace vq
