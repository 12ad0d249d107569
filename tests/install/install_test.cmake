# Script run by the install.consumer test (cmake -P).
# Inputs: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CONFIG, GENERATOR, C_COMPILER,
# CXX_COMPILER, CONSUMER_FLAGS.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer ${config_args})
find_program(consumer_exe consumer PATHS ${WORK_DIR}/consumer ${WORK_DIR}/consumer/${CONFIG} NO_DEFAULT_PATH)
if(NOT consumer_exe)
  message(FATAL_ERROR "consumer program not built")
endif()
run(${consumer_exe})
message(STATUS "consumer: ${run_output}")

# 2. pkg-config files of the four libraries.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
string(REPLACE ";" ":" pcpath "${pcdirs}")
set(ENV{PKG_CONFIG_PATH} "${pcpath}")
file(REAL_PATH "${prefix}" real_prefix)
# pkg-config name, library name, what its libs must also pull in
set(pc_qfmt qfmt "")
set(pc_qacs qacs "qfmt")
set(pc_modelq Orvane.Kinetrix.ModelQ "qacs;qfmt")
set(pc_standard Orvane.Libraries.Standard "")
foreach(entry qfmt:qfmt qacs:qacs orvane-kinetrix-modelq:modelq orvane-libraries-standard:standard)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 pc)
  list(GET entry 1 key)
  list(GET pc_${key} 0 lib)
  set(needs ${pc_${key}})
  list(REMOVE_AT needs 0)

  run(${PKG_CONFIG} --cflags --libs ${pc})
  string(STRIP "${run_output}" pcflags)
  message(STATUS "pkg-config ${pc}: ${pcflags}")
  separate_arguments(pcargs UNIX_COMMAND "${pcflags}")
  foreach(l IN LISTS lib needs)
    if(NOT "-l${l}" IN_LIST pcargs)
      message(FATAL_ERROR "pkg-config ${pc} lacks -l${l}: ${pcflags}")
    endif()
  endforeach()
  # The paths must lead into the prefix that was installed to.
  foreach(var includedir libdir)
    run(${PKG_CONFIG} --variable=${var} ${pc})
    string(STRIP "${run_output}" dir)
    file(REAL_PATH "${dir}" ${var})
  endforeach()
  if(NOT includedir STREQUAL "${real_prefix}/include")
    message(FATAL_ERROR "pkg-config ${pc} includedir ${includedir} is not ${real_prefix}/include")
  endif()
  string(FIND "${libdir}" "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "pkg-config ${pc} libdir ${libdir} is not in ${real_prefix}")
  endif()
  file(GLOB libfile "${libdir}/lib${lib}.so" "${libdir}/lib${lib}.dylib")
  if(NOT libfile)
    message(FATAL_ERROR "pkg-config ${pc}: no lib${lib} in ${libdir}")
  endif()
endforeach()
if(NOT EXISTS "${includedir}/qfmt.h")
  message(FATAL_ERROR "qfmt.h is not in ${includedir}")
endif()

separate_arguments(sanargs UNIX_COMMAND "${CONSUMER_FLAGS}")
# The codec alone, from C.
run(${PKG_CONFIG} --cflags --libs qfmt)
separate_arguments(pcargs UNIX_COMMAND "${run_output}")
run(${C_COMPILER} -std=c11 ${sanargs} ${CONSUMER_DIR}/pkgconfig_check.c ${pcargs}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_check)
run(${WORK_DIR}/pkgconfig_check)
message(STATUS "pkg-config consumer: ${run_output}")
# The whole kit: the object API brings in the two function libraries.
run(${PKG_CONFIG} --cflags --libs orvane-kinetrix-modelq orvane-libraries-standard)
separate_arguments(pcargs UNIX_COMMAND "${run_output}")
run(${CXX_COMPILER} -std=c++20 ${sanargs} ${CONSUMER_DIR}/main.cpp ${pcargs}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_kit)
run(${WORK_DIR}/pkgconfig_kit)
message(STATUS "pkg-config kit consumer: ${run_output}")
