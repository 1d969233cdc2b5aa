# One Debian package of everything that `cmake --install` puts in place:
# libraries, headers, CMake and pkg-config files, tools and manual pages.
#
#   cpack -G DEB            (in the build folder)
#
# Whatever a folder installs is in the package; nothing is listed here. The
# package's dependencies are worked out from the installed binaries by
# dpkg-shlibdeps (Debian: dpkg-dev) when it is there, and are otherwise the
# C and C++ runtime that every binary of the project links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltdiag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Three shared libraries of diagnostic services: the VELT trace client on its platform layer, the vrex\
 386/486 disassembler and the KERV0003 demangler, with their headers, CMake and pkg-config files, and the\
 tools vrex and kerv-filt.")
set(CPACK_PACKAGE_CONTACT "veltdiag developers <veltdiag@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(DIAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIAG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's own libraries are found inside it, not among the system's.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
endif()
include(CPack)
