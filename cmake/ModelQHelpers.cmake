# modelq_install_library(TARGET PCNAME DESCRIPTION REQUIRES [CXX20])
# Versioned shared library with SONAME, installed with its export set and a pkg-config file.
# CXX20: a C++ interface that needs C++20 of its users, through the exported
# target (compile feature cxx_std_20) and the pkg-config file (-std=c++20).
function(modelq_install_library target pcname description requires)
  set(PC_CFLAGS "")
  if("CXX20" IN_LIST ARGN)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set(PC_CFLAGS " -std=c++20")
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NOT WIN32 AND NOT APPLE)
    # The kit's libraries are installed side by side: each finds the others beside itself.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT ModelQTargets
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
