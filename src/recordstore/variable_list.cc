#include "recordstore/variable_list.h"

#include <functional>
#include <new>
#include <utility>

#include "common/virus_exception.h"

namespace vq {

namespace {
// Layout D keeps its length in bits 0-23 of the u32 at offset 4.
constexpr LayoutFields kLayouts[] = {
    {4, 8, 10},   // A: id at 4, u16 length at 8
    {0, 10, 12},  // B: id at 0, u16 length at 10
    {0, 4, 6},    // C: id at 0, u16 length at 4
    {0, 4, 8},    // D: id at 0, 24-bit length at 4
};
}  // namespace

// Layout D's length word: the length in its low 24 bits, another byte above.
inline constexpr std::uint32_t kLayoutDLengthMask = 0x00FFFFFF;
inline constexpr int kLayoutDTopShift = 24;

// The enum's value is the row number, so the rows of kLayouts must stay in the order kA to kD.
const LayoutFields& FieldsOf(RecordLayout layout) { return kLayouts[static_cast<int>(layout)]; }

std::uint32_t VariableRecordLength(RecordLayout layout, const std::uint8_t* record) {
  const LayoutFields& f = FieldsOf(layout);
  if (layout == RecordLayout::kD)
    return DecodeFixed32(record + f.lengthOffset) & kLayoutDLengthMask;
  return DecodeFixed16(record + f.lengthOffset);
}

void SetVariableRecordLength(RecordLayout layout, std::uint8_t* record, std::uint32_t length) {
  const std::uint8_t topByte =
      layout == RecordLayout::kD
          ? static_cast<std::uint8_t>(DecodeFixed32(record + FieldsOf(layout).lengthOffset) >>
                                      kLayoutDTopShift)
          : 0;
  SetVariableRecordLength(layout, record, length, topByte);
}

void SetVariableRecordLength(RecordLayout layout, std::uint8_t* record, std::uint32_t length,
                             std::uint8_t topByte) {
  std::uint8_t* field = record + FieldsOf(layout).lengthOffset;
  if (layout == RecordLayout::kD) {
    EncodeFixed32(field, (length & kLayoutDLengthMask) | static_cast<std::uint32_t>(topByte)
                                                             << kLayoutDTopShift);
  } else {
    EncodeFixed16(field, static_cast<std::uint16_t>(length));
  }
}

std::uint32_t VariableRecordId(RecordLayout layout, const std::uint8_t* record) {
  return DecodeFixed32(record + FieldsOf(layout).idOffset);
}

// The minimum is tested first, so that the length field of a record too short to hold it is not
// read: for layout A, 9 bytes fail before the read.
bool VariableRecords::StatesOwnLength(const std::uint8_t* record, std::size_t n) const {
  return n >= FieldsOf(layout_).minimumLength && VariableRecordLength(layout_, record) == n;
}

const std::uint8_t* VariableRecords::Place(std::size_t offset) const {
  if (offset < bytes_.size()) return bytes_.data() + offset;
  return extra_.data() + (offset - bytes_.size());
}

// Once lengths are kept they win over the records' own fields, since at least one field may not
// give the record's size.
std::size_t VariableRecords::LengthAt(std::size_t i, const std::uint8_t* record) const {
  if (!lengths_.empty()) return lengths_[i];
  return VariableRecordLength(layout_, record);
}

RecordBytes VariableRecords::At(std::size_t i, std::size_t offset) const {
  const std::uint8_t* record = Place(offsets_.empty() ? offset : offsets_[i]);
  return RecordBytes(record, LengthAt(i, record));
}

// Without an index all records lie in bytes_, so the next one starts where this one ends. Lengths
// 10, 12 and 14 give offsets 0, 10 and 22.
std::size_t VariableRecords::NextOffset(std::size_t i, std::size_t offset) const {
  if (!offsets_.empty()) return 0;  // the index gives every offset
  return offset + LengthAt(i, bytes_.data() + offset);
}

RecordBytes VariableRecords::operator[](std::size_t i) const {
  if (!offsets_.empty()) return At(i, 0);
  std::size_t offset = 0;
  for (std::size_t j = 0; j < i; ++j) offset = NextOffset(j, offset);
  return At(i, offset);
}

void VariableRecords::AppendTo(RecordBuffer* out) const {
  out->reserve(out->size() + TotalLength());
  // With an index, the first buffer still is the whole list in order as long as no record was
  // moved or added, so one copy will do.
  if (offsets_.empty() || (!moved_ && extra_.empty())) {
    out->insert(out->end(), bytes_.begin(), bytes_.end());
    return;
  }
  for (const RecordBytes r : *this) out->insert(out->end(), r.begin(), r.end());
}

VariableRecords& VariableRecords::operator=(const std::vector<std::vector<std::uint8_t>>& records) {
  std::size_t total = 0;
  bool statesLengths = true;
  for (const auto& r : records) {
    total += r.size();
    statesLengths = statesLengths && StatesOwnLength(r.data(), r.size());
  }
  RecordBuffer bytes;
  bytes.reserve(total);
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  RecordVector<std::uint32_t> lengths;
  if (!statesLengths) {
    lengths.reserve(records.size());
    for (const auto& r : records) lengths.push_back(static_cast<std::uint32_t>(r.size()));
  }
  clear();
  bytes_ = std::move(bytes);
  lengths_ = std::move(lengths);
  count_ = records.size();
  return *this;
}

VariableRecords::operator std::vector<std::vector<std::uint8_t>>() const {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(count_);
  for (const RecordBytes r : *this) out.emplace_back(r.begin(), r.end());
  return out;
}

void VariableRecords::KeepLengths() {
  if (!lengths_.empty() || count_ == 0) return;
  RecordVector<std::uint32_t> lengths;
  lengths.reserve(count_ + 1);
  for (const RecordBytes r : *this) lengths.push_back(static_cast<std::uint32_t>(r.size()));
  lengths_ = std::move(lengths);
}

namespace {

// Empties a buffer and gives its memory back: assigning `{}` to a vector
// picks the initializer-list assignment, which keeps the capacity.
template <class Buffer>
void FreeStorage(Buffer& buffer) {
  Buffer().swap(buffer);
}

template <class Bytes>
bool Inside(const Bytes& v, const std::uint8_t* p) {
  // std::less orders pointers into unrelated buffers too, where a plain < has no specified result.
  return !v.empty() && std::less_equal<const std::uint8_t*>()(v.data(), p) &&
         std::less<const std::uint8_t*>()(p, v.data() + v.size());
}

// Appends n bytes to `v`, also when they lie in `v` itself.
template <class Bytes>
void AppendBytes(Bytes* v, const std::uint8_t* p, std::size_t n) {
  // Growing `v` may free the storage that p points into, so bytes from `v` itself are copied out
  // first.
  if (Inside(*v, p)) {
    const std::vector<std::uint8_t> copy(p, p + n);
    v->insert(v->end(), copy.begin(), copy.end());
  } else {
    v->insert(v->end(), p, p + n);
  }
}

}  // namespace

std::size_t VariableRecords::AppendExtra(const std::uint8_t* record, std::size_t n) {
  const std::size_t offset = bytes_.size() + extra_.size();
  AppendBytes(&extra_, record, n);
  return offset;
}

void VariableRecords::push_back(const std::uint8_t* record, std::size_t n) {
  const bool statesLength = StatesOwnLength(record, n);
  // Must come before the append: the lengths kept here have to be those of the count_ records
  // already in the list.
  if (!statesLength) KeepLengths();
  const bool keepLength = !lengths_.empty() || !statesLength;
  // Each step that can fail undoes the ones before, so that a failure
  // changes nothing.
  if (offsets_.empty()) {
    AppendBytes(&bytes_, record, n);
  } else {
    // Taken before the bytes are added, so it is the very offset that AppendExtra works out.
    offsets_.push_back(bytes_.size() + extra_.size());
    try {
      AppendExtra(record, n);
    } catch (...) {
      offsets_.pop_back();
      throw;
    }
  }
  if (keepLength) {
    try {
      lengths_.push_back(static_cast<std::uint32_t>(n));
    } catch (...) {
      if (offsets_.empty()) {
        bytes_.resize(bytes_.size() - n);
      } else {
        offsets_.pop_back();
        extra_.resize(extra_.size() - n);
      }
      throw;
    }
  }
  ++count_;
}

void VariableRecords::Index(std::size_t room) {
  if (!offsets_.empty() || count_ == 0) return;
  RecordVector<std::size_t> offsets;
  offsets.reserve(count_ + room);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    offsets.push_back(offset);
    offset = NextOffset(i, offset);
  }
  offsets_ = std::move(offsets);
}

