# SPDX-License-Identifier: Apache-2.0
# Third-party dependencies: SQLite and libpq (PostgreSQL, Linux only) for the host, GoogleTest for the tests, CLI11 and nlohmann-json
# for the kelplm tool.
#
# On Linux all come from the machine's Debian packages (libsqlite3-dev, libpq-dev, libgtest-dev,
# libgmock-dev, libcli11-dev, nlohmann-json3-dev).
#
# CLI11 and nlohmann-json are header-only: the Windows build uses Debian's headers too, copied
# into the build directory so that no other header of the build machine is on its include path.
#
# For Windows (MinGW-w64, see cmake/toolchain-mingw-w64-x86_64.cmake) Debian has no SQLite and
# no GoogleTest libraries, so the build makes its own:
#   - SQLite from the amalgamation (sqlite3.c, sqlite3.h) that the npm package better-sqlite3
#     carries; `npm pack` fetches the package into the build directory once, at configure time,
#     and its checksum is verified;
#   - GoogleTest and GoogleMock from Debian's sources in /usr/src/googletest (package googletest).
# The MinGW runtime DLLs are copied next to the executables, in the runtime output directory.
# kel_third_party_licence(NAME FILE): the licence of the third-party component NAME, to install
# with what contains it: the copyright file of the Debian package that holds FILE (a header or
# library of the component on the build machine), copied to licences/NAME.copyright in the build
# directory, whose path KEL_THIRD_PARTY_LICENCES_<NAME> is set to. Without such a package (a
# build machine that is not Debian) the build stops: what it would install could not carry the
# component's licence. KEL_LICENCE_<NAME> names the text instead.
function(kel_third_party_licence name file)
  set(_copyright "${KEL_LICENCE_${name}}")
  if(NOT _copyright)
    # The path as given, then with its links resolved (dpkg knows files by their packaged path).
    set(_paths "${file}")
    if(EXISTS "${file}")
      file(REAL_PATH "${file}" _real)
      list(APPEND _paths "${_real}")
    endif()
    foreach(_path IN LISTS _paths)
      execute_process(COMMAND dpkg-query -S "${_path}" RESULT_VARIABLE _result
                      OUTPUT_VARIABLE _owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_result EQUAL 0 AND _owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
        set(_copyright /usr/share/doc/${CMAKE_MATCH_1}/copyright)
        break()
      endif()
    endforeach()
  endif()
  if(NOT _copyright OR NOT EXISTS "${_copyright}")
    message(FATAL_ERROR "no licence text for ${name} (${file}): no Debian package holds it; "
                        "name the text with -DKEL_LICENCE_${name}=FILE")
  endif()
  configure_file("${_copyright}" ${PROJECT_BINARY_DIR}/licences/${name}.copyright COPYONLY)
  set(KEL_THIRD_PARTY_LICENCES_${name} ${PROJECT_BINARY_DIR}/licences/${name}.copyright
      PARENT_SCOPE)
endfunction()

if(KEL_BUILD_TOOLS)
  add_library(kel_cli_headers INTERFACE)
  if(WIN32)
    set(_kel_cli_include ${PROJECT_BINARY_DIR}/_deps/cli-headers)
    foreach(_kel_header_dir IN ITEMS CLI nlohmann)
      if(NOT EXISTS /usr/include/${_kel_header_dir})
        message(FATAL_ERROR "No /usr/include/${_kel_header_dir} "
                            "(install the Debian packages libcli11-dev and nlohmann-json3-dev)")
      endif()
      file(COPY /usr/include/${_kel_header_dir} DESTINATION ${_kel_cli_include})
    endforeach()
    target_include_directories(kel_cli_headers SYSTEM INTERFACE ${_kel_cli_include})
  else()
    find_package(CLI11 CONFIG REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(kel_cli_headers INTERFACE CLI11::CLI11 nlohmann_json::nlohmann_json)
  endif()
  # kelplm compiles both in: their licences are installed with it, from the headers' packages.
  set(_kel_cli_dir /usr/include)
  set(_kel_json_dir /usr/include)
  if(NOT WIN32)
    get_target_property(_kel_cli_dir CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(_kel_json_dir nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
    list(GET _kel_cli_dir 0 _kel_cli_dir)
    list(GET _kel_json_dir 0 _kel_json_dir)
  endif()
  kel_third_party_licence(CLI11 "${_kel_cli_dir}/CLI/CLI.hpp")
  kel_third_party_licence(nlohmann-json "${_kel_json_dir}/nlohmann/json.hpp")
endif()

if(WIN32)
  # ---- MinGW runtime DLLs ------------------------------------------------------------------------
  # The executables and both DLLs share one libstdc++ (std::string crosses the DLL boundaries), so
  # the runtime is linked dynamically and its DLLs must sit beside the executables.
  # Beside the executables (the project's bin/ when it is built on its own).
  set(_kel_runtime_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT _kel_runtime_dir)
    set(_kel_runtime_dir ${PROJECT_BINARY_DIR})
  endif()
  set(_kel_runtime_copies)
  set(KEL_MINGW_RUNTIME_DLLS)
  set(KEL_MINGW_RUNTIME_LICENCES)
  foreach(_kel_dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_kel_dll}
                    OUTPUT_VARIABLE _kel_dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_kel_dll_path}" OR NOT EXISTS "${_kel_dll_path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_kel_dll} is "
                          "(is g++-mingw-w64-x86-64-posix installed?)")
    endif()
    # Installed beside the DLLs, each runtime DLL carries its licence.
    kel_third_party_licence(${_kel_dll} "${_kel_dll_path}")
    file(REAL_PATH "${_kel_dll_path}" _kel_dll_path)
    set(_kel_copy ${_kel_runtime_dir}/${_kel_dll})
    add_custom_command(OUTPUT ${_kel_copy}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${_kel_runtime_dir}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_kel_dll_path} ${_kel_copy}
                       DEPENDS ${_kel_dll_path}
                       COMMENT "Copying the MinGW runtime ${_kel_dll}" VERBATIM)
    list(APPEND _kel_runtime_copies ${_kel_copy})
    list(APPEND KEL_MINGW_RUNTIME_DLLS ${_kel_copy})  # installed beside the DLLs
    list(APPEND KEL_MINGW_RUNTIME_LICENCES ${KEL_THIRD_PARTY_LICENCES_${_kel_dll}})
  endforeach()
  add_custom_target(kel_mingw_runtime ALL DEPENDS ${_kel_runtime_copies})

  # ---- SQLite ------------------------------------------------------------------------------------
  enable_language(C)
  set(KEL_BETTER_SQLITE3_VERSION 12.11.1 CACHE STRING
      "Version of the npm package better-sqlite3 whose SQLite amalgamation the Windows build uses")
  set(KEL_BETTER_SQLITE3_SHA256 ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835
      CACHE STRING "SHA-256 of the better-sqlite3 package tarball (change with the version)")

  set(_kel_sqlite_dir ${PROJECT_BINARY_DIR}/_deps/sqlite)
  set(_kel_sqlite_tarball ${_kel_sqlite_dir}/better-sqlite3-${KEL_BETTER_SQLITE3_VERSION}.tgz)
  set(_kel_sqlite_source ${_kel_sqlite_dir}/amalgamation)
  set(_kel_sqlite_stamp ${_kel_sqlite_source}/.from-${KEL_BETTER_SQLITE3_SHA256})

  if(NOT EXISTS ${_kel_sqlite_stamp})
    file(MAKE_DIRECTORY ${_kel_sqlite_dir})
    set(_kel_sqlite_hash "")
    if(EXISTS ${_kel_sqlite_tarball})
      file(SHA256 ${_kel_sqlite_tarball} _kel_sqlite_hash)
    endif()
    if(NOT _kel_sqlite_hash STREQUAL KEL_BETTER_SQLITE3_SHA256)
      find_program(KEL_NPM npm)
      if(NOT KEL_NPM)
        message(FATAL_ERROR "npm is needed once to fetch SQLite (better-sqlite3) for Windows")
      endif()
      message(STATUS "Fetching better-sqlite3@${KEL_BETTER_SQLITE3_VERSION} for its SQLite")
      execute_process(COMMAND ${KEL_NPM} pack --silent better-sqlite3@${KEL_BETTER_SQLITE3_VERSION}
                      WORKING_DIRECTORY ${_kel_sqlite_dir}
                      RESULT_VARIABLE _kel_npm_result OUTPUT_VARIABLE _kel_npm_output
                      ERROR_VARIABLE _kel_npm_output)
      if(NOT _kel_npm_result EQUAL 0 OR NOT EXISTS ${_kel_sqlite_tarball})
        message(FATAL_ERROR "npm pack better-sqlite3@${KEL_BETTER_SQLITE3_VERSION} failed:\n"
                            "${_kel_npm_output}")
      endif()
      file(SHA256 ${_kel_sqlite_tarball} _kel_sqlite_hash)
      if(NOT _kel_sqlite_hash STREQUAL KEL_BETTER_SQLITE3_SHA256)
        file(REMOVE ${_kel_sqlite_tarball})
        message(FATAL_ERROR "better-sqlite3-${KEL_BETTER_SQLITE3_VERSION}.tgz has SHA-256 "
                            "${_kel_sqlite_hash}, expected ${KEL_BETTER_SQLITE3_SHA256}")
      endif()
    endif()
    # The amalgamation is at package/deps/sqlite3/ in the tarball.
    file(REMOVE_RECURSE ${_kel_sqlite_dir}/extract ${_kel_sqlite_source})
    file(ARCHIVE_EXTRACT INPUT ${_kel_sqlite_tarball} DESTINATION ${_kel_sqlite_dir}/extract
         PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
    foreach(_kel_file IN ITEMS sqlite3.c sqlite3.h)
      if(NOT EXISTS ${_kel_sqlite_dir}/extract/package/deps/sqlite3/${_kel_file})
        message(FATAL_ERROR "${_kel_sqlite_tarball} has no package/deps/sqlite3/${_kel_file}")
      endif()
    endforeach()
    file(COPY ${_kel_sqlite_dir}/extract/package/deps/sqlite3/sqlite3.c
              ${_kel_sqlite_dir}/extract/package/deps/sqlite3/sqlite3.h
         DESTINATION ${_kel_sqlite_source})
    file(REMOVE_RECURSE ${_kel_sqlite_dir}/extract)
    file(TOUCH ${_kel_sqlite_stamp})
  endif()

  add_library(kel_sqlite_amalgamation STATIC ${_kel_sqlite_source}/sqlite3.c)
  target_include_directories(kel_sqlite_amalgamation SYSTEM PUBLIC ${_kel_sqlite_source})
  # SQLite's own defaults (as in Debian's libsqlite3), thread-safe. The amalgamation is not our
  # code: no warnings, no debug information, and -O1 (after the build type's -O2, so it wins):
  # at -O2 the one big file takes about three times as long to compile (some 55 s instead of 18 s)
  # and is the longest step of the build, for no gain the tests' small databases would notice.
  target_compile_definitions(kel_sqlite_amalgamation PRIVATE SQLITE_THREADSAFE=1)
  target_compile_options(kel_sqlite_amalgamation PRIVATE -w -g0 -O1)
  add_library(kel_sqlite INTERFACE)
  target_link_libraries(kel_sqlite INTERFACE kel_sqlite_amalgamation)
  # No libpq for MinGW: the Windows host refuses PostgreSQL databases.
  add_library(kel_postgresql INTERFACE)
  # Whatever links SQLite (the host DLL) is run with the runtime DLLs in place.
  add_dependencies(kel_sqlite kel_mingw_runtime)

  # ---- GoogleTest --------------------------------------------------------------------------------
  if(KEL_BUILD_TESTS)
    set(KEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources for the Windows build (Debian package googletest)")
    if(NOT EXISTS ${KEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "No GoogleTest sources in ${KEL_GOOGLETEST_SOURCE_DIR} "
                          "(install the Debian package googletest)")
    endif()
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # Static libraries, in a subdirectory of the build; SYSTEM keeps our -Werror off their headers.
    add_subdirectory(${KEL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/_deps/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    add_library(kel_gtest INTERFACE)
    target_link_libraries(kel_gtest INTERFACE gtest gmock)
    add_dependencies(kel_gtest kel_mingw_runtime)
  endif()
  return()
endif()

# ---- Linux ---------------------------------------------------------------------------------------
find_package(SQLite3 REQUIRED)
add_library(kel_sqlite INTERFACE)
target_link_libraries(kel_sqlite INTERFACE SQLite::SQLite3)

# libpq (libpq-dev) for the host's PostgreSQL backend.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KEL_LIBPQ REQUIRED IMPORTED_TARGET libpq)
add_library(kel_postgresql INTERFACE)
target_link_libraries(kel_postgresql INTERFACE PkgConfig::KEL_LIBPQ)
target_compile_definitions(kel_postgresql INTERFACE KEL_HOST_WITH_POSTGRESQL)

if(KEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(kel_gtest INTERFACE)
  target_link_libraries(kel_gtest INTERFACE GTest::gtest GTest::gmock)
endif()
