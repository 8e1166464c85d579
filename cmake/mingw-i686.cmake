# Cross build of the 32-bit Windows program.
set(QUARVEL_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
