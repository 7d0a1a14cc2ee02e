#ifndef VQ_PLATFORM_MAKE_WRITABLE_H_
#define VQ_PLATFORM_MAKE_WRITABLE_H_

#include <string>

#include "platform/platform.h"

namespace vq {

// Clears the read-only attribute of an existing file so that it can be
// rewritten; a missing or already writable file is left alone.
void MakeWritable(Platform& platform, const std::string& path);

}  // namespace vq

#endif  // VQ_PLATFORM_MAKE_WRITABLE_H_
