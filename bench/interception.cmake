# What an interception plug-in costs an application: a grab through a pass-through plug-in beside
# the same grab without it, in the same run.
add_library(bench_passthrough_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/passthrough_plugin.cpp)
target_link_libraries(bench_passthrough_plugin PRIVATE vovedo_interception_plugin KelvoBase GCBase)
set_target_properties(bench_passthrough_plugin PROPERTIES
  PREFIX ""
  OUTPUT_NAME PassThrough
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugins
  CXX_VISIBILITY_PRESET hidden)
vovedo_add_bench(interception_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interception_bench.cpp
  LIBS KelvoBase GenApi GCBase KelvoOs)
target_compile_definitions(interception_bench PRIVATE
  PASSTHROUGH_PLUGIN_PATH="$<TARGET_FILE:bench_passthrough_plugin>")
add_dependencies(interception_bench KelvoVovEdo_v5_1_TL bench_passthrough_plugin)
