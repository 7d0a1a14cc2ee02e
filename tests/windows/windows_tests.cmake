# Windows additions to the test build: the POSIX helpers the shared tests use,
# and the stand-alone host program that loads the DLL the way the product does.
target_compile_options(vq_tests PRIVATE
  "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/posix_compat.h")

add_executable(vq_host ${CMAKE_CURRENT_LIST_DIR}/vq_host.c)
# The host knows nothing of the library but the exported header.
target_include_directories(vq_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(vq_tests vq_host)
target_compile_definitions(vq_tests PRIVATE VQ_HOST_PROGRAM="$<TARGET_FILE:vq_host>")
