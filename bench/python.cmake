# The Python package against the same work in C++: bench/python_bench.py runs both in one run.
vovedo_add_bench(python_baseline_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/python_baseline.cpp
  LIBS KelvoBase KelvoUtility GenApi GCBase)
add_dependencies(python_baseline_bench KelvoVovEdo_v5_1_TL kelvo_python)
