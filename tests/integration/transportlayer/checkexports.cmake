# Fails unless the module's dynamic symbol table defines exactly GetTLInfoList, Create, Destroy and
# LoadResourceData.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected Create Destroy GetTLInfoList LoadResourceData)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}; expected exactly: ${expected}")
endif()
message(STATUS "exports: ${names}")
