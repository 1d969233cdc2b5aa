# cmake -P script: configures the project in a scratch folder the way a new
# user would, with a pkg-config that knows no XTEST library.
#   CASE=without_xtst  the test build: configure goes on, says once which
#                      tests it leaves out and which package brings them back
#   CASE=demo          the demo preset, without GoogleTest: the demo target
#                      builds the libraries, tools and traced program alone
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(wrapper "${WORK_DIR}/pkg-config")
file(WRITE "${wrapper}" "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in xtst*) exit 1 ;; esac; done\nexec '${PKG_CONFIG}' \"$@\"\n")
file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(common -DPKG_CONFIG_EXECUTABLE=${wrapper} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})

if(CASE STREQUAL "without_xtst")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
      -DCMAKE_BUILD_TYPE=Debug -DDIAG_BUILD_BENCH=OFF ${common}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed without the XTEST library (${rc}):\n${all}")
  endif()
  string(REGEX MATCHALL "Tests left out" said "${all}")
  list(LENGTH said times)
  string(REGEX MATCHALL "tests/dialog-x11" named "${all}")
  list(LENGTH named named_times)
  if(NOT times EQUAL 1 OR NOT named_times EQUAL 1 OR NOT all MATCHES "tests/dialog-x11\\)[^\n]*libxtst-dev")
    message(FATAL_ERROR "configure does not say once that the dialog tests are left out for want of libxtst-dev:\n${all}")
  endif()
  execute_process(COMMAND ${NINJA} -C "${WORK_DIR}/build" -t targets all OUTPUT_VARIABLE targets)
  if(targets MATCHES "velt_dialog_x11_test" OR NOT targets MATCHES "veltplat_x11_text_test")
    message(FATAL_ERROR "without XTEST only the dialog test is to be left out")
  endif()
elseif(CASE STREQUAL "demo")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset demo -B "${WORK_DIR}/build" ${common}
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo preset does not configure without GoogleTest and XTEST (${rc}):\n${out}${err}")
  endif()
  execute_process(COMMAND ${NINJA} -C "${WORK_DIR}/build" -t commands demo
    RESULT_VARIABLE rc OUTPUT_VARIABLE commands)
  if(NOT rc EQUAL 0 OR commands STREQUAL "")
    message(FATAL_ERROR "no demo target in the demo preset's tree")
  endif()
  foreach(needed "tools/vrex/vrex" "tools/kerv-filt/kerv-filt" "tools/velt-view/velt-view" "demo/trace_demo" "demo/run")
    if(NOT commands MATCHES "${needed}")
      message(FATAL_ERROR "the demo does not build ${needed}")
    endif()
  endforeach()
  # The scratch folder itself may lie under a tests folder.
  string(REPLACE "${WORK_DIR}/build" "BUILD" commands "${commands}")
  string(REGEX MATCHALL "[^ \n;:]*(/tests/|/bench/|gtest|benchmark)[^ \n;:]*" extra "${commands}")
  if(extra)
    list(REMOVE_DUPLICATES extra)
    message(FATAL_ERROR "the demo builds what it does not show:\n${extra}")
  endif()
else()
  message(FATAL_ERROR "unknown CASE ${CASE}")
endif()
