# SPDX-License-Identifier: Apache-2.0
# Cross-compilation to Windows x86-64 with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix).
#
# The -posix variants of the compilers are used: their libstdc++ has std::thread and std::mutex.
# The executables are run under Wine through CMAKE_CROSSCOMPILING_EMULATOR, in a throwaway Wine
# prefix inside the build directory (see tests/windows/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test that runs a target's executable goes through the emulator: Wine, with the build's
# own prefix, so that a build never touches ~/.wine and parallel builds never share a prefix.
# (try_compile projects read this file too; they run nothing, so their prefix does not matter.)
get_filename_component(_kel_wine_run "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh"
                       ABSOLUTE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_kel_wine_run};${CMAKE_BINARY_DIR}/wineprefix")
endif()
unset(_kel_wine_run)
