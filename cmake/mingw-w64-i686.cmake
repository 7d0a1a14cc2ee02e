# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686):
# the product's DLL, the build the host loads. The apply phase runs on
# std::thread, which Debian's "win32" variant lacks: the "posix" variant's
# winpthreads is linked statically (see the common part), so the DLL still
# imports system DLLs only.
# Its tests cannot run here (no 32-bit Windows runtime): configure with
# -DVQ_BUILD_TESTS=OFF; the 64-bit build runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VQ_MINGW_TRIPLE i686-w64-mingw32)
set(VQ_MINGW_THREADS posix)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
