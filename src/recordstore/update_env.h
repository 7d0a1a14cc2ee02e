// What every layer below the exports needs of the run that calls it: the
// platform through which it reaches the file system and the record cipher
// keyed for the run. The exports build one per call and pass it down; tests
// build their own. Nothing below the exports reaches for a process-wide one.
#ifndef VQ_RECORDSTORE_UPDATE_ENV_H_
#define VQ_RECORDSTORE_UPDATE_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "storage/record_cipher.h"

namespace vq {

// The stages of an apply phase that a progress hook hears of.
enum class RunStage { kLoading, kMerging, kSaving, kChecking };

struct RunProgress {
  RunStage stage;
  std::uint8_t typeId;  // the database the step works on
  std::size_t step;     // this step of the stage, from 1
  std::size_t steps;    // the stage's steps in this run
};

// Told of every step as it starts. REQUIRES: may be called from several of
// the apply phase's threads at once, so it must be thread-safe; it must not
// throw, and it should return quickly (the run waits for it).
using ProgressHook = std::function<void(const RunProgress&)>;

// REQUIRES: both outlive every object that holds the env. The apply phase
// calls the platform and the cipher's bulk forms from several threads.
struct UpdateEnv {
  Platform& platform;
  RecordCipher& cipher;
  // Threads the apply phase may use: 0 as the build settings and the
  // machine decide, else exactly this many (tests run 1 and 2).
  unsigned threads = 0;
  // Empty in the exports; tools that show a run's progress set it.
  ProgressHook progress = nullptr;
};

}  // namespace vq

#endif  // VQ_RECORDSTORE_UPDATE_ENV_H_
