# Formula compiler and evaluator on arbitrary text.
vovedo_add_fuzzer(formula_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/formula_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/standin/genapi/formula/formula.cpp
  LIBS GCBase)
target_include_directories(formula_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/standin/genapi)
