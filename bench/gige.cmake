# A served camera against Aravis' fake GigE Vision camera, with libaravis as the client; run it
# through bench/gige_bench.sh, which makes the loopback-only network namespace it needs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARAVIS REQUIRED IMPORTED_TARGET aravis-0.8)
add_executable(gige_bench ${CMAKE_CURRENT_LIST_DIR}/gige_bench.cpp)
target_link_libraries(gige_bench PRIVATE PkgConfig::ARAVIS)
add_dependencies(gige_bench kelvo KelvoVovEdo_v5_1_TL)
