// The one exception type of the library and the codes it raises. The texts of
// the whole catalogue live in entry/errors.cc.
#ifndef VQ_COMMON_VIRUS_EXCEPTION_H_
#define VQ_COMMON_VIRUS_EXCEPTION_H_

#include <cstdint>

namespace vq {

enum ErrorCode : std::int32_t {
  kSuccess = 0,
  kBadTypeOrMode = 8,  // no descriptor, unhandled cipher mode, formatFlag > 1
  kOpenFileError = 102,
  kReadFileError = 103,
  kWriteFileError = 104,
  kFileSizeError = 107,
  kAllocMemoryError = 110,
  kConvertVersionError = 116,
  kRecordNotFound = 117,
  kArgumentError = 123,
  kArgumentNull = 124,
  kNotInitialized = 125,
  kTypeError = 126,
  kZeroLengthRecord = 132,
  kRecordNotMatch = 2007,
};

// Raised by value, caught by reference; carries only the code.
class CVirusException {
 public:
  explicit CVirusException(std::int32_t code) : code_(code) {}
  std::int32_t code() const { return code_; }

 private:
  std::int32_t code_;
};

[[noreturn]] inline void Raise(std::int32_t code) { throw CVirusException(code); }

}  // namespace vq

#endif  // VQ_COMMON_VIRUS_EXCEPTION_H_
