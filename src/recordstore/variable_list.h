// Companion tables of variable-length records (layouts A to D). Each record
// states its own length; the layout says where the id and the length lie.
#ifndef VQ_RECORDSTORE_VARIABLE_LIST_H_
#define VQ_RECORDSTORE_VARIABLE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "recordstore/record_buffer.h"
#include "recordstore/record_header.h"
#include "recordstore/record_set_state.h"
#include "recordstore/update_env.h"

namespace vq {

class PendingReplacements;

enum class RecordLayout : std::uint8_t { kA, kB, kC, kD };

inline constexpr std::uint32_t kMaxVariableRecordLength = 10240;

struct LayoutFields {
  std::uint32_t idOffset;
  std::uint32_t lengthOffset;
  // Bytes a record needs to hold its own id and length fields.
  std::uint32_t minimumLength;
};

const LayoutFields& FieldsOf(RecordLayout layout);
// Length and id of a record of the layout; the record holds at least
// minimumLength bytes.
std::uint32_t VariableRecordLength(RecordLayout layout, const std::uint8_t* record);
std::uint32_t VariableRecordId(RecordLayout layout, const std::uint8_t* record);
// Writes `length` into the record's length field. Layout D's length is the
// low 24 bits of a word whose top byte is not part of it: the first form
// keeps that byte, the second stores `topByte` there (other layouts have no
// such byte and ignore it). REQUIRES: the record holds minimumLength bytes.
void SetVariableRecordLength(RecordLayout layout, std::uint8_t* record, std::uint32_t length);
void SetVariableRecordLength(RecordLayout layout, std::uint8_t* record, std::uint32_t length,
                             std::uint8_t topByte);

// One stored record of a list: a read-only view of its bytes, valid until the
// list changes.
class RecordBytes {
 public:
  using value_type = std::uint8_t;
  using iterator = const std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  RecordBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  // A copy of the bytes.
  operator std::vector<std::uint8_t>() const { return {data_, data_ + size_}; }

  friend bool operator==(RecordBytes a, RecordBytes b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }
  friend bool operator==(RecordBytes a, const std::vector<std::uint8_t>& b) {
    return a == RecordBytes(b.data(), b.size());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The records of a list, back to back in one buffer in list order. A heap
// block per record would cost more than the records themselves (a list of
// 100000 records of some 44 bytes took twice its size).
//
// A record is found by its own length field, so the list keeps no data per
// record. Records whose length field does not give their size (only ever put
// in from outside, by assignment) make the list keep every record's length.
//
// For changes by position the list first builds an index of offsets (Index).
// While it has one, records added or replaced by one of another length go to
// a second buffer and the first one keeps its size; Compact then makes one
// run in list order again and drops the index. So a merge of a few records
// into a long list copies the list once, not once per record.
class VariableRecords {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RecordBytes;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = RecordBytes;

    const_iterator() = default;
    RecordBytes operator*() const { return list_->At(index_, offset_); }
    const_iterator& operator++() {
      offset_ = list_->NextOffset(index_, offset_);
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    friend class VariableRecords;
    const_iterator(const VariableRecords* list, std::size_t index, std::size_t offset)
        : list_(list), index_(index), offset_(offset) {}
    const VariableRecords* list_ = nullptr;
    std::size_t index_ = 0;
    std::size_t offset_ = 0;  // of record index_ while the list has no index
  };
  using iterator = const_iterator;
  using value_type = RecordBytes;

  explicit VariableRecords(RecordLayout layout) : layout_(layout) {}
  VariableRecords(const VariableRecords&) = default;
  VariableRecords& operator=(const VariableRecords&) = default;
  // A moved-from list is empty.
  VariableRecords(VariableRecords&& other) noexcept : layout_(other.layout_) { TakeFrom(other); }
  VariableRecords& operator=(VariableRecords&& other) noexcept {
    if (this != &other) TakeFrom(other);
    return *this;
  }
  // Copies of the records, in this order.
  VariableRecords& operator=(const std::vector<std::vector<std::uint8_t>>& records);
  operator std::vector<std::vector<std::uint8_t>>() const;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, count_, 0}; }
  // Constant time with an index, a walk from the first record without.
  RecordBytes operator[](std::size_t i) const;
  // Sum of the records' lengths.
  std::size_t TotalLength() const { return bytes_.size() + extra_.size() - garbage_; }
  // Appends the records back to back to `out` (TotalLength() bytes); raises
  // std::bad_alloc.
  void AppendTo(RecordBuffer* out) const;

