// The env a test hands to the code under test: a platform (by default the
// native one, leaving flushing to the kernel, since the suites write many
// thousands of throw-away files) and a record cipher keyed from the build
// settings, owned by the test.
#ifndef VQ_TESTS_SUPPORT_TEST_ENV_H_
#define VQ_TESTS_SUPPORT_TEST_ENV_H_

#include <memory>

#include "platform/platform.h"
#include "storage/record_cipher.h"
#include "recordstore/update_env.h"
#include "vq_build_settings.h"

namespace vq::test {

inline Platform& QuickPlatform() { return *NativePlatform(Durability::kLeaveToKernel); }

class TestEnv {
 public:
  explicit TestEnv(Platform& platform = QuickPlatform(),
                   const char* passPhrase = settings::kCipherPassPhrase)
      : cipher_(std::make_unique<RecordCipher>(passPhrase)), env_{platform, *cipher_} {}
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  operator const UpdateEnv&() const { return env_; }
  const UpdateEnv& env() const { return env_; }
  Platform& platform() const { return env_.platform; }
  RecordCipher& cipher() const { return *cipher_; }

 private:
  std::unique_ptr<RecordCipher> cipher_;
  UpdateEnv env_;
};

// The env of the fixture builders (record_files.h, installation.h), which
// write and read their files as the product would, outside any test's env.
inline const UpdateEnv& FixtureEnv() {
  static const TestEnv env;
  return env;
}

}  // namespace vq::test

namespace vq {
using test::FixtureEnv;
using test::TestEnv;
}  // namespace vq

#endif  // VQ_TESTS_SUPPORT_TEST_ENV_H_
