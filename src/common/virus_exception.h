// The one exception type of the library and the codes it raises. The texts of
// the whole catalogue live in entry/errors.cc.
#ifndef VQ_COMMON_VIRUS_EXCEPTION_H_
#define VQ_COMMON_VIRUS_EXCEPTION_H_

#include <cstdint>
#include <string>
#include <utility>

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

// Raised by value, caught by reference. Carries the code the run counts and,
// for reports, an optional reason in words and the file it concerns; the
// run's outcome depends on the code alone.
class CVirusException {
 public:
  explicit CVirusException(std::int32_t code) : code_(code) {}
  CVirusException(std::int32_t code, std::string reason)
      : code_(code), reason_(std::move(reason)) {}
  std::int32_t code() const { return code_; }
  // Empty when the raiser gave none.
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  // The file being worked on when the error arose; a caller that knows it
  // names it on the way up, the innermost name wins.
  void NamePath(const std::string& path) {
    if (path_.empty()) path_ = path;
  }

 private:
  std::int32_t code_;
  std::string reason_;
  std::string path_;
};

[[noreturn]] inline void Raise(std::int32_t code) { throw CVirusException(code); }
[[noreturn]] inline void Raise(std::int32_t code, std::string reason) {
  throw CVirusException(code, std::move(reason));
}

}  // namespace vq

#endif  // VQ_COMMON_VIRUS_EXCEPTION_H_
