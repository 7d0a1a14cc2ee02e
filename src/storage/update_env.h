// What every layer below the exports needs of the run that calls it: the
// platform through which it reaches the file system and the record cipher
// keyed for the run. The exports build one per call and pass it down; tests
// build their own. Nothing below the exports reaches for a process-wide one.
#ifndef VQ_STORAGE_UPDATE_ENV_H_
#define VQ_STORAGE_UPDATE_ENV_H_

#include "platform/platform.h"
#include "storage/record_cipher.h"

namespace vq {

// REQUIRES: both outlive every object that holds the env.
struct UpdateEnv {
  Platform& platform;
  RecordCipher& cipher;
};

}  // namespace vq

#endif  // VQ_STORAGE_UPDATE_ENV_H_
