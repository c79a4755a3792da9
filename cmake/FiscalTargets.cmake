# One static library per folder; its sources are the .h/.cpp files of the folder.
#   fiscal_library(<target> [RECURSE] [DEPS <targets...>] [OPTIONAL_DEPS <targets...>])
# OPTIONAL_DEPS are linked only when the target exists (a folder whose files have not arrived yet).
# RECURSE also takes the files of the folder's sub-folders, and of tests/<folder>'s.
# One GoogleTest executable per library, <target>_tests, built from tests/<folder>/*.cpp,
# its tests labelled <target>.
function(fiscal_library target)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;OPTIONAL_DEPS" ${ARGN})
  if(ARG_RECURSE)
    set(_glob GLOB_RECURSE)
  else()
    set(_glob GLOB)
  endif()
  file(${_glob} _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    return()  # a folder whose first files have not arrived yet
  endif()
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_DEPS})
  foreach(_dep ${ARG_OPTIONAL_DEPS})
    if(TARGET ${_dep})
      target_link_libraries(${target} PUBLIC ${_dep})
    endif()
  endforeach()

  if(BUILD_TESTING)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(_testdir ${PROJECT_SOURCE_DIR}/tests/${_rel})
    file(${_glob} _tests CONFIGURE_DEPENDS ${_testdir}/*.cpp)
    if(_tests)
      add_executable(${target}_tests ${_tests})
      target_link_libraries(${target}_tests PRIVATE ${target} test_support GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${target}_tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${target})
    endif()
  endif()
endfunction()
