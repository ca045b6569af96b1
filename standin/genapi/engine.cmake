# The GenApi node-map engine: interfaces, factory, node map, node types, XML loading and formulas.
file(GLOB genapi_engine_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nodes/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formula/*.cpp)
add_library(GenApi SHARED ${genapi_engine_sources})
target_include_directories(GenApi PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(GenApi PRIVATE VOVEDO_GENAPI_ENGINE)
target_link_libraries(GenApi PUBLIC GCBase vovedo_platform PRIVATE KelvoOs pugixml::pugixml libzip::zip)
