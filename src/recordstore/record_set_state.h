// What every record set keeps beside its records, whether of fixed-size or
// variable-length records: its header and whether it is ready.
#ifndef VQ_RECORDSTORE_RECORD_SET_STATE_H_
#define VQ_RECORDSTORE_RECORD_SET_STATE_H_

#include <cstdint>

#include "recordstore/record_header.h"

namespace vq {

class RecordSetState {
 public:
  // Whether the set was loaded or marked ready: only then may it grow or be
  // saved.
  bool Ready() const { return ready_; }
  // Readies a set built in memory rather than loaded.
  void MarkReady() { ready_ = true; }

  std::uint8_t Kind() const { return header_.kind; }
  std::uint8_t DbType() const { return header_.dbType; }
  std::uint8_t Mode() const { return header_.mode; }
  std::uint8_t ExtLength() const { return header_.extLength; }
  // The header bytes after the first four, as loaded or to be written.
  const HeaderRest& Header() const { return header_.rest; }
  std::uint32_t StoredChecksum() const { return header_.StoredChecksum(); }

  // Gives the set what the header of each file it writes starts with (and,
  // through the kind or type, what a loaded file must be).
  void SetIdentity(TableIdentity identity) { header_.SetIdentity(identity); }
  // The mode of the next Save; an owner that keeps what Save wrote, or saves
  // a copy in another mode, sets it.
  void SetMode(std::uint8_t mode) { header_.mode = mode; }

 protected:
  RecordSetState() = default;
  ~RecordSetState() = default;
  TableHeader& State() { return header_; }
  const TableHeader& State() const { return header_; }
  void SetReady(bool ready) { ready_ = ready; }

 private:
  TableHeader header_;
  bool ready_ = false;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_RECORD_SET_STATE_H_
