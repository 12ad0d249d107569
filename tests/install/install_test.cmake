# Script run by the install.consumer and install.deb tests (cmake -P).
# Inputs: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CONFIG, GENERATOR, C_COMPILER,
# CXX_COMPILER, CONSUMER_FLAGS; MODE "install" (cmake --install into a prefix)
# or "deb" (the Debian package from cpack, unpacked with dpkg -x into a scratch
# root, whose usr/ is the prefix), with CPACK, VERSION and TOOLS (ON when the
# programs are built) for "deb".
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

if(MODE STREQUAL "deb")
  set(cpack_config "")
  if(CONFIG)
    set(cpack_config -C ${CONFIG})
  endif()
  run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package ${cpack_config})
  file(GLOB debs ${WORK_DIR}/package/*.deb)
  list(LENGTH debs n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "cpack made ${n} packages: ${debs}")
  endif()
  run(dpkg-deb --field ${debs} Package Version Depends)
  message(STATUS "package fields:\n${run_output}")
  foreach(field "Package: modelq" "Version: ${VERSION}" "libstdc++6")
    string(FIND "${run_output}" "${field}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the package's control fields lack '${field}':\n${run_output}")
    endif()
  endforeach()
  set(root ${WORK_DIR}/root)
  run(dpkg-deb -x ${debs} ${root})
  set(prefix ${root}/usr)
  set(expected include/qfmt.h include/qacs.h include/modelq/Board.hpp lib/cmake/ModelQ/ModelQConfig.cmake
      lib/udev/rules.d/60-modelq-bridge.rules share/doc/modelq/README.md share/doc/modelq/tool.md)
  if(TOOLS)
    list(APPEND expected bin/modelq bin/modelq-sim share/man/man1/modelq.1.gz share/man/man1/modelq-sim.1.gz)
  endif()
  foreach(f IN LISTS expected)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the package lacks /usr/${f}")
    endif()
  endforeach()
  if(TOOLS)
    # The packaged programs find the packaged libraries, and their pages are man pages.
    foreach(program modelq modelq-sim)
      run(${prefix}/bin/${program} --help)
      run(gzip -dc ${prefix}/share/man/man1/${program}.1.gz)
      string(TOUPPER "${program}" title)
      string(FIND "${run_output}" ".TH ${title} \"1\"" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${program}.1.gz is no section 1 manual page")
      endif()
    endforeach()
    # The packaged tool finds the dashboard's module: the check of --listen is the module's.
    execute_process(COMMAND ${prefix}/bin/modelq --port pts/0 serve --listen 127.0.0.1:x
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "--listen")
      message(FATAL_ERROR "the packaged modelq serve did not load its module (exit ${rc}): ${err}")
    endif()
  endif()
else()
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
endif()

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
set(pc_client modelq "Orvane.Kinetrix.ModelQ;qacs;qfmt")
set(pc_capi modelqc "")
foreach(entry qfmt:qfmt qacs:qacs orvane-kinetrix-modelq:modelq orvane-libraries-standard:standard modelq:client
              modelqc:capi)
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
# The client library's C interface, from C.
run(${PKG_CONFIG} --cflags --libs modelqc)
separate_arguments(pcargs UNIX_COMMAND "${run_output}")
run(${C_COMPILER} -std=c11 ${sanargs} ${CONSUMER_DIR}/pkgconfig_capi.c ${pcargs}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_capi)
run(${WORK_DIR}/pkgconfig_capi)
message(STATUS "pkg-config C interface consumer: ${run_output}")
# The whole kit: the client library brings in the object API, which brings in
# the two function libraries; and the C interface beside them.
run(${PKG_CONFIG} --cflags --libs modelq orvane-libraries-standard modelqc)
separate_arguments(pcargs UNIX_COMMAND "${run_output}")
run(${CXX_COMPILER} ${sanargs} ${CONSUMER_DIR}/main.cpp ${pcargs}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_kit)
run(${WORK_DIR}/pkgconfig_kit)
message(STATUS "pkg-config kit consumer: ${run_output}")