void VariableRecords::Replace(std::size_t i, const std::uint8_t* record, std::size_t n) {
  Index();
  if (!StatesOwnLength(record, n)) KeepLengths();
  const RecordBytes old = At(i, 0);
  // A record of equal length is overwritten in place, so no offset or length changes. The source
  // may overlap the place, hence memmove.
  if (n == old.size()) {
    const std::size_t at = offsets_[i];
    std::uint8_t* place =
        at < bytes_.size() ? bytes_.data() + at : extra_.data() + (at - bytes_.size());
    if (n != 0) std::memmove(place, record, n);
    return;
  }
  // Another length: the record goes to the second buffer; its old bytes stay
  // unused until Compact.
  offsets_[i] = AppendExtra(record, n);
  if (!lengths_.empty()) lengths_[i] = static_cast<std::uint32_t>(n);
  // Counts the old bytes whichever buffer holds them, which keeps TotalLength right. With records
  // of 10, 12 and 14 bytes, replacing the second by one of 20 gives 36 + 20 - 12 = 44.
  garbage_ += old.size();
  moved_ = true;
}

void VariableRecords::Compact() {
  if (offsets_.empty()) return;
  const std::size_t total = TotalLength();
  if ((moved_ || !extra_.empty()) && total <= bytes_.capacity()) {
    // The list fits the first buffer's storage (a loaded list has room for
    // more): the records move inside it rather than to new storage. Runs of
    // records that stay together are planned first, before anything moves.
    struct Run {
      std::size_t from;  // in bytes_, or in extra_ when fromExtra
      std::size_t to;
      std::size_t length;
      bool fromExtra;
    };
    std::vector<Run> runs;
    std::size_t to = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t at = offsets_[i];
      const bool fromExtra = at >= bytes_.size();
      const std::size_t from = fromExtra ? at - bytes_.size() : at;
      const std::size_t n = LengthAt(i, Place(at));
      if (!runs.empty() && runs.back().fromExtra == fromExtra &&
          runs.back().from + runs.back().length == from) {
        runs.back().length += n;
      } else {
        runs.push_back({from, to, n, fromExtra});
      }
      to += n;
    }
    // A run moving towards the front lands on bytes of runs before it, which
    // have already moved; one moving towards the back, on bytes of runs
    // after it, which move first. Records of the second buffer go last, over
    // bytes left behind.
    if (total > bytes_.size()) bytes_.resize(total);  // within capacity: cannot throw
    std::uint8_t* base = bytes_.data();
    for (const Run& r : runs) {
      if (!r.fromExtra && r.to < r.from) std::memmove(base + r.to, base + r.from, r.length);
    }
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
      if (!r->fromExtra && r->to > r->from) std::memmove(base + r->to, base + r->from, r->length);
    }
    for (const Run& r : runs) {
      if (r.fromExtra) std::memcpy(base + r.to, extra_.data() + r.from, r.length);
    }
    bytes_.resize(total);
  } else if (moved_ || !extra_.empty()) {
    RecordBuffer bytes;
    AppendTo(&bytes);
    bytes_ = std::move(bytes);
  }
  FreeStorage(offsets_);
  FreeStorage(extra_);
  garbage_ = 0;
  moved_ = false;
}

