# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The tests of this build run under Wine (wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VQ_MINGW_TRIPLE x86_64-w64-mingw32)
# std::thread (the apply phase) and std::mutex (googletest) come with the
# "posix" variant's C++ runtime.
set(VQ_MINGW_THREADS posix)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

find_program(VQ_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VQ_WINE64)
  find_program(VQ_WINE64 NAMES wine64 wine)
endif()
if(VQ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ_WINE64})
endif()
