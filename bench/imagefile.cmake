# A camera replaying image files through CTlFactory and the real plug-in: a folder of 1920 x 1080
# PNG files against libpng decoding them alone, what a load costs the application's calls, and a
# cached 4096 x 4096 file against a memcpy of the frame.
vovedo_add_bench(imagefile_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagefile_bench.cpp
  LIBS KelvoBase KelvoUtility GenApi GCBase KelvoOs PNG::PNG)
add_dependencies(imagefile_bench KelvoVovEdo_v5_1_TL)
