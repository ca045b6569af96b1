# Settings-file lookup on arbitrary text: the first line names the setting, the rest is the file.
vovedo_add_fuzzer(settings_fuzzer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvohost/settings.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvohost/environment.cpp
    ${CMAKE_SOURCE_DIR}/standin/kelvohost/log.cpp
  LIBS KelvoOs GCBase)
