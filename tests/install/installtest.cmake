# Run by ctest (cmake -P): installs the build tree BUILD_DIR and checks that the installed tree
# works on its own. Every step that fails stops the test with a message naming it.
foreach(var BUILD_DIR APP_SOURCE_DIR GENERATOR CXX_COMPILER READELF OBJCOPY PKG_CONFIG)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "installtest.cmake: -D${var}=... is missing")
  endif()
endforeach()

# Runs a command; fails the test unless it exits 0. OUTPUT/ERROR name variables for its output.
function(run_checked what)
  cmake_parse_arguments(R "" "OUTPUT;ERROR" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
  if(R_ERROR)
    set(${R_ERROR} "${err}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_contains what text part)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected to find\n  ${part}\nin\n${text}")
  endif()
endfunction()

string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" build_dir_pattern "${BUILD_DIR}")
# The work happens outside the build tree, so that a path into the build tree cannot pass for one
# into the installed tree. One folder per build tree, emptied first.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp /tmp)
endif()
string(MD5 build_id "${BUILD_DIR}")
string(SUBSTRING "${build_id}" 0 12 build_id)
set(WORK_DIR ${temp}/kelvo-install-test-${build_id})
file(REMOVE_RECURSE ${WORK_DIR})
set(first ${WORK_DIR}/prefix)
set(prefix ${WORK_DIR}/moved)

# 1. Install.
run_checked("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${first})
foreach(file bin/kelvo lib/libKelvoBase.so lib/libKelvoUtility.so lib/libGenApi.so lib/libGCBase.so lib/libKelvoOs.so
        lib/kelvo/tl/KelvoVovEdo_v5_1_TL.so lib/cmake/Kelvo/KelvoConfig.cmake lib/pkgconfig/kelvo.pc
        include/kelvo-sdk/kelvo/tlfactory.h include/kelvo-sdk/genapi/nodemap.h include/kelvo-sdk/os/dynlib.h
        share/doc/VovEdo/README.md share/doc/VovEdo/configuration.md)
  if(NOT EXISTS ${first}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${first}/lib/kelvo/plugins)
  message(FATAL_ERROR "the install lacks the folder lib/kelvo/plugins")
endif()

# 2. Nothing installed refers to the build tree: no RUNPATH/RPATH but $ORIGIN-relative ones, and
# the build folder's path in no file. Debug information names the build folder as the compiler's
# working folder, which nothing loads; it is stripped from the copy that is searched.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${first}/*)
foreach(file ${installed})
  file(READ ${file} magic LIMIT 4 HEX)
  set(searched ${file})
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "readelf -d ${file} failed")
    endif()
    string(REGEX MATCHALL "Library (rpath|runpath): \\[[^]]*\\]" paths "${dynamic}")
    foreach(entry ${paths})
      string(REGEX REPLACE "^Library [a-z]+: \\[(.*)\\]$" "\\1" value "${entry}")
      string(REPLACE ":" ";" value "${value}")
      foreach(path ${value})
        if(NOT path MATCHES "^\\$ORIGIN(/|$)")
          message(FATAL_ERROR "${file} searches libraries in ${path}, not relative to itself")
        endif()
      endforeach()
    endforeach()
    set(searched ${WORK_DIR}/stripped)
    run_checked("objcopy --strip-debug ${file}" COMMAND ${OBJCOPY} --strip-debug ${file} ${searched})
  endif()
  file(STRINGS ${searched} hits REGEX "${build_dir_pattern}")
  # Sanitizers record the source file of each instrumented global for their reports, and some
  # sources are generated in the build tree; such a name is never opened.
  list(FILTER hits EXCLUDE REGEX "^${build_dir_pattern}/[^ ]*\\.cpp$")
  if(hits)
    message(FATAL_ERROR "${file} names the build tree: ${hits}")
  endif()
endforeach()
file(REMOVE ${WORK_DIR}/stripped)

# 3. Move the installed tree, so that nothing can find it by the prefix it was installed to.
file(COPY ${first}/ DESTINATION ${prefix})
file(REMOVE_RECURSE ${first})
file(REAL_PATH ${prefix} prefix)
set(plugin "${prefix}/lib/kelvo/tl/KelvoVovEdo_v5_1_TL.so")
set(loaded "Loaded transport-layer plug-in '${plugin}'")

# The programs run with none of the build tree's settings: no plug-in path, no library path.
set(clean_env ${CMAKE_COMMAND} -E env --unset=KELVO_TL_PATH --unset=LD_LIBRARY_PATH --unset=KELVO_USE_TL
    --unset=KELVO_LOG_FILE KELVO_LOG=0x20:kelvo.base.TlFactory)
set(flags "")
if(SANITIZE STREQUAL "address")
  set(flags "-fsanitize=address,undefined")
elseif(SANITIZE STREQUAL "thread")
  set(flags "-fsanitize=thread")
endif()

# 4. An application built with find_package(Kelvo) finds the emulated cameras through the factory.
run_checked("configuring the application" COMMAND ${CMAKE_COMMAND} -S ${APP_SOURCE_DIR} -B ${WORK_DIR}/app
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run_checked("building the application" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/app)
run_checked("the application" COMMAND ${clean_env} KELVO_VOVEDO=2 ${WORK_DIR}/app/kelvo_install_app
  OUTPUT out ERROR err)
expect_contains("the application's devices" "${out}" "DravikVovEdo 0815-0000\nDravikVovEdo 0815-0001\n")
expect_contains("the application's plug-in" "${err}" "${loaded}")

# 5. The same program built from the pkg-config file.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run_checked("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs kelvo OUTPUT pc_flags)
run_checked("pkg-config --variable=libdir" COMMAND ${PKG_CONFIG} --variable=libdir kelvo OUTPUT pc_libdir)
run_checked("pkg-config --variable=tldir" COMMAND ${PKG_CONFIG} --variable=tldir kelvo OUTPUT pc_tldir)
string(STRIP "${pc_flags}" pc_flags)
string(STRIP "${pc_libdir}" pc_libdir)
string(STRIP "${pc_tldir}" pc_tldir)
file(REAL_PATH ${pc_tldir} pc_tldir)
if(NOT pc_tldir STREQUAL "${prefix}/lib/kelvo/tl")
  message(FATAL_ERROR "kelvo.pc names the plug-in folder ${pc_tldir}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run_checked("building the application with pkg-config" COMMAND ${CXX_COMPILER} ${flags}
  ${APP_SOURCE_DIR}/main.cpp ${pc_flags} -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/app_pkgconfig)
run_checked("the pkg-config application" COMMAND ${clean_env} KELVO_VOVEDO=1 ${WORK_DIR}/app_pkgconfig
  OUTPUT out ERROR err)
expect_contains("the pkg-config application's devices" "${out}" "DravikVovEdo 0815-0000\n")
expect_contains("the pkg-config application's plug-in" "${err}" "${loaded}")

# 6. The installed kelvo lists the camera from the installed plug-in folder.
run_checked("the installed kelvo list" COMMAND ${clean_env} --unset=KELVO_VOVEDO ${prefix}/bin/kelvo list --format tsv
  OUTPUT out ERROR err)
expect_contains("the installed kelvo list" "${out}" "DravikVovEdo\t0815-0000\t")
expect_contains("the installed kelvo's plug-in" "${err}" "${loaded}")
string(FIND "${err}" "${BUILD_DIR}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the installed kelvo reached into the build tree:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
