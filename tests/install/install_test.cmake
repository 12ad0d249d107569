# Script run by the install.consumer test (cmake -P).
# Inputs: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CONFIG, GENERATOR, C_COMPILER,
# CXX_COMPILER, CONSUMER_FLAGS.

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

# 2. pkg-config file of the codec.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
string(REPLACE ";" ":" pcpath "${pcdirs}")
set(ENV{PKG_CONFIG_PATH} "${pcpath}")
run(${PKG_CONFIG} --cflags --libs qfmt)
string(STRIP "${run_output}" pcflags)
message(STATUS "pkg-config qfmt: ${pcflags}")
if(NOT pcflags MATCHES "-lqfmt")
  message(FATAL_ERROR "unexpected pkg-config output: ${pcflags}")
endif()
# The paths must lead into the prefix that was installed to.
foreach(var includedir libdir)
  run(${PKG_CONFIG} --variable=${var} qfmt)
  string(STRIP "${run_output}" dir)
  file(REAL_PATH "${dir}" ${var})
endforeach()
file(REAL_PATH "${prefix}" real_prefix)
if(NOT includedir STREQUAL "${real_prefix}/include" OR NOT EXISTS "${includedir}/qfmt.h")
  message(FATAL_ERROR "pkg-config includedir ${includedir} is not in ${real_prefix}")
endif()
string(FIND "${libdir}" "${real_prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "pkg-config libdir ${libdir} is not in ${real_prefix}")
endif()
separate_arguments(pcargs UNIX_COMMAND "${pcflags}")
separate_arguments(sanargs UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${C_COMPILER} -std=c11 ${sanargs} ${CONSUMER_DIR}/pkgconfig_check.c ${pcargs}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_check)
run(${WORK_DIR}/pkgconfig_check)
message(STATUS "pkg-config consumer: ${run_output}")
