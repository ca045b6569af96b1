# Loading a 1920 x 1080 RGB PNG through CKelvoImage against libpng decoding it alone.
vovedo_add_bench(imageload_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imageload_bench.cpp
  LIBS KelvoUtility GCBase PNG::PNG)
