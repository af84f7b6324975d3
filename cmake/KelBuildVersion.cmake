# SPDX-License-Identifier: Apache-2.0
# KEL_BUILD_VERSION: the version the library is built as. PROJECT_VERSION for the commit tagged
# vPROJECT_VERSION (a release) or where there is no git (a source archive); for another commit
# PROJECT_VERSION+N.gHASH (N commits after the release tag) or PROJECT_VERSION+gHASH (no release
# tag yet). CMake looks again whenever HEAD moves.
set(KEL_BUILD_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE _kel_git_result
                  OUTPUT_VARIABLE _kel_git_dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the project's own repository: not one that the sources happen to sit inside.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _kel_git_top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_kel_git_result EQUAL 0 AND _kel_git_top)
    file(REAL_PATH "${_kel_git_top}" _kel_git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" _kel_source_real)
  endif()
  if(_kel_git_result EQUAL 0 AND _kel_git_top STREQUAL _kel_source_real)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --abbrev=12
                            --match v${PROJECT_VERSION}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE _kel_describe_result
                    OUTPUT_VARIABLE _kel_describe ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_kel_describe_result EQUAL 0 AND
       _kel_describe MATCHES "^v${PROJECT_VERSION}-([0-9]+)-g([0-9a-f]+)$")
      if(NOT CMAKE_MATCH_1 EQUAL 0)
        set(KEL_BUILD_VERSION "${PROJECT_VERSION}+${CMAKE_MATCH_1}.g${CMAKE_MATCH_2}")
      endif()
    else()
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE _kel_head_result
                      OUTPUT_VARIABLE _kel_head ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_kel_head_result EQUAL 0 AND _kel_head MATCHES "^[0-9a-f]+$")
        set(KEL_BUILD_VERSION "${PROJECT_VERSION}+g${_kel_head}")
      endif()
    endif()
    foreach(_kel_git_file IN ITEMS HEAD logs/HEAD packed-refs)
      if(EXISTS ${_kel_git_dir}/${_kel_git_file})
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${_kel_git_dir}/${_kel_git_file})
      endif()
    endforeach()
  endif()
endif()
message(STATUS "KelPLMDeleteServices ${KEL_BUILD_VERSION}")