void VariableRecords::Adopt(RecordBuffer&& bytes, std::size_t count) {
  clear();
  bytes_ = std::move(bytes);
  count_ = count;
}

void VariableRecords::clear() {
  FreeStorage(bytes_);
  FreeStorage(lengths_);
  FreeStorage(offsets_);
  FreeStorage(extra_);
  count_ = 0;
  garbage_ = 0;
  moved_ = false;
}

// The caller rules out self-assignment, which would end with clear() emptying the list. The layout
// comes along because the records can be read only with it.
void VariableRecords::TakeFrom(VariableRecords& other) noexcept {
  layout_ = other.layout_;
  bytes_ = std::move(other.bytes_);
  lengths_ = std::move(other.lengths_);
  offsets_ = std::move(other.offsets_);
  extra_ = std::move(other.extra_);
  count_ = std::exchange(other.count_, 0);
  garbage_ = std::exchange(other.garbage_, 0);
  moved_ = std::exchange(other.moved_, false);
  other.clear();
}

// Compares the records' bytes in order, so a list with an index can equal a compacted one. The
// layouts are not compared.
bool operator==(const VariableRecords& a, const VariableRecords& b) {
  if (a.count_ != b.count_) return false;
  auto j = b.begin();
  for (const RecordBytes r : a) {
    if (!(r == *j)) return false;
    ++j;
  }
  return true;
}

VariableRecordList::VariableRecordList(const UpdateEnv& env, RecordLayout layout,
                                       TableIdentity identity)
    : env_(env), layout_(layout), records_(layout) {
  SetIdentity(identity);
}

// The copy's size comes from the record's own length field, so the caller must have that many
// bytes readable at `record`.
void VariableRecordList::Append(const std::uint8_t* record) {
  if (record == nullptr) Raise(kArgumentError);
  if (!Ready()) Raise(kNotInitialized);
  const std::uint32_t length = VariableRecordLength(layout_, record);
  try {
    records_.push_back(record, length);
  } catch (const std::bad_alloc&) {
    Raise(kAllocMemoryError);
  }
}

}  // namespace vq
