# cmake -P script: install, build the outside program both ways, run it.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# The installed tools run from the prefix alone, finding their libraries there.
foreach(tool vrex kerv-filt)
  if(NOT EXISTS "${prefix}/bin/${tool}")
    message(FATAL_ERROR "the installed tree lacks the tool ${tool}")
  endif()
  run("${prefix}/bin/${tool}" --help)
endforeach()
# The viewer loads the trace library, which attaches at once: in a region of
# the test's own.
if(NOT EXISTS "${prefix}/bin/velt-view" OR NOT EXISTS "${prefix}/share/man/man1/velt-view.1.gz")
  message(FATAL_ERROR "the installed tree lacks velt-view or its manual page")
endif()
string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
run(${CMAKE_COMMAND} -E env VELTPLAT_NAMESPACE=install_${suffix} "${prefix}/bin/velt-view" --help)

# The manual page of the name filter.
if(NOT EXISTS "${prefix}/share/man/man1/kerv-filt.1.gz")
  message(FATAL_ERROR "the installed tree lacks the manual page kerv-filt.1.gz")
endif()

# find_package
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/outside")
# The viewer attaches to the trace library's shared state: in a region of its own.
run(${CMAKE_COMMAND} -E env VELTPLAT_NAMESPACE=install_viewer_${suffix} "${WORK_DIR}/cmake-build/outside_viewer")

# pkg-config
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vrex KERV0003 kervnames veltplat
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find the installed libraries")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} -std=c11 -Wall -Werror -o "${WORK_DIR}/outside-pc" "${CONSUMER_DIR}/outside.c" ${flags}
      "-Wl,-rpath,${prefix}/lib")
  run("${WORK_DIR}/outside-pc")
else()
  message(STATUS "pkg-config not found: only the find_package build was checked")
endif()
