// The catalogue of error codes shared by the product's libraries, with the
// message text of each code.
#ifndef VQ_ENTRY_ERRORS_H_
#define VQ_ENTRY_ERRORS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq {

struct ErrorEntry {
  std::int32_t code;
  const char* text;
};

// Every code that has a message, in ascending order.
extern const ErrorEntry kErrorCatalogue[];
extern const std::size_t kErrorCatalogueSize;

// The message of a code, or null when the code has none.
const char* ErrorMessage(std::int32_t code);

// The message of a code, or "return code: <code>: UNKNOWN" when it has none.
std::string ErrorCodeText(std::int32_t code);

// ErrorCodeText, and also prints "return code:<code>\t<text>" as a line on standard output, for
// the tools that report codes.
std::string ErrorText(std::int32_t code);

}  // namespace vq

#endif  // VQ_ENTRY_ERRORS_H_
