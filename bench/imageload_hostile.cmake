# Files built to cost a decoder far more than their size, written out, and a loader that loads one
# file per process, for measuring each with /usr/bin/time -v. Its files come from the tests' writers.
if(TARGET vovedo_test_imagefiles)
  add_executable(imageload_hostile ${CMAKE_CURRENT_LIST_DIR}/imageload_hostile.cpp)
  target_link_libraries(imageload_hostile PRIVATE KelvoUtility GCBase vovedo_platform vovedo_test_imagefiles)
endif()
