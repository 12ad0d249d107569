# modelq_library(TARGET PCNAME DESCRIPTION REQUIRES...)
# Versioned shared library with SONAME, installed with its export set and a pkg-config file.
function(modelq_install_library target pcname description requires)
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
