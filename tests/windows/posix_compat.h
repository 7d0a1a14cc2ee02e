// The few POSIX calls the shared tests use to set up files, for Windows
// builds (forced into every test file there). The code under test never
// sees them: it goes through the Win32 platform.
#ifndef VQ_TESTS_WINDOWS_POSIX_COMPAT_H_
#define VQ_TESTS_WINDOWS_POSIX_COMPAT_H_

#ifdef _WIN32

#include <direct.h>
#include <errno.h>
#include <process.h>
#include <time.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C++" {

// mkdir with a mode: Windows directories have no mode bits.
inline int mkdir(const char* path, mode_t) { return ::_mkdir(path); }

// Replaces the trailing "XXXXXX" of the template and creates the directory.
inline char* mkdtemp(char* pattern) {
  const size_t n = ::strlen(pattern);
  if (n < 6 || ::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  static unsigned counter = 0;
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned long long v = (static_cast<unsigned long long>(::_getpid()) << 20) ^
                           (static_cast<unsigned long long>(::time(nullptr)) << 8) ^
                           (++counter * 2654435761u);
    for (size_t i = n - 6; i < n; ++i, v /= 36) pattern[i] = digits[v % 36];
    if (::_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // extern "C++"
#endif  // __cplusplus

#endif  // _WIN32

#endif  // VQ_TESTS_WINDOWS_POSIX_COMPAT_H_
