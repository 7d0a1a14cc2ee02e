/*
 * Queries the attribute before clearing it; a failed query or clear is not reported.
 */
#include "platform/make_writable.h"

#include "platform/platform.h"

namespace vq {

void MakeWritable(Platform& platform, const std::string& path) {
  bool readOnly = false;
  if (platform.GetReadOnly(path, &readOnly) && readOnly) platform.ClearReadOnly(path);
}

}  // namespace vq
