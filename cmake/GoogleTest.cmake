# GoogleTest is compiled from Debian's sources for each build (host and windows alike).
set(QUARVEL_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QUARVEL_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
add_library(quarvel_gtest_main INTERFACE)
target_link_libraries(quarvel_gtest_main INTERFACE GTest::gtest_main)
