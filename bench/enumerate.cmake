# Enumerating 256 emulated cameras through CTlFactory against copying 256 device records.
vovedo_add_bench(enumerate_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enumerate_bench.cpp
  LIBS KelvoBase GenApi GCBase KelvoOs)
add_dependencies(enumerate_bench KelvoVovEdo_v5_1_TL)
