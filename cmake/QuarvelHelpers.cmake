# quarvel_library(NAME SOURCES ... [WINDOWS_SOURCES ...] [HOST_SOURCES ...] [DEPS ...])
# A layer of the program: portable sources in both builds, plus the sources that exist only in the
# windows build (they may include <windows.h>) or only in the host build.
function(quarvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WINDOWS_SOURCES;HOST_SOURCES;DEPS;WINDOWS_LIBS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(QUARVEL_WINDOWS)
    list(APPEND sources ${ARG_WINDOWS_SOURCES})
  else()
    list(APPEND sources ${ARG_HOST_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE quarvel_warnings)
  if(QUARVEL_WINDOWS AND ARG_WINDOWS_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_WINDOWS_LIBS})
  endif()
endfunction()

# quarvel_test(NAME SOURCES ... DEPS ...): one GoogleTest program, registered as one CTest test, so
# that the windows build starts one Wine process per test program rather than per test case.
function(quarvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/unit/test_support.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quarvel_gtest_main quarvel_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QUARVEL_REALDATA_DIR=$ENV{QUARVEL_REALDATA_DIR}")
endfunction()
