# Cost of log calls that go nowhere, against an empty call.
vovedo_add_bench(log_cost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_cost.cpp
  LIBS KelvoBase GCBase)
