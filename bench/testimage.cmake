# The test-image generator alone at 4096 x 4096 against one memset of the same size.
vovedo_add_bench(testimage_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/testimage_bench.cpp
    ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/dravikvovedostreamgrabbertestimage.cpp
    ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/dravikvovedostreamgrabberimagesource.cpp
  LIBS KelvoBase vovedo_platform)
target_include_directories(testimage_bench PRIVATE ${CMAKE_SOURCE_DIR}/kelvotl_vovedo)
