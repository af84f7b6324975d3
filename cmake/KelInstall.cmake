# Installation: the two libraries, their headers, the CMake package, pkg-config files and the
# Debian packages. Two install components:
#   DeleteServices  the delete services library, its headers and the platform's contract headers
#                   (which its headers include), the CMake package and KelPLMDeleteServices.pc;
#                   on Windows also the import library and the MinGW runtime DLLs;
#   PlatformHost    the reference host library, its KelHost headers, its part of the CMake
#                   package, KelPlatformHost.pc, and the kelplm tool when it is built.
# Every header goes below include/KelPLMDeleteServices/, so that the platform's generic header
# names (KelStrings.h, ...) never meet those of other packages.
include(CMakePackageConfigHelpers)

set(KEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KelPLMDeleteServices)
set(KEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelPLMDeleteServices)
set(KEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(KelPLMDeleteServices PROPERTIES EXPORT_NAME DeleteServices)
set_target_properties(KelPlatformHost PROPERTIES EXPORT_NAME PlatformHost)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The library finds the platform's library beside itself, also for a consumer that links the
  # library alone.
  set_target_properties(KelPLMDeleteServices PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# ---- The delete services ------------------------------------------------------------------------
install(TARGETS KelPLMDeleteServices EXPORT KelPLMDeleteServicesTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT DeleteServices
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT DeleteServices
                NAMELINK_COMPONENT DeleteServices
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT DeleteServices
        INCLUDES DESTINATION ${KEL_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/platform/
        DESTINATION ${KEL_INSTALL_INCLUDEDIR} COMPONENT DeleteServices
        FILES_MATCHING PATTERN "*.h")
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
install(EXPORT KelPlatformHostTargets NAMESPACE Kel:: DESTINATION ${KEL_INSTALL_CMAKEDIR}
        COMPONENT PlatformHost)
if(TARGET kelplm)
  install(TARGETS kelplm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT PlatformHost)
endif()

# ---- The CMake package ----------------------------------------------------------------------------
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelPLMDeleteServicesConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KelPLMDeleteServicesConfig.cmake
                              INSTALL_DESTINATION ${KEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelPLMDeleteServicesConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelPLMDeleteServicesConfig.cmake
              ${PROJECT_BINARY_DIR}/KelPLMDeleteServicesConfigVersion.cmake
        DESTINATION ${KEL_INSTALL_CMAKEDIR} COMPONENT DeleteServices)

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
foreach(_kel_pc IN ITEMS KelPLMDeleteServices KelPlatformHost)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_kel_pc}.pc.in ${PROJECT_BINARY_DIR}/${_kel_pc}.pc
                 @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/KelPLMDeleteServices.pc DESTINATION ${KEL_INSTALL_PKGCONFIGDIR}
        COMPONENT DeleteServices)
install(FILES ${PROJECT_BINARY_DIR}/KelPlatformHost.pc DESTINATION ${KEL_INSTALL_PKGCONFIGDIR}
        COMPONENT PlatformHost)

# ---- Debian packages ------------------------------------------------------------------------------
# `cpack -G DEB` in the build directory: kelplmdeleteservices (the DeleteServices component) and
# kelplatformhost (PlatformHost, which needs the first for the platform's headers). Their
# dependencies on the system's libraries come from dpkg-shlibdeps.
if(NOT WIN32)
  set(KEL_PACKAGE_MAINTAINER "KelPLMDeleteServices developers" CACHE STRING
      "Maintainer field of the Debian packages")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelplmdeleteservices)
  set(CPACK_PACKAGE_VENDOR "KelPLMDeleteServices developers")
  set(CPACK_PACKAGE_CONTACT "${KEL_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_COMPONENTS_ALL DeleteServices PlatformHost)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps must find libKelPlatformHost.so.0, which the library needs, in the build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_DELETESERVICES_PACKAGE_NAME kelplmdeleteservices)
  set(CPACK_DEBIAN_PLATFORMHOST_PACKAGE_NAME kelplatformhost)
  # The library runs on the platform's libraries; the reference host is one to test against.
  set(CPACK_DEBIAN_DELETESERVICES_PACKAGE_SUGGESTS kelplatformhost)
  # The packages carry no debugging information (the build tree keeps it).
  set(CPACK_STRIP_FILES ON)
  # The first line of a description is the package's synopsis.
  set(CPACK_DEBIAN_DELETESERVICES_DESCRIPTION "Delete services of the PLM client platform
The shared library libKelPLMDeleteServices, its headers with those of the platform's \
contract, the CMake package KelPLMDeleteServices and its pkg-config file.")
  set(CPACK_DEBIAN_PLATFORMHOST_DESCRIPTION "Reference host of the PLM client platform
The platform's contract over a SQLite product database, to build and test the delete \
services against: the shared library libKelPlatformHost, the KelHost headers, its part of \
the CMake package KelPLMDeleteServices and its pkg-config file.")
  set(CPACK_COMPONENT_PLATFORMHOST_DEPENDS DeleteServices)
  include(CPack)
endif()
