# The number parser of documents, settings, feature files and user input on arbitrary text; its
# source is compiled in so that libFuzzer sees its coverage.
vovedo_add_fuzzer(numbertext_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/numbertext_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/standin/genapi/base/numbertext.cpp
  LIBS vovedo_platform)
