# Image-file loading on arbitrary bytes, through every codec.
vovedo_add_fuzzer(image_load_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image_load_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/image.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagefile.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagepng.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagetiff.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagejpeg.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imagebmppnm.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/imageformatconverter.cpp
  LIBS KelvoBase GCBase KelvoOs PNG::PNG TIFF::TIFF JPEG::JPEG)
target_include_directories(image_load_fuzzer SYSTEM PRIVATE ${STB_INCLUDE_DIR})
target_compile_definitions(image_load_fuzzer PRIVATE VOVEDO_KELVOUTILITY)
