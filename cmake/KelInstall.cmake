# SPDX-License-Identifier: Apache-2.0
# Installation: the two libraries, their headers, the CMake packages and pkg-config files
# (scripts/debian-packages.sh makes the Debian packages from these components). Three install
# components:
#   DeleteServices  the delete services library, its headers and the platform's contract headers
#                   (which its headers include), the CMake package KelPLMDeleteServices and
#                   KelPLMDeleteServices.pc; on Windows also the import library and the MinGW
#                   runtime DLLs;
#   PlatformHost    the reference host library and its KelHost headers; as the platform the
#                   library runs on, the CMake package KelPlatform (Kel::Platform and
#                   Kel::PlatformHost) and KelPlatform.pc; and KelPlatformHost.pc;
#   Kelplm          the kelplm tool and its manual page, when the tool is built.
# Every header goes below include/KelPLMDeleteServices/, so that the platform's generic header
# names (KelStrings.h, ...) never meet those of other packages.
include(CMakePackageConfigHelpers)

# Installs the CMake package NAME into DESTINATION with COMPONENT: NAMEConfig.cmake made from
# cmake/NAMEConfig.cmake.in, and a version file that accepts any later release of the same major
# version.
function(kel_install_package_config name destination component)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
                                ${PROJECT_BINARY_DIR}/${name}Config.cmake
                                INSTALL_DESTINATION ${destination})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${name}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${name}Config.cmake
                ${PROJECT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${destination} COMPONENT ${component})
endfunction()

