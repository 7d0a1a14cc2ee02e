# Windows additions to the test build: the POSIX helpers the shared tests use,
# and the stand-alone host program that loads the DLL the way the product does.
target_compile_options(vq_tests PRIVATE
  "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/posix_compat.h")

add_executable(vq_host ${CMAKE_CURRENT_LIST_DIR}/vq_host.c)
# The host knows nothing of the library but the exported header.
target_include_directories(vq_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(vq_tests vq_host)
target_compile_definitions(vq_tests PRIVATE VQ_HOST_PROGRAM="$<TARGET_FILE:vq_host>")

# Our INI code against the Win32 profile calls, on generated files.
add_executable(ini_differential ${CMAKE_CURRENT_LIST_DIR}/ini_differential.cc)
target_link_libraries(ini_differential PRIVATE vqcore)
add_test(NAME ini_differential COMMAND ini_differential)

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # ctest runs the programs through the emulator (wine64) in a prefix of this
  # build tree; the first start creates it.
  set_tests_properties(vq_tests ini_differential PROPERTIES ENVIRONMENT
    "WINEDEBUG=-all;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDLLOVERRIDES=mscoree,mshtml=")
endif()

# The DLL's export table and import list, as the host sees them.
add_test(NAME vq_dll_exports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh $<TARGET_FILE:vqupdate>)
