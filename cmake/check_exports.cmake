# Checks that the shared object MODULE exports the names in EXPECTED (a
# ;-list) and nothing else, as nm NM lists its defined dynamic symbols.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot list ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listed}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "${MODULE} exports ${names}, not only ${EXPECTED}")
endif()
