# Build conventions shared by every folder of the project.

# Warnings are errors everywhere.
# g++ 12 at -O3 reports overlapping copies inside libstdc++'s own string
# concatenation ("p" + std::to_string(n)) that cannot happen, a known fault of that compiler;
# that one check is left to the compilers that get it right.
function(diag_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
    $<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# Tests that an optional dependency is missing for are left out, and the
# configure run says so once, at its end, with the package that brings them
# back (diag_report_left_out).
#   diag_leave_out("<which tests>" "<why, with the Debian package>")
set_property(GLOBAL PROPERTY DIAG_LEFT_OUT "")
function(diag_leave_out what why)
  set_property(GLOBAL APPEND PROPERTY DIAG_LEFT_OUT "  ${what}: ${why}")
endfunction()

function(diag_report_left_out)
  get_property(lines GLOBAL PROPERTY DIAG_LEFT_OUT)
  if(lines)
    string(JOIN "\n" text ${lines})
    message(WARNING "Tests left out, for want of optional dependencies:\n${text}")
  endif()
endfunction()

# A shared library that exports exactly the names of its linker version script.
function(diag_version_script target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  # clang puts the sanitizer runtimes into executables only, so the shared
  # libraries of its sanitized builds are left with the runtime's symbols undefined.
  if(NOT (DIAG_BUILD_FUZZ OR (DIAG_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")))
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()

# A GoogleTest program registered with ctest.
#   diag_add_gtest(name SOURCES a.cpp b.cpp LIBS x y [LABELS l] [PROPERTIES k v ...]
#                  [PROGRAMS NAME=target ...])
# Each PROGRAMS pair makes the test depend on the program's target and gives
# the test its path as the macro NAME (a string), so that a test that runs a
# program always runs the one just built.
function(diag_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES;PROGRAMS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  diag_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  foreach(program IN LISTS T_PROGRAMS)
    if(NOT program MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "diag_add_gtest(${name}): PROGRAMS takes NAME=target, not '${program}'")
    endif()
    target_compile_definitions(${name} PRIVATE "${CMAKE_MATCH_1}=\"$<TARGET_FILE:${CMAKE_MATCH_2}>\"")
    add_dependencies(${name} ${CMAKE_MATCH_2})
  endforeach()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # A parameterised case is named by its suite's name generator
  # (support/case_name.h), never by the bytes GoogleTest prints of its value.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 ${props} ${T_PROPERTIES})
endfunction()

# A command-line tool of the project: its installed name, a run path that
# finds the installed libraries beside bin/, installation, and a place in the
# list of all tools (diag_all_tools, which the demonstration depends on).
#   diag_add_tool(target NAME installed-name SOURCES ... [LIBS ...])
function(diag_add_tool target)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_NAME)
    message(FATAL_ERROR "diag_add_tool(${target}): NAME is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${T_NAME}
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  diag_warnings(${target})
  target_link_libraries(${target} PRIVATE ${T_LIBS})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  add_dependencies(diag_all_tools ${target})
endfunction()

# A tool's manual page, installed compressed as man expects it (gzip -n: the
# same bytes in every build).
#   diag_install_manual_page(<page.1>)
find_program(DIAG_GZIP gzip REQUIRED)
function(diag_install_manual_page page)
  get_filename_component(name ${page} NAME)
  get_filename_component(source ${page} ABSOLUTE)
  string(REGEX MATCH "[0-9]$" section "${name}")
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${DIAG_GZIP} -9n -c ${source} > ${packed}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${name}")
  add_custom_target(manual_page_${name} ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endfunction()

# A libFuzzer target, listed in the build folder's fuzz manifest for the CI fuzz run.
#   diag_add_fuzzer(name SOURCES ... LIBS ... [CORPUS dir] [OPTIONS -flag=value ...])
set_property(GLOBAL PROPERTY DIAG_FUZZ_LINES "")
function(diag_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  diag_warnings(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus "-")
  if(F_CORPUS)
    set(corpus "${F_CORPUS}")
  endif()
  string(JOIN " " opts ${F_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY DIAG_FUZZ_LINES "$<TARGET_FILE:${name}>\t${corpus}\t${opts}")
endfunction()

function(diag_finish_fuzz_manifest)
  get_property(lines GLOBAL PROPERTY DIAG_FUZZ_LINES)
  string(JOIN "\n" text ${lines})
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz-targets.tsv" CONTENT "${text}\n")
endfunction()
