# Image-file loading on arbitrary bytes, through every codec.
# In the fuzz preset the codecs are compiled in, so that libFuzzer sees their coverage; the corpus
# replay of the other builds links the library.
if(VOVEDO_BUILD_FUZZ)
  set(image_load_codecs
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/image.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagefile.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagepng.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagetiff.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagejpeg.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagebmppnm.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imageformatconverter.cpp)
else()
  set(image_load_codecs)
  set(image_load_library KelvoUtility)
endif()
# The heap accounting of the tests checks that no input makes a load hold more than its budget.
vovedo_add_fuzzer(image_load_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_load_fuzzer.cpp ${image_load_codecs}
    ${CMAKE_SOURCE_DIR}/tests/support/heappeak/heappeak.cpp
  LIBS ${image_load_library} KelvoBase GCBase KelvoOs PNG::PNG TIFF::TIFF JPEG::JPEG)
target_include_directories(image_load_fuzzer SYSTEM PRIVATE ${STB_INCLUDE_DIR})
target_include_directories(image_load_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/heappeak)
target_compile_definitions(image_load_fuzzer PRIVATE VOVEDO_KELVOUTILITY)
