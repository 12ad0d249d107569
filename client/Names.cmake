# Writes the public header <modelq/Names.hpp> from the board's tables: one
# scoped enum per code list (enum class Mode, ControlMethod, ...) with the
# codes of its rows, and the number and mask of the control values.
#
#   cmake -DCODES=internal/tables/codes.def -DPARAMETERS=internal/tables/parameters.def
#         -DOUTPUT=.../modelq/Names.hpp -P Names.cmake
#
# A script of CMake's own, so that every build makes the header the same way,
# the cross build too (it runs no program of the target). It reads the first
# columns of each row only, X(code, Name, "Japanese", "English", ...), which
# hold neither commas nor quotes of their own.
cmake_minimum_required(VERSION 3.25)

foreach(var CODES PARAMETERS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Names.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/TableRows.cmake)

set(traits "")
set(text "// The board's codes as typed names: one scoped enum per code list, each
// enumerator the code of its row (the constant name of the list), and the
// number and mask of the control values.
//
// Generated from the kit's tables (codes.def, parameters.def) by
// client/Names.cmake at build time; do not edit. The names, Japanese and
// English texts are also in <modelq/Codes.hpp> (Codes(), Find()).
#pragma once

#include <cstddef>
#include <cstdint>

namespace modelq {
")

foreach(list IN LISTS MODELQ_CODE_FAMILIES_ROWS)
  family_rows(${list} rows)
  enum_name(${list} name)
  string(APPEND text "\n// ${list}\nenum class ${name} : std::uint8_t {\n")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 code)
    list(GET parts 1 constant)
    list(GET parts 2 ja)
    list(GET parts 3 en)
    string(APPEND text "    ${constant} = ${code},  // ${en}: ${ja}\n")
  endforeach()
  string(APPEND text "};\n")
  string(APPEND traits "template <>\nstruct CodeListOf<${name}> {\n    static constexpr const char* name = \"${list}\";\n};\n")
endforeach()

string(APPEND text "
// The code list of each enum, by the name that Codes() takes.
template <class Enum>
struct CodeListOf;
${traits}")

list(LENGTH MODELQ_CONTROL_PARAMETERS_ROWS count)
math(EXPR last "${count} - 1")
math(EXPR mask "(1 << ${count}) - 1" OUTPUT_FORMAT HEXADECIMAL)
string(TOUPPER "${mask}" mask)
string(REPLACE "0X" "0x" mask "${mask}")
string(APPEND text "
// The control values (ControlParameterIndex 0 to ${last}): how many, and the mask of all.
inline constexpr std::size_t kControlValueCount = ${count};
inline constexpr std::uint8_t kControlValueMask = ${mask};

}  // namespace modelq
")

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/WriteIfChanged.cmake)
write_if_changed("${OUTPUT}" "${text}")