set(KEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KelPLMDeleteServices)
set(KEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelPLMDeleteServices)
set(KEL_INSTALL_PLATFORM_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelPlatform)
set(KEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(KelPLMDeleteServices PROPERTIES EXPORT_NAME DeleteServices)
set_target_properties(KelPlatformHost PROPERTIES EXPORT_NAME PlatformHost)
set(KEL_PLATFORM_LIBDIR "" CACHE PATH
    "Where the installed library finds its platform's library, when that is not beside it")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The library itself finds the platform's library, so that a program that calls nothing of the
  # platform, and so does not list it (linked with --as-needed), starts too: beside itself, and
  # in KEL_PLATFORM_LIBDIR when the platform is installed in a prefix of its own. (A program's own
  # RUNPATH does not serve the libraries it loads.)
  set(_kel_library_rpath "$ORIGIN")
  if(KEL_PLATFORM_LIBDIR)
    if(NOT IS_ABSOLUTE "${KEL_PLATFORM_LIBDIR}")
      message(FATAL_ERROR "KEL_PLATFORM_LIBDIR must be an absolute path: ${KEL_PLATFORM_LIBDIR}")
    endif()
    list(APPEND _kel_library_rpath "${KEL_PLATFORM_LIBDIR}")
  endif()
  set_target_properties(KelPLMDeleteServices PROPERTIES INSTALL_RPATH "${_kel_library_rpath}")
  # Installed programs find the libraries of their own prefix, wherever it is.
  file(RELATIVE_PATH _kel_bin_to_lib /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
  set(KEL_PROGRAM_INSTALL_RPATH "$ORIGIN/${_kel_bin_to_lib}")
  if(TARGET kelplm)
    set_target_properties(kelplm PROPERTIES INSTALL_RPATH "${KEL_PROGRAM_INSTALL_RPATH}")
  endif()
endif()

# kel_install_no_rpath_in_system_libdir(COMPONENT FILE...): installed to the system's library
# folder (the prefix /usr, as the Debian packages are), the files FILE (paths below the prefix)
# lose their RUNPATH: everything they need is in that folder, where the dynamic loader looks
# anyway, and Debian's policy wants no RPATH there.
function(kel_install_no_rpath_in_system_libdir component)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set(_system_libdirs /usr/lib /lib)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND _system_libdirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
                                /lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  foreach(_file IN LISTS ARGN)
    install(CODE "
      set(_kel_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
      set(_kel_system_libdirs \"${_system_libdirs}\")
      list(FIND _kel_system_libdirs \"\${_kel_libdir}\" _kel_system)
      if(_kel_system GREATER -1)
        file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_file}\")
      endif()" COMPONENT ${component})
  endforeach()
endfunction()

# ---- The delete services ------------------------------------------------------------------------
install(TARGETS KelPLMDeleteServices EXPORT KelPLMDeleteServicesTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT DeleteServices
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT DeleteServices
                NAMELINK_COMPONENT DeleteServices
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT DeleteServices
        INCLUDES DESTINATION ${KEL_INSTALL_INCLUDEDIR})
kel_install_no_rpath_in_system_libdir(DeleteServices
  "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:KelPLMDeleteServices>")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/platform/
        DESTINATION ${KEL_INSTALL_INCLUDEDIR} COMPONENT DeleteServices
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/KelPLMDeleteServicesVersion.h
        DESTINATION ${KEL_INSTALL_INCLUDEDIR} COMPONENT DeleteServices)
install(EXPORT KelPLMDeleteServicesTargets NAMESPACE Kel:: DESTINATION ${KEL_INSTALL_CMAKEDIR}
        COMPONENT DeleteServices)
if(WIN32 AND KEL_MINGW_RUNTIME_DLLS)
  # The DLLs share the MinGW runtime with their callers (see cmake/KelThirdParty.cmake).
  install(FILES ${KEL_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT DeleteServices)
endif()

# ---- The reference host -------------------------------------------------------------------------
install(TARGETS KelPlatformHost EXPORT KelPlatformHostTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT PlatformHost
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT PlatformHost
                NAMELINK_COMPONENT PlatformHost
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT PlatformHost
        INCLUDES DESTINATION ${KEL_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/ DESTINATION ${KEL_INSTALL_INCLUDEDIR}
        COMPONENT PlatformHost FILES_MATCHING PATTERN "*.h")
install(EXPORT KelPlatformHostTargets NAMESPACE Kel:: DESTINATION ${KEL_INSTALL_PLATFORM_CMAKEDIR}
        COMPONENT PlatformHost)
kel_install_package_config(KelPlatform ${KEL_INSTALL_PLATFORM_CMAKEDIR} PlatformHost)

# ---- kelplm -------------------------------------------------------------------------------------
if(TARGET kelplm)
  # Its manual page goes with it (tools/kelplm/CMakeLists.txt).
  install(TARGETS kelplm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Kelplm)
  kel_install_no_rpath_in_system_libdir(Kelplm "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kelplm>")
endif()

# ---- Licences -------------------------------------------------------------------------------------
# Every component carries the project's licence and notice (share/doc/KelPLMDeleteServices/);
# kelplm also the licences of CLI11 and nlohmann-json, which it compiles in, and on Windows the
# library those of the MinGW runtime DLLs installed beside it (in third-party/). The Debian
# packages have their copyright files instead (scripts/debian-packages.sh).
set(_kel_components DeleteServices PlatformHost)
if(TARGET kelplm)
  list(APPEND _kel_components Kelplm)
  install(FILES ${KEL_THIRD_PARTY_LICENCES_CLI11} ${KEL_THIRD_PARTY_LICENCES_nlohmann-json}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party COMPONENT Kelplm)
endif()
foreach(_kel_component IN LISTS _kel_components)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${_kel_component})
endforeach()
if(WIN32 AND KEL_MINGW_RUNTIME_LICENCES)
  install(FILES ${KEL_MINGW_RUNTIME_LICENCES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party
          COMPONENT DeleteServices)
endif()

# ---- The CMake package ----------------------------------------------------------------------------
kel_install_package_config(KelPLMDeleteServices ${KEL_INSTALL_CMAKEDIR} DeleteServices)

# ---- pkg-config -----------------------------------------------------------------------------------
# The files locate the prefix from their own directory, so that an installation can be moved
# (cmake --install --prefix, DESTDIR, the Debian packages).
if(IS_ABSOLUTE "${KEL_INSTALL_PKGCONFIGDIR}")
  set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _kel_pc_up /root/${KEL_INSTALL_PKGCONFIGDIR} /root)
  string(REGEX REPLACE "/$" "" _kel_pc_up "${_kel_pc_up}")
  set(KEL_PC_PREFIX "\${pcfiledir}/${_kel_pc_up}")
endif()
foreach(_kel_pc IN ITEMS KelPLMDeleteServices KelPlatform KelPlatformHost)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_kel_pc}.pc.in ${PROJECT_BINARY_DIR}/${_kel_pc}.pc
                 @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/KelPLMDeleteServices.pc DESTINATION ${KEL_INSTALL_PKGCONFIGDIR}
        COMPONENT DeleteServices)
install(FILES ${PROJECT_BINARY_DIR}/KelPlatform.pc ${PROJECT_BINARY_DIR}/KelPlatformHost.pc
        DESTINATION ${KEL_INSTALL_PKGCONFIGDIR} COMPONENT PlatformHost)

