include(${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake)
# Documents injected into the camera description, merged the way a device merges them, with the
# device register port serving the port "Device". The engine's sources are compiled into the target
# so that libFuzzer sees their coverage.
file(GLOB device_injection_engine_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/standin/genapi/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/nodes/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/xml/*.cpp
  ${CMAKE_SOURCE_DIR}/standin/genapi/formula/*.cpp)
# The corpus replay outside the fuzz preset links the engine library instead.
if(NOT VOVEDO_BUILD_FUZZ)
  set(device_injection_engine_sources)
  set(device_injection_engine GenApi)
endif()
vovedo_add_fuzzer(device_injection_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_injection_fuzzer.cpp
          ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/kelvovovedoport.cpp
          ${device_injection_engine_sources}
  LIBS ${device_injection_engine} GCBase KelvoOs vovedo_internal pugixml::pugixml libzip::zip)
target_include_directories(device_injection_fuzzer PRIVATE
  ${CMAKE_SOURCE_DIR}/standin/genapi ${CMAKE_SOURCE_DIR}/kelvotl_vovedo)
target_compile_definitions(device_injection_fuzzer PRIVATE VOVEDO_GENAPI_ENGINE)
vovedo_embed_text(device_injection_fuzzer SYMBOL CameraDescriptionText
  FILE ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/DravikCameraEmu.xml)
