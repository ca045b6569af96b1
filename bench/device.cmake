# Creating, opening, closing and destroying a camera through CTlFactory against parsing its
# description and building one node map; memory of 256 open cameras.
if(TARGET KelvoVovEdo_v5_1_TL)
  vovedo_add_bench(device_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_bench.cpp
    LIBS KelvoBase GenApi GCBase KelvoOs)
  add_dependencies(device_bench KelvoVovEdo_v5_1_TL)
endif()
