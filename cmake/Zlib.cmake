# zlib as the target quarvel_zlib (gzip for the pprof export).
#
# Host build: the system library (Debian's zlib1g-dev). Windows build: the static library of
# Debian's libz-mingw-w64-dev, linked into the programs so that they need no zlib1.dll.

if(QUARVEL_WINDOWS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB)
if(NOT ZLIB_FOUND)
  if(QUARVEL_WINDOWS)
    message(FATAL_ERROR "zlib not found: install libz-mingw-w64-dev (scripts/setup.sh does)")
  else()
    message(FATAL_ERROR "zlib not found: install zlib1g-dev (scripts/setup.sh does)")
  endif()
endif()
add_library(quarvel_zlib INTERFACE)
target_link_libraries(quarvel_zlib INTERFACE ZLIB::ZLIB)
