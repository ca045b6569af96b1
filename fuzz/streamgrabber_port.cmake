# The stream grabber's register port on arbitrary transfers (addresses, lengths, values, in any
# order) while an acquisition runs. The grabber's sources are compiled into the target so that
# libFuzzer sees their coverage; the corpus replay outside the fuzz preset links the plug-in's
# objects instead.
include(${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake)
if(VOVEDO_BUILD_FUZZ)
  file(GLOB grabber_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/dravikvovedostreamgrabber*.cpp)
  list(APPEND grabber_fuzz_sources ${CMAKE_SOURCE_DIR}/kelvobase/waitabletimer.cpp)
else()
  set(grabber_fuzz_objects KelvoVovEdoTlObjects)
endif()
vovedo_add_fuzzer(streamgrabber_port_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamgrabber_port_fuzzer.cpp ${grabber_fuzz_sources}
  LIBS ${grabber_fuzz_objects} KelvoBase KelvoUtility GenApi GCBase KelvoOs vovedo_platform Threads::Threads)
target_include_directories(streamgrabber_port_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/kelvotl_vovedo ${CMAKE_SOURCE_DIR})
if(VOVEDO_BUILD_FUZZ)
  vovedo_embed_text(streamgrabber_port_fuzzer SYMBOL VovEdoStreamGrabberDocument
    FILE ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/VovEdoStreamGrabber.xml)
endif()
vovedo_embed_text(streamgrabber_port_fuzzer SYMBOL FuzzCameraDescription
  FILE ${CMAKE_SOURCE_DIR}/kelvotl_vovedo/DravikCameraEmu.xml)
