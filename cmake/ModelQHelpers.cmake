# modelq_install_library(TARGET PCNAME DESCRIPTION REQUIRES INTERFACE)
# Versioned shared library with SONAME, installed with its export set and a
# pkg-config file. INTERFACE is C or CXX20:
#   C      a C interface: in the export set ModelQTargets, which every
#          consumer of the CMake package gets;
#   CXX20  a C++ interface that needs C++20 of its users, through the exported
#          target (compile feature cxx_std_20) and the pkg-config file
#          (-std=c++20): in the export set ModelQCxxTargets, which an MSVC
#          consumer does not get (the libraries are built with MinGW and take
#          only MinGW programs).
function(modelq_install_library target pcname description requires interface)
  set(PC_CFLAGS "")
  if(interface STREQUAL "C")
    set(export_set ModelQTargets)
  elseif(interface STREQUAL "CXX20")
    set(export_set ModelQCxxTargets)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set(PC_CFLAGS " -std=c++20")
  else()
    message(FATAL_ERROR "modelq_install_library(${target}): interface '${interface}' is neither C nor CXX20")
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NOT WIN32 AND NOT APPLE)
    # The kit's libraries are installed side by side: each finds the others beside itself.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT ${export_set}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_target_property(outname ${target} OUTPUT_NAME)
  if(NOT outname)
    set(outname ${target})
  endif()
  set(PC_NAME ${pcname})
  set(PC_DESCRIPTION "${description}")
  set(PC_REQUIRES "${requires}")
  set(PC_LIBNAME ${outname})
  # Relative to the .pc file, so that an install with --prefix or DESTDIR stays usable.
  file(RELATIVE_PATH PC_RELATIVE_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pcname}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pcname}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# Limits what a shared library exports on ELF platforms to the names of its map,
# so that no instantiation of the standard library leaks into its interface.
function(modelq_export_map target map)
  if(NOT WIN32 AND NOT APPLE)
    set(file ${PROJECT_SOURCE_DIR}/cmake/exports/${map})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  endif()
endfunction()

# modelq_c_exports(TARGET DEF)
# The functions of a C library, listed once in cmake/exports/DEF (a module
# definition file: EXPORTS, then one name a line). On ELF platforms the
# library exports those names alone, through a version script written from
# the list. On Windows the DLL is linked with the list and, in a MinGW build,
# llvm-dlltool makes from it the MSVC import library NAME.lib (NAME: the DLL's
# name without "lib" and ".dll"), installed beside the MinGW one; the
# installed CMake package gives it to an MSVC consumer.
function(modelq_c_exports target def)
  set(file ${PROJECT_SOURCE_DIR}/cmake/exports/${def})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  if(WIN32)
    target_sources(${target} PRIVATE ${file})
    if(MSVC)
      return()  # the MSVC linker makes the import library itself
    endif()
    find_program(MODELQ_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
    if(NOT MODELQ_DLLTOOL)
      message(FATAL_ERROR "llvm-dlltool makes the MSVC import libraries: install llvm (scripts/deps.sh windows)")
    endif()
    get_target_property(base ${target} OUTPUT_NAME)
    if(NOT base)
      set(base ${target})
    endif()
    get_target_property(export_name ${target} EXPORT_NAME)
    if(NOT export_name)
      set(export_name ${target})
    endif()
    set(lib ${CMAKE_CURRENT_BINARY_DIR}/${base}.lib)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${MODELQ_DLLTOOL} -m i386:x86-64 -d ${file} -D $<TARGET_FILE_NAME:${target}> -l ${lib}
      DEPENDS ${file}
      COMMENT "MSVC import library ${base}.lib"
      VERBATIM)
    add_custom_target(${target}_msvc_implib ALL DEPENDS ${lib})
    install(FILES ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set_property(GLOBAL APPEND PROPERTY MODELQ_MSVC_IMPORT_LIBS "${export_name}=${base}.lib")
  elseif(NOT APPLE)
    file(STRINGS ${file} lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*$")
    set(globals "")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" name)
      if(NOT name MATCHES "^(EXPORTS|LIBRARY)$")
        string(APPEND globals "    ${name};\n")
      endif()
    endforeach()
    if(NOT globals)
      message(FATAL_ERROR "${file} lists no functions")
    endif()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "/* Written from cmake/exports/${def}. */\n{\n  global:\n${globals}  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# modelq_man_page(TARGET NAME_LINE INCLUDE_FILE)
# A section 1 manual page for a program, generated from its --help by
# help2man after the program is built, gzipped and installed under
# share/man/man1. Only where the built programs run on the build host.
function(modelq_man_page target name_line include_file)
  if(CMAKE_CROSSCOMPILING OR WIN32)
    return()
  endif()
  find_program(MODELQ_HELP2MAN help2man)
  find_program(MODELQ_GZIP gzip)
  if(NOT MODELQ_HELP2MAN OR NOT MODELQ_GZIP)
    message(FATAL_ERROR "help2man and gzip are needed for the manual pages: run scripts/deps.sh")
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  # The program runs by its bare name, so that its usage line says `modelq`,
  # not the path in the build tree.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}"
            ${MODELQ_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            "--name=${name_line}" --include=${include_file} --output=${page} ${target}
    COMMAND ${MODELQ_GZIP} -9nf ${page}
    DEPENDS ${target} ${include_file}
    COMMENT "Manual page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
