# Shared part of the mingw-w64 toolchain files; expects VQ_MINGW_TRIPLE and
# VQ_MINGW_THREADS, the threading model of Debian's compiler variants:
# "win32" (native Windows threads) or "posix" (winpthreads, which gives the
# C++ runtime the std::mutex googletest needs).
#
# The C and C++ runtimes (and winpthreads) are linked statically, so every
# binary needs only system DLLs (KERNEL32.dll, msvcrt.dll).
foreach(suffix -${VQ_MINGW_THREADS} "")
  if(NOT VQ_MINGW_CC AND EXISTS /usr/bin/${VQ_MINGW_TRIPLE}-gcc${suffix})
    set(VQ_MINGW_CC /usr/bin/${VQ_MINGW_TRIPLE}-gcc${suffix})
    set(VQ_MINGW_CXX /usr/bin/${VQ_MINGW_TRIPLE}-g++${suffix})
  endif()
endforeach()
if(NOT VQ_MINGW_CC)
  set(VQ_MINGW_CC ${VQ_MINGW_TRIPLE}-gcc)
  set(VQ_MINGW_CXX ${VQ_MINGW_TRIPLE}-g++)
endif()
set(CMAKE_C_COMPILER ${VQ_MINGW_CC})
set(CMAKE_CXX_COMPILER ${VQ_MINGW_CXX})
set(CMAKE_RC_COMPILER ${VQ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
