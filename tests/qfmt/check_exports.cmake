# cmake -DNM=<nm> -DLIBRARY=<libqfmt.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected QfmtBytesToDataFormat QfmtCreateCommBytes QfmtCreateCommFormat
             QfmtDataFormatToBytes QfmtInitCommFormat QfmtInitDataFormat)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols: ${found}\nexpected: ${expected}")
endif()
