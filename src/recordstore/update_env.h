// What every layer below the exports needs of the run that calls it: the
// platform through which it reaches the file system and the record cipher
// keyed for the run. The exports build one per call and pass it down; tests
// build their own. Nothing below the exports reaches for a process-wide one.
#ifndef VQ_RECORDSTORE_UPDATE_ENV_H_
#define VQ_RECORDSTORE_UPDATE_ENV_H_

#include "platform/platform.h"
#include "storage/record_cipher.h"

namespace vq {

// REQUIRES: both outlive every object that holds the env. The apply phase
// calls the platform and the cipher's bulk forms from several threads.
struct UpdateEnv {
  Platform& platform;
  RecordCipher& cipher;
  // Threads the apply phase may use: 0 as the build settings and the
  // machine decide, else exactly this many (tests run 1 and 2).
  unsigned threads = 0;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_UPDATE_ENV_H_
