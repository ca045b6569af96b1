# The GVCP command parser and the device's answer to any datagram.
vovedo_add_fuzzer(gvcp_command_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gvcp_command_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/gige/gvcp.cpp
    ${CMAKE_SOURCE_DIR}/gige/gvcpdevice.cpp)
target_include_directories(gvcp_command_fuzzer PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support/gige/include)
