# Checks the export table of TABCORE.DLL: exactly the functions that the public header declares
# as exports (TABCORE_API ... WINAPI Name), each under its plain name, without @N decoration.
# Arguments: -DOBJDUMP=<objdump> -DDLL=<TABCORE.DLL> -DHEADER=<tabcore.h>.
file(READ "${HEADER}" header)
string(REGEX MATCHALL "TABCORE_API[^;(]*WINAPI[ \t\n]+[A-Za-z_][A-Za-z0-9_]*\\(" declared "${header}")
set(expected "")
foreach(declaration IN LISTS declared)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)\\($" _ "${declaration}")
  list(APPEND expected "${CMAKE_MATCH_1}")
endforeach()
list(SORT expected)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
# The name table: lines "\t[   n] Name" after "[Ordinal/Name Pointer] Table".
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n  declared: ${expected}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exports, as declared: ${exported}")
