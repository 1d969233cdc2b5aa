# Installation of a library with its public headers, a CMake package
# configuration and a pkg-config file, so that outside projects find it with
# find_package(<package>) or pkg-config <package>.
#
#   diag_install_library(<target> PACKAGE <name> INCLUDE_DIR <dir>
#                        DESCRIPTION "<text>" [DEPENDS <package> ...])
#
# The target's include folder becomes its public include path, in the build
# tree and in the installed tree alike. A shared library gets a versioned
# soname (libNAME.so.MAJOR); libNAME.so, the name callers link, stays a link
# to it. The library goes to the install component "runtime", everything that
# building against it needs (headers, CMake and pkg-config files, the link) to "dev".
include(CMakePackageConfigHelpers)

function(diag_install_library target)
  cmake_parse_arguments(L "" "PACKAGE;INCLUDE_DIR;DESCRIPTION" "DEPENDS" ${ARGN})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${L_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${L_PACKAGE})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  add_library(diag::${L_PACKAGE} ALIAS ${target})

  install(TARGETS ${target} EXPORT ${L_PACKAGE}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(DIRECTORY ${L_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(EXPORT ${L_PACKAGE}Targets NAMESPACE diag::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${L_PACKAGE} COMPONENT dev)

  set(find_deps "")
  set(pc_requires "")
  foreach(dep IN LISTS L_DEPENDS)
    string(APPEND find_deps "find_dependency(${dep} PATHS \"\${CMAKE_CURRENT_LIST_DIR}/..\" NO_DEFAULT_PATH)\n")
    string(APPEND pc_requires " ${dep}")
  endforeach()
  set(cfg "${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}Config.cmake")
  file(WRITE "${cfg}" "include(CMakeFindDependencyMacro)\n${find_deps}include(\"\${CMAKE_CURRENT_LIST_DIR}/${L_PACKAGE}Targets.cmake\")\n")
  write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}ConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${cfg}" "${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}ConfigVersion.cmake"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${L_PACKAGE} COMPONENT dev)

  get_target_property(outname ${target} OUTPUT_NAME)
  if(NOT outname)
    set(outname ${target})
  endif()
  set(pc "${CMAKE_CURRENT_BINARY_DIR}/${L_PACKAGE}.pc")
  file(GENERATE OUTPUT "${pc}" CONTENT
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${L_PACKAGE}
Description: ${L_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires:${pc_requires}
Libs: -L\${libdir} -l${outname}
Cflags: -I\${includedir}
")
  install(FILES "${pc}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()
