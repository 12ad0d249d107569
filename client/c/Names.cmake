# Writes the typed names of the board's codes for the C interface and the
# .NET binding from the tables, as ../Names.cmake does for C++:
#   LANGUAGE=C   <modelq/modelq_names.h>: one enum per code list, its
#                constants MODELQ_<LIST>_<Name> (MODELQ_MODE_Control), and
#                the counts of the parameters and the mask of the control values;
#   LANGUAGE=CS  Names.cs of the assembly ModelQ: one enum per code list
#                (ModelQ.Mode.Control) and the same counts.
#
#   cmake -DLANGUAGE=C -DCODES=... -DPARAMETERS=... -DOUTPUT=... -P Names.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var LANGUAGE CODES PARAMETERS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "c/Names.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../TableRows.cmake)

# FooBarIndex -> FOO_BAR_INDEX
function(upper_snake name out)
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" name "${name}")
  string(TOUPPER "${name}" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

list(LENGTH MODELQ_CONTROL_PARAMETERS_ROWS control_count)
list(LENGTH MODELQ_CONFIG_PARAMETERS_ROWS config_count)
math(EXPR mask "(1 << ${control_count}) - 1" OUTPUT_FORMAT HEXADECIMAL)
string(TOUPPER "${mask}" mask)
string(REPLACE "0X" "0x" mask "${mask}")

if(LANGUAGE STREQUAL "C")
  set(text "/* The board's codes as C constants: one enum per code list, each constant
 * MODELQ_<LIST>_<Name> the code of its row (Name: the constant name of the
 * list), and the counts of the parameters.
 *
 * Generated from the kit's tables by client/c/Names.cmake at build time; do
 * not edit. The names, Japanese and English texts are in <modelq/modelq.h>
 * (modelq_code_at, modelq_find_code). */
#ifndef MODELQ_NAMES_H
#define MODELQ_NAMES_H
")
elseif(LANGUAGE STREQUAL "CS")
  set(text "// The board's codes as .NET enums: one per code list, each member the code
// of its row (the constant name of the list), and the counts of the parameters.
//
// Generated from the kit's tables by client/c/Names.cmake at build time; do
// not edit. Each enum names its code list (CodeListAttribute), by which
// ModelQ.Codes gives the names and texts of its members.
namespace ModelQ
{
")
else()
  message(FATAL_ERROR "c/Names.cmake: LANGUAGE is C or CS, not '${LANGUAGE}'")
endif()

foreach(list IN LISTS MODELQ_CODE_FAMILIES_ROWS)
  family_rows(${list} rows)
  enum_name(${list} name)
  upper_snake(${name} prefix)
  string(TOLOWER "${prefix}" tag)
  if(LANGUAGE STREQUAL "C")
    string(APPEND text "\n/* ${list} */\nenum modelq_${tag} {\n")
  else()
    string(APPEND text "\n    /// <summary>${list}</summary>\n    [CodeList(\"${list}\")]\n    public enum ${name} : byte\n    {\n")
  endif()
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 code)
    list(GET parts 1 constant)
    list(GET parts 3 en)
    if(LANGUAGE STREQUAL "C")
      string(APPEND text "    MODELQ_${prefix}_${constant} = ${code}, /* ${en} */\n")
    else()
      string(APPEND text "        /// <summary>${en}</summary>\n        ${constant} = ${code},\n")
    endif()
  endforeach()
  if(LANGUAGE STREQUAL "C")
    string(APPEND text "};\n")
  else()
    string(APPEND text "    }\n")
  endif()
endforeach()

if(LANGUAGE STREQUAL "C")
  string(APPEND text "
/* The configuration parameters, the control values and the mask of all control values. */
#define MODELQ_CONFIG_PARAMETER_COUNT ${config_count}
#define MODELQ_CONTROL_VALUE_COUNT ${control_count}
#define MODELQ_CONTROL_VALUE_MASK ${mask}

#endif /* MODELQ_NAMES_H */
")
else()
  string(APPEND text "
    /// <summary>How many configuration parameters and control values there are.</summary>
    public static class Counts
    {
        public const int ConfigParameters = ${config_count};
        public const int ControlValues = ${control_count};
        public const byte ControlValueMask = ${mask};
    }
}
")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/WriteIfChanged.cmake)
write_if_changed("${OUTPUT}" "${text}")
