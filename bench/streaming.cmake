# Grabbing through CTlFactory and the real plug-in: free-running throughput, trigger latency,
# frame-rate pacing, the CPU of 64 cameras and of idle grabbers.
vovedo_add_bench(streaming_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_bench.cpp
  LIBS KelvoBase GenApi GCBase KelvoOs)
add_dependencies(streaming_bench KelvoVovEdo_v5_1_TL)
