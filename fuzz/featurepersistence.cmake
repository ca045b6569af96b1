# Feature-file loading on arbitrary bytes, into the persistence tests' small node map with a bound and a lock.
vovedo_add_fuzzer(featurepersistence_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/featurepersistence_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvoutility/featurepersistence.cpp
  LIBS GenApi GCBase KelvoOs)
target_include_directories(featurepersistence_fuzzer PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/unit/kelvoutility/featurepersistence)
