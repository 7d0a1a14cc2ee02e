// The two functions the host calls. Nothing may escape them: the host sees
// 0 or 1 only, never an exception.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "entry/update_run.h"
#include "platform/platform.h"
#include "storage/record_cipher.h"
#include "recordstore/update_env.h"
#include "vq_build_settings.h"
#include "vqupdate/vqupdate.h"

extern "C" VQ_EXPORT std::int32_t VQ_CDECL UpDate(const char* root, const UpdateOptions* options,
                                                  const PackageEntry* packages,
                                                  [[maybe_unused]] std::uint32_t reserved1,
                                                  [[maybe_unused]] std::uint32_t reserved2) {
  try {
    // The run's context: the host's platform and the record cipher keyed
    // from the build settings, once per call; as many threads as the build
    // settings and the machine allow.
    const auto cipher = std::make_unique<vq::RecordCipher>(vq::settings::kCipherPassPhrase);
    const vq::UpdateEnv env{*vq::CurrentPlatform(), *cipher, 0};
    return vq::RunUpdate(env, root, options, packages);
  } catch (...) {
    return 1;
  }
}

extern "C" VQ_EXPORT std::int32_t VQ_STDCALL vq110062_0000(const char* root, const PathSlot* slots,
                                                           std::uint32_t count,
                                                           std::uint32_t reserved1,
                                                           std::uint32_t reserved2) {
  try {
    if (slots == nullptr && count != 0) return 1;
    UpdateOptions options;
    std::memset(&options, 0, sizeof options);
    options.packageCount = count;
    std::vector<PackageEntry> entries(count);  // value-initialised: all zeros
    for (std::uint32_t i = 0; i < count; ++i) {
      PackageEntry& entry = entries[i];
      // Up to the NUL, or all 260 bytes of a slot without one: UpDate then
      // finds no NUL and refuses the path instead of using a cut one.
      std::size_t n = 0;
      while (n < sizeof entry.path && slots[i].path[n] != '\0') ++n;
      std::memcpy(entry.path, slots[i].path, n);
    }
    return UpDate(root, &options, entries.data(), reserved1, reserved2);
  } catch (...) {
    return 1;
  }
}
