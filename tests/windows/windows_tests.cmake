# Windows additions to the test build, labelled `windows`: the Win32 platform's
# own cases, the threads a run leaves behind (none), the stand-alone host
# program that loads the DLL the way the product does, the INI differential
# and the DLL's export check.
add_executable(vq_host ${CMAKE_CURRENT_LIST_DIR}/vq_host.c)
# The host knows nothing of the library but the exported header.
target_include_directories(vq_host PRIVATE ${CMAKE_SOURCE_DIR}/include)

vq_add_test_program(vq_windows_tests windows 3000
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32_platform_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/entry/win32_threads_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/end_to_end/win32_host_test.cc)
add_dependencies(vq_windows_tests vq_host)
target_compile_definitions(vq_windows_tests PRIVATE VQ_HOST_PROGRAM="$<TARGET_FILE:vq_host>")

# Our INI code against the Win32 profile calls, on generated files.
add_executable(ini_differential ${CMAKE_CURRENT_LIST_DIR}/ini_differential.cc)
target_link_libraries(ini_differential PRIVATE vqcore)
add_test(NAME ini_differential COMMAND ini_differential)

# The DLL's export table and import list, as the host sees them.
add_test(NAME vq_dll_exports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh $<TARGET_FILE:vqupdate>)
set_tests_properties(ini_differential vq_dll_exports PROPERTIES LABELS windows)
