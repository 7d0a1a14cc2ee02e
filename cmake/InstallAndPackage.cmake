# What `cmake --install` puts under the prefix, and the Debian package CPack
# builds from the same rules:
#   include/vqupdate/                  the public header and its export macros
#   lib/libvqupdate.so*                the library, with its soname links
#   bin/vqtool                         the command line
#   lib/cmake/vqupdate/                the CMake package (target vqupdate::vqupdate)
#   lib/pkgconfig/vqupdate.pc          the same for pkg-config
include(CMakePackageConfigHelpers)

set(VQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vqupdate)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vqupdate
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(TARGETS vqupdate EXPORT vqupdateTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# vqtool links the library's code statically, so it needs no runtime path.
if(TARGET vqtool)
  install(TARGETS vqtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT vqupdateTargets NAMESPACE vqupdate:: DESTINATION ${VQ_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vqupdateConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/vqupdateConfig.cmake
  INSTALL_DESTINATION ${VQ_CMAKE_PACKAGE_DIR})
# A new major version changes the soname, so only the same major version fits.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/vqupdateConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/vqupdateConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/vqupdateConfigVersion.cmake
        DESTINATION ${VQ_CMAKE_PACKAGE_DIR})

# The .pc file names its prefix relative to its own directory.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "vqupdate.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                      "relative to the prefix")
endif()
file(RELATIVE_PATH VQ_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VQ_PC_PREFIX_FROM_PCDIR "${VQ_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/vqupdate.pc.in ${CMAKE_BINARY_DIR}/generated/vqupdate.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/vqupdate.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# One Debian package of the library, its header, the CMake and pkg-config
# files and vqtool, installed under /usr.
set(VQ_PACKAGE_CONTACT "vqupdate maintainers <vqupdate@example.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vqupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VQ_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Applies update packages to the signature databases of an anti-malware product")
set(CPACK_PACKAGE_DESCRIPTION
    "The vqupdate library (UpDate, vq110062_0000) with its C header, CMake and pkg-config files, and vqtool, which builds, inspects and applies package sets.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Depends comes from the binaries (dpkg-shlibdeps); the shlibs file lets other
# packages depend on this one the same way.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