  // These raise std::bad_alloc and then leave the list as it was.
  void push_back(const std::uint8_t* record, std::size_t n);
  // Builds the index first.
  void Replace(std::size_t i, const std::uint8_t* record, std::size_t n);
  // `room` records can then be added without the index growing.
  void Index(std::size_t room = 0);
  void Compact();

  // Takes `bytes` as the list: `count` records, each stating its own length,
  // that fill it exactly (the loader has checked them).
  void Adopt(RecordBuffer&& bytes, std::size_t count);
  // Empties the list and gives its memory back.
  void clear();

  friend bool operator==(const VariableRecords& a, const VariableRecords& b);

 private:
  // Whether a record of n bytes states n in its own length field.
  bool StatesOwnLength(const std::uint8_t* record, std::size_t n) const;
  const std::uint8_t* Place(std::size_t offset) const;
  std::size_t LengthAt(std::size_t i, const std::uint8_t* record) const;
  RecordBytes At(std::size_t i, std::size_t offset) const;
  std::size_t NextOffset(std::size_t i, std::size_t offset) const;
  // Every record's length in lengths_, for a record that does not state it.
  void KeepLengths();
  // Appends to the second buffer; returns the record's offset.
  std::size_t AppendExtra(const std::uint8_t* record, std::size_t n);
  // The records and layout of `other`, leaving it empty.
  void TakeFrom(VariableRecords& other) noexcept;

  RecordLayout layout_;
  RecordBuffer bytes_;
  std::size_t count_ = 0;
  RecordVector<std::uint32_t> lengths_;  // empty while every record states its length
  // With an index only: offsets_[i] is record i's place, in bytes_ below
  // bytes_.size() and in extra_ from there on.
  RecordVector<std::size_t> offsets_;
  RecordBuffer extra_;
  std::size_t garbage_ = 0;  // bytes of replaced records
  bool moved_ = false;       // a record is no longer in its place in bytes_
};

class VariableRecordList : public RecordSetState {
 public:
  // A package's list: kind 0x13, mode 3.
  VariableRecordList(const UpdateEnv& env, RecordLayout layout, std::uint8_t databaseType)
      : VariableRecordList(env, layout, {kIncrementalCompanion, databaseType, 3}) {}
  // Reads and writes its file through env; written files carry `identity`.
  VariableRecordList(const UpdateEnv& env, RecordLayout layout, TableIdentity identity);
  virtual ~VariableRecordList() = default;
  VariableRecordList(const VariableRecordList&) = delete;
  VariableRecordList& operator=(const VariableRecordList&) = delete;

  // Fills the list from the file at `path`; the file's type must be the
  // list's.
  void Load(const std::string& path);
  // Writes the list to the file at `path` in its own mode, but stored rather
  // than compressed when compression fails; returns the mode written and
  // leaves the list's own. With `pending` the file is written but its flush
  // and rename are left to it. Raises 125 when the list is not ready.
  std::uint8_t Save(const std::string& path, PendingReplacements* pending = nullptr);
  // Appends a copy of exactly the record's own length: 123 for null, 125
  // when not ready.
  void Append(const std::uint8_t* record);
  // Releases every record and its memory.
  void Clear() { records_.clear(); }
  const VariableRecords& Records() const { return records_; }
  // For an owner that merges into the list or sets it whole.
  VariableRecords& MutableRecords() { return records_; }
  std::size_t Count() const { return records_.size(); }
  RecordLayout Layout() const { return layout_; }
  std::uint32_t IdOf(RecordBytes record) const { return VariableRecordId(layout_, record.data()); }

  // The largest id the last Load met (0 for an empty file); all ones before.
  std::uint32_t MaxId() const { return maxId_; }

 private:
  // Load and Save without naming the file in the errors they raise.
  void LoadFile(const std::string& path);
  std::uint8_t SaveFile(const std::string& path, PendingReplacements* pending);

  UpdateEnv env_;
  RecordLayout layout_;
  VariableRecords records_;
  std::uint32_t maxId_ = 0xFFFFFFFF;
};

// The installed table's list; behaves as its base.
class InstalledVariableRecordList : public VariableRecordList {
 public:
  using VariableRecordList::VariableRecordList;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_VARIABLE_LIST_H_
