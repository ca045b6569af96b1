# Pixel format conversion at 4096 x 4096 against a memcpy of the same output.
vovedo_add_bench(imageformatconverter_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imageformatconverter_bench.cpp
  LIBS KelvoUtility GCBase)
