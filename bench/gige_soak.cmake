# N served cameras streamed by N libaravis clients at once; run it through bench/gige_soak.sh, which
# makes the loopback-only network namespace it needs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARAVIS REQUIRED IMPORTED_TARGET aravis-0.8)
add_executable(gige_soak ${CMAKE_CURRENT_LIST_DIR}/gige_soak.cpp)
target_link_libraries(gige_soak PRIVATE PkgConfig::ARAVIS Threads::Threads)
add_dependencies(gige_soak kelvo KelvoVovEdo_v5_1_TL)
