# Cross build for Windows x64 with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
# The -posix compilers give std::thread and friends; the C and C++ runtimes
# and winpthread are linked statically so that the DLLs and executables need
# nothing beyond the system's own DLLs. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLE}-gcc-posix ${MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix ${MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes the linker take libgcc, libstdc++ and winpthread from their
# archives; system DLLs (kernel32, advapi32, ...) are still imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows executables run under Wine: CTest, gtest_discover_tests and
# add_test use this for every cross-built program, through a wrapper that
# tries a start again that Wine failed before the program printed anything.
find_program(MODELQ_WINE NAMES wine wine64)
if(MODELQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh ${MODELQ_WINE})
endif()

# Programs and DLLs side by side, as installed on Windows, so that test
# programs find the kit's DLLs without a search path.
get_property(_modelq_in_try GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _modelq_in_try AND NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Header-only CLI11 from the build machine, without the rest of /usr/include:
# a small overlay root holding only a link to its headers and a package file,
# so that find_package(CLI11) and find_path(CLI/CLI.hpp) work in the cross build.
if(NOT _modelq_in_try AND EXISTS /usr/include/CLI/CLI.hpp)
  set(_overlay ${CMAKE_BINARY_DIR}/cross-root)
  file(MAKE_DIRECTORY ${_overlay}/include ${_overlay}/share/cmake/CLI11)
  if(NOT EXISTS ${_overlay}/include/CLI)
    file(CREATE_LINK /usr/include/CLI ${_overlay}/include/CLI SYMBOLIC)
  endif()
  file(WRITE ${_overlay}/share/cmake/CLI11/CLI11Config.cmake
"if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_overlay}/include\")
endif()
")
  if(EXISTS /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
    file(WRITE ${_overlay}/share/cmake/CLI11/CLI11ConfigVersion.cmake
      "include(/usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)\n")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${_overlay})
  set(CLI11_DIR ${_overlay}/share/cmake/CLI11 CACHE PATH "CLI11 package for the cross build")
endif()
