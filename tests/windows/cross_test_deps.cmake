# Test dependencies of a cross-build for Windows. No googletest package exists
# for the mingw-w64 compilers, so googletest is built here from the sources
# that Debian's googletest package installs; nlohmann_json is header-only and
# is taken from the build machine's headers.
set(VQ_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest sources for cross-builds")
if(NOT EXISTS ${VQ_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "googletest sources not found in ${VQ_GOOGLETEST_SOURCE_DIR} "
                      "(Debian package googletest)")
endif()
# googletest brings its own Windows mutexes; mingw's pthread.h is not wanted.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VQ_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(VQ_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann_json headers for cross-builds")
if(NOT EXISTS ${VQ_NLOHMANN_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${VQ_NLOHMANN_JSON_HEADERS} "
                      "(Debian package nlohmann-json3-dev)")
endif()
# Only the one directory: the build machine's /usr/include must not shadow
# the cross compiler's headers.
set(vq_json_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${vq_json_include})
file(CREATE_LINK ${VQ_NLOHMANN_JSON_HEADERS} ${vq_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${vq_json_include}
  INTERFACE_INCLUDE_DIRECTORIES ${vq_json_include})
