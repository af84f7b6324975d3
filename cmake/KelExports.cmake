# SPDX-License-Identifier: Apache-2.0
# The versions and the exported symbols of the project's shared libraries.
#
# kel_library_version(TARGET VERSION_SCRIPT)
#   - gives TARGET the project's version: on Linux the file libX.so.<major>.<minor>.<patch> with
#     the SONAME libX.so.<major>; on Windows the DLL keeps its plain name and carries the version
#     in its image header;
#   - on Linux, links it with VERSION_SCRIPT, the list of the symbols it exports. Hidden
#     visibility alone does not do: instantiations of standard-library templates over our types
#     (std::vector<KelPLMID>, ...) keep the default visibility of namespace std and would be
#     exported, as weak symbols that other modules could bind to.
function(kel_library_version target version_script)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
  endif()
endfunction()
