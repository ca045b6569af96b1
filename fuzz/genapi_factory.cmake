# The node-map factory on arbitrary bytes, plain and zipped: load, build the map, read every node.
# The engine's sources are compiled into the target so that libFuzzer sees their coverage.
file(GLOB genapi_fuzz_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/standin/genapi/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/nodes/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/xml/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/formula/*.cpp)
# The corpus replay outside the fuzz preset links the engine library instead.
if(NOT VOVEDO_BUILD_FUZZ)
  set(genapi_fuzz_sources)
  set(genapi_fuzz_engine GenApi)
endif()
vovedo_add_fuzzer(genapi_factory_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/genapi_factory_fuzzer.cpp ${genapi_fuzz_sources}
  LIBS ${genapi_fuzz_engine} GCBase KelvoOs pugixml::pugixml libzip::zip)
target_include_directories(genapi_factory_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/standin/genapi)
target_compile_definitions(genapi_factory_fuzzer PRIVATE VOVEDO_GENAPI_ENGINE)
