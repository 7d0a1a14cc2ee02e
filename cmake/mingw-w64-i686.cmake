# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686):
# the product's DLL, the build the host loads. The apply phase runs on
# std::thread, which Debian's "win32" variant lacks: the "posix" variant's
# winpthreads is linked statically (see the common part), so the DLL still
# imports system DLLs only.
# The tests of this build run under Wine's 32-bit loader (Debian's
# wine32:i386), in a 32-bit prefix (see tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VQ_MINGW_TRIPLE i686-w64-mingw32)
set(VQ_MINGW_THREADS posix)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# /usr/lib/wine/wine is the 32-bit loader; /usr/bin/wine would fall back to
# wine64 when wine32 is missing, which cannot start a program in a 32-bit
# prefix.
find_program(VQ_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VQ_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ_WINE32})
  set(VQ_WINEARCH win32)
endif()
