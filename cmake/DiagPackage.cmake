# The Debian packages of what `cmake --install` puts in place, split as Debian
# users expect:
#
#   libveltdiag1       the shared libraries (libVELT, libveltplat, libvrex,
#                      libKERV0003, libkervnames), with versioned sonames
#   libveltdiag1-x11   the Critical Error dialog's display module, alone with
#                      the X libraries and fonts it needs, so that the trace
#                      library installs on a server without X
#   libveltdiag-dev    headers, CMake and pkg-config files, the links callers link
#   veltdiag-tools     vrex, kerv-filt and velt-view with their manual pages
#
#   cpack -G DEB       (in the build folder)
#
# Each install component of the tree is one package; nothing is listed here
# file by file. The dependencies on the system's libraries are worked out from
# the binaries by dpkg-shlibdeps (Debian: dpkg-dev) when it is there, and are
# otherwise the C and C++ runtime that every binary of the project links.
set(DIAG_PACKAGE_MAINTAINER "veltdiag maintainers <maintainers@users.noreply.c-seed-75544525.example>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltdiag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the veltdiag developers")
set(CPACK_PACKAGE_CONTACT "${DIAG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime x11 dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(diag_runtime libveltdiag${PROJECT_VERSION_MAJOR})
set(diag_same "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${diag_runtime})
set(CPACK_DEBIAN_X11_PACKAGE_NAME ${diag_runtime}-x11)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libveltdiag-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME veltdiag-tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_X11_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)

# What every package says of the whole: the three libraries and the three
# tools. Each package's description starts with its own synopsis; cpack puts
# the project's summary in front only when that differs from its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(diag_about
"veltdiag is a set of diagnostic services for people who write, debug and
take apart native programs: the VELT trace client library (libVELT, on its
platform layer libveltplat), the vrex table-driven Intel 386/486
disassembler (libvrex) and the KERV0003 demangler of C Set++ symbols
(libKERV0003, with its name model libkervnames). The tools are vrex, which
lists raw code and ELF32 i386 files, kerv-filt, a name filter in the manner
of c++filt, and velt-view, the viewer that shows what traced programs send.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "diagnostic services: trace client, 386 disassembler, demangler
${diag_about}

This package holds the shared libraries.")
set(CPACK_DEBIAN_X11_DESCRIPTION "diagnostic services: X11 display module of the trace library
${diag_about}

This package holds the display module that draws the Critical Error
dialog of the trace library on X11. Without it the dialog fails at once and
the text popup asks instead.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "diagnostic services: development files
${diag_about}

This package holds the headers, the CMake package files, the pkg-config
files and the links to link the libraries against.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "diagnostic services: vrex, kerv-filt and velt-view
${diag_about}

This package holds the three tools with their manual pages.")

# The packages with shared libraries in the loader's folders have ldconfig run
# by trigger, which makes the scripts that cpack would write for it needless.
set(diag_ldconfig_by_trigger ${CMAKE_CURRENT_LIST_DIR}/package/triggers ${CMAKE_CURRENT_LIST_DIR}/package/postinst
  ${CMAKE_CURRENT_LIST_DIR}/package/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${diag_ldconfig_by_trigger})
set(CPACK_DEBIAN_X11_PACKAGE_CONTROL_EXTRA ${diag_ldconfig_by_trigger})

set(CPACK_DEBIAN_X11_PACKAGE_DEPENDS "${diag_runtime} ${diag_same}, fonts-dejavu-core")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${diag_runtime} ${diag_same}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${diag_runtime} ${diag_same}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "${diag_runtime}-x11")

find_program(DIAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIAG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's own libraries: a shlibs file for others, and found in the
  # staging tree when the tools' dependencies are worked out.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # (relative to a component's staging folder, beside that of the libraries)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../runtime/usr/${CMAKE_INSTALL_LIBDIR}")
else()
  set(diag_c_runtime "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${diag_c_runtime}")
  set(CPACK_DEBIAN_X11_PACKAGE_DEPENDS "${CPACK_DEBIAN_X11_PACKAGE_DEPENDS}, ${diag_c_runtime}, libx11-6, libxft2, libfontconfig1")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS}, ${diag_c_runtime}")
endif()

# A copyright file and the changelog (gzip -n: the same bytes in every build)
# in each package's documentation folder.
set(diag_changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
execute_process(COMMAND ${DIAG_GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/package/changelog
  OUTPUT_FILE ${diag_changelog} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package/changelog)
foreach(component runtime x11 dev tools)
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION ${doc} COMPONENT ${component})
  install(FILES ${diag_changelog} DESTINATION ${doc} COMPONENT ${component})
endforeach()
include(CPack)
