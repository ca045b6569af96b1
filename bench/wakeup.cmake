# Wake-up latency of the wait objects against a condition_variable baseline.
vovedo_add_bench(wakeup_latency
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wakeup_latency.cpp
  LIBS KelvoBase KelvoOs GCBase)
