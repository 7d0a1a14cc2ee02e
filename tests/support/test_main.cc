// The main of every test program. On Windows the program ends as soon as
// its results are written: the runtime's exit (static destructors, the DLLs'
// detach, the killing of threads the runtime or Wine started) is not what
// the tests test, and under Wine it has been seen to outlive the last test
// by minutes. What our own code leaves at exit is tested for itself (the
// threads of a run; the host program, which loads, unloads and exits as the
// product does). Elsewhere it returns, so that the sanitizers' exit checks
// run.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include "platform/win32_headers.h"
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#ifdef _WIN32
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(result));
#endif
  return result;
}
