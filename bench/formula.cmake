# Evaluation cost of compiled formulas against the same expressions written in C++.
vovedo_add_bench(formula_eval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/formula_eval.cpp
    ${CMAKE_SOURCE_DIR}/standin/genapi/formula/formula.cpp
  LIBS GCBase)
target_include_directories(formula_eval PRIVATE ${CMAKE_SOURCE_DIR}/standin/genapi)
