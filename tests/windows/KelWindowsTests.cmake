# SPDX-License-Identifier: Apache-2.0
# The tests of the Windows build only; included by tests/CMakeLists.txt when cross-compiling for
# Windows, so that it runs in that directory's scope and reaches every test defined there.
#
# Every test that runs a Windows executable goes through CMAKE_CROSSCOMPILING_EMULATOR
# (tests/windows/wine-run.sh). They all require the fixture kel_wine: its setup test creates the
# throwaway Wine prefix once before any of them starts, its cleanup test ends the prefix's
# wineserver after the last one.
set(_kel_windows_dir ${CMAKE_CURRENT_LIST_DIR})

# ---- Wine prefix ------------------------------------------------------------------------------
add_test(NAME kel_windows_wineprefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init)
add_test(NAME kel_windows_wineserver_shutdown COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --shutdown)
set_tests_properties(kel_windows_wineprefix PROPERTIES FIXTURES_SETUP kel_wine TIMEOUT 300)
set_tests_properties(kel_windows_wineserver_shutdown PROPERTIES FIXTURES_CLEANUP kel_wine
                     TIMEOUT 60)

# ---- The DLL's exports and load-time code, read on the build machine -------------------------
find_program(KEL_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(KEL_MINGW_CXXFILT NAMES x86_64-w64-mingw32-c++filt REQUIRED)
add_test(NAME kel_windows_exports
         COMMAND bash ${_kel_windows_dir}/check-windows-exports.sh
                 $<TARGET_FILE:KelPLMDeleteServices>
                 ${CMAKE_CURRENT_SOURCE_DIR}/exports/expected-members.txt
                 ${CMAKE_CURRENT_SOURCE_DIR}/exports/expected-list-symbols.txt
                 ${KEL_MINGW_OBJDUMP} ${KEL_MINGW_CXXFILT})

# ---- The DLL as a Windows program sees it, and <windows.h> with the result codes ----------------
# Linked to GoogleTest only: the test loads KelPLMDeleteServices.dll itself, by name.
add_executable(kel_windows_tests
               ${_kel_windows_dir}/windows_library_test.cpp
               ${_kel_windows_dir}/windows_headers_first.cpp
               ${_kel_windows_dir}/windows_headers_last.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/main.cpp)
target_link_libraries(kel_windows_tests PRIVATE kel_gtest kel_platform_headers kel_warnings)
target_compile_features(kel_windows_tests PRIVATE cxx_std_20)
add_dependencies(kel_windows_tests KelPLMDeleteServices)
add_test(NAME kel_windows_tests COMMAND kel_windows_tests)

# ---- kelplm.exe end to end ---------------------------------------------------------------------
if(TARGET kelplm)
  add_test(NAME kel_windows_kelplm
           COMMAND bash ${_kel_windows_dir}/kelplm-wine-test.sh $<TARGET_FILE:kelplm>
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# Tests that run nothing under Wine; all others need the prefix.
set(_kel_windows_native_tests kel_windows_wineprefix kel_windows_wineserver_shutdown
    kel_windows_exports)

# At the end of the directory, so that tests added after the include are covered too.
function(_kel_windows_require_wine_prefix)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    if(NOT _test IN_LIST _kel_windows_native_tests)
      set_property(TEST ${_test} APPEND PROPERTY FIXTURES_REQUIRED kel_wine)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _kel_windows_require_wine_prefix)
