# Run by ctest (cmake -P): installs the build tree BUILD_DIR into a fresh prefix and imports kelvo
# from there with nothing else on the path: no build tree, no library or plug-in path, a working
# folder outside the checkout. Then grabs one frame, which needs the installed plug-in.
# SANITIZER_ENV: NAME=VALUE settings the interpreter needs under a sanitizer (its preloaded runtime).
foreach(var BUILD_DIR WORK_DIR PYTHON PACKAGE_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "installtest.cmake: -D${var}=... is missing")
  endif()
endforeach()
# WORK_DIR may lie in the build tree: tests/install checks that nothing installed points there.
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${err}")
endif()
set(script "import kelvo, sys; kelvo.emulation(cameras=2); print(kelvo.__file__); \
print(len(kelvo.devices())); cam = kelvo.open(1); f = cam.grab(1)[0]; print(cam.serial_number, f.shape, f.ok); cam.close()")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=KELVO_TL_PATH --unset=LD_LIBRARY_PATH --unset=KELVO_VOVEDO
    --unset=PYTHONHOME PYTHONPATH=${work}/prefix/${PACKAGE_DIR} PYTHONNOUSERSITE=1 ${SANITIZER_ENV}
    ${PYTHON} -c "${script}"
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "importing the installed kelvo failed (${result}):\n${out}\n${err}")
endif()
if(NOT out STREQUAL "${work}/prefix/${PACKAGE_DIR}/kelvo/__init__.py\n2\n0815-0001 (1040, 1024) True\n")
  message(FATAL_ERROR "the installed kelvo answered\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${work})
