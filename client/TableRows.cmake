# Reads the rows of the board's tables for the scripts that write typed names
# from them (Names.cmake, c/Names.cmake): include it with CODES and
# PARAMETERS set. It reads the first columns of each row only, X(code, Name,
# "Japanese", "English", ...), which hold neither commas nor quotes of their
# own, and gives enum_name(LIST OUT), the typed name of a code list.

# The rows of every X-macro in the files: for macro M, M_ROWS holds
# "code|Name|Japanese|English" entries; M_ALIAS the macro it stands for.
set(macros "")
foreach(file IN ITEMS "${CODES}" "${PARAMETERS}")
  # As a list of lines: the backslashes that continue a macro and the
  # semicolons (of comments) become words of their own, which CMake's lists
  # would otherwise take as an escape and a separator.
  file(READ "${file}" content)
  string(REPLACE "\\" "<continued>" content "${content}")
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define (MODELQ_[A-Za-z_]+)\\(X\\) (MODELQ_[A-Za-z_]+)\\(X\\)$")
      set(${CMAKE_MATCH_1}_ALIAS ${CMAKE_MATCH_2})
      list(APPEND macros ${CMAKE_MATCH_1})
      set(current "")
      continue()
    endif()
    if(line MATCHES "^#define (MODELQ_[A-Za-z_]+)\\([XF]\\) *<continued>$")
      set(current ${CMAKE_MATCH_1})
      set(${current}_ROWS "")
      list(APPEND macros ${current})
      continue()
    endif()
    if(current STREQUAL "")
      continue()
    endif()
    if(line MATCHES "<semicolon>")
      message(FATAL_ERROR "${file}: a row of ${current} with a semicolon, which this script cannot read:\n${line}")
    endif()
    if(line MATCHES "^ +X\\((0x[0-9A-Fa-f]+), +([A-Za-z_][A-Za-z0-9_]*), +\"([^\"]*)\", \"([^\"]*)\"")
      list(APPEND ${current}_ROWS "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}")
    elseif(line MATCHES "^ +F\\(([A-Za-z]+)\\)")
      list(APPEND ${current}_ROWS "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^ *$")
      message(FATAL_ERROR "${file}: a row of ${current} that the header cannot read:\n${line}")
    endif()
    if(NOT line MATCHES "<continued>$")
      set(current "")
    endif()
  endforeach()
endforeach()

if(NOT MODELQ_CODE_FAMILIES_ROWS)
  message(FATAL_ERROR "${CODES}: no MODELQ_CODE_FAMILIES")
endif()

# The rows (M_ROWS above) of the code list `list`, through its alias if it has
# one; an error when there are none.
function(family_rows list out)
  set(macro MODELQ_CODES_${list})
  if(DEFINED ${macro}_ALIAS)
    set(macro ${${macro}_ALIAS})
  endif()
  if(NOT ${macro}_ROWS)
    message(FATAL_ERROR "no rows for ${list} (${macro})")
  endif()
  set(${out} "${${macro}_ROWS}" PARENT_SCOPE)
endfunction()

# The C++ name of a list: its name without "List", and without "Code" unless
# that leaves a name of the library's own (Error): the names of the Python
# package's enums.
function(enum_name list out)
  string(REGEX REPLACE "List$" "" name "${list}")
  if(name MATCHES "^(.+)Code$" AND NOT CMAKE_MATCH_1 STREQUAL "Error")
    set(name "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

