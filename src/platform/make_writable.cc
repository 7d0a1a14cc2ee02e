#include "platform/make_writable.h"

#include "platform/platform.h"

namespace vq {

void MakeWritable(const std::string& path) {
  Platform* platform = CurrentPlatform();
  bool readOnly = false;
  if (platform->GetReadOnly(path, &readOnly) && readOnly) platform->ClearReadOnly(path);
}

}  // namespace vq
