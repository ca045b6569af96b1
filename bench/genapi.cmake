# Node-map build time, feature read/write and SwissKnife cost, and memory per map, as ratios to a
# plain virtual call in the same run.
vovedo_add_bench(genapi_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/genapi_bench.cpp
  LIBS GenApi)
target_compile_definitions(genapi_bench PRIVATE
  VOVEDO_CAMERA_DESCRIPTION="${CMAKE_SOURCE_DIR}/kelvotl_vovedo/DravikCameraEmu.xml")
