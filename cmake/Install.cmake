# What `cmake --install` puts under the prefix:
#   bin/kelvo
#   lib/lib{KelvoOs,GCBase,GenApi,KelvoBase,KelvoUtility}.so
#   lib/kelvo/tl/KelvoVovEdo_v5_1_TL.so      the folder the host library searches beside itself
#   lib/kelvo/plugins/                       the default folder of interception plug-ins, with the
#                                            example FaultInjection.so
#   include/kelvo-sdk/{kelvo,genapi,os}/     the platform/ declarations
#   include/kelvo-sdk/kelvoplugin/           the interception plug-in interface
#   lib/cmake/Kelvo/                         find_package(Kelvo): Kelvo::KelvoBase, Kelvo::GenApi, ...
#   lib/pkgconfig/kelvo.pc
#   share/doc/VovEdo/                        README.md and docs/
#   lib/python3.X/dist-packages/kelvo/       the Python package (python/CMakeLists.txt installs it)
# Every path in the tree is relative to the prefix, so an installed tree can be moved.

include(CMakePackageConfigHelpers)

set(VOVEDO_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kelvo-sdk)
set(VOVEDO_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvo)
set(_vovedo_libraries KelvoOs GCBase GenApi KelvoBase KelvoUtility)

# Installed files find their libraries through $ORIGIN, never through a path of this machine.
file(RELATIVE_PATH _vovedo_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH _vovedo_tl_to_lib /${VOVEDO_INSTALL_TL_DIR} /${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" _vovedo_tl_to_lib "${_vovedo_tl_to_lib}")
set_target_properties(${_vovedo_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kelvo PROPERTIES INSTALL_RPATH "$ORIGIN/${_vovedo_bin_to_lib}")
set_target_properties(KelvoVovEdo_v5_1_TL PROPERTIES INSTALL_RPATH "$ORIGIN/${_vovedo_tl_to_lib}")

install(TARGETS vovedo_platform vovedo_interception_plugin ${_vovedo_libraries}
  EXPORT KelvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KelvoVovEdo_v5_1_TL LIBRARY DESTINATION ${VOVEDO_INSTALL_TL_DIR})
install(DIRECTORY DESTINATION ${VOVEDO_INSTALL_PLUGIN_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ DESTINATION ${VOVEDO_INSTALL_INCLUDE_DIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kelvopluginadapter/include/ DESTINATION ${VOVEDO_INSTALL_INCLUDE_DIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT KelvoTargets NAMESPACE Kelvo:: FILE KelvoTargets.cmake DESTINATION ${VOVEDO_INSTALL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KelvoConfig.cmake
  INSTALL_DESTINATION ${VOVEDO_INSTALL_CMAKE_DIR}
  PATH_VARS VOVEDO_INSTALL_TL_DIR VOVEDO_INSTALL_PLUGIN_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KelvoConfigVersion.cmake
  DESTINATION ${VOVEDO_INSTALL_CMAKE_DIR})

# pkg-config finds the prefix from the file's own place (${pcfiledir}).
file(RELATIVE_PATH _vovedo_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _vovedo_pc_to_prefix "${_vovedo_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelvo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelvo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
