# UCL (NRV2E compression for the string codec) as the target quarvel_ucl.
#
# Windows build: the library's C sources, compiled here with the cross compiler from the unpacked
# Debian source package (Debian's patches applied) that scripts/setup.sh leaves in
# QUARVEL_UCL_CACHE (environment or cache variable; default /var/cache/quarvel/ucl). Only the
# NRV2E compressor and decompressors and the library's support files are built. It is third-party
# C, so it is compiled without the project's warnings.
# Fuzz build: the same sources when they are there, so that the sanitizers also watch the decoder
# inside the library (its bounds checks are what the harness relies on); otherwise the system one.
# Host build: the system library (Debian's libucl-dev).

if(DEFINED ENV{QUARVEL_UCL_CACHE} AND NOT "$ENV{QUARVEL_UCL_CACHE}" STREQUAL "")
  set(_quarvel_ucl_default "$ENV{QUARVEL_UCL_CACHE}")
else()
  set(_quarvel_ucl_default /var/cache/quarvel/ucl)
endif()
set(QUARVEL_UCL_CACHE "${_quarvel_ucl_default}" CACHE PATH "Unpacked UCL source package (with Debian's patches)")

set(_quarvel_ucl_from_source ${QUARVEL_WINDOWS})
if(QUARVEL_FUZZ AND EXISTS "${QUARVEL_UCL_CACHE}/src/ucl_init.c")
  set(_quarvel_ucl_from_source ON)
endif()

if(_quarvel_ucl_from_source)
  set(_quarvel_ucl_sources alloc n2e_99 n2e_d n2e_ds ucl_crc ucl_init ucl_ptr ucl_str ucl_util)
  list(TRANSFORM _quarvel_ucl_sources PREPEND "${QUARVEL_UCL_CACHE}/src/")
  list(TRANSFORM _quarvel_ucl_sources APPEND ".c")
  foreach(_file IN LISTS _quarvel_ucl_sources ITEMS "${QUARVEL_UCL_CACHE}/include/ucl/ucl.h")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "UCL source not found (${_file}): run scripts/setup.sh or set QUARVEL_UCL_CACHE")
    endif()
  endforeach()

  add_library(quarvel_ucl STATIC ${_quarvel_ucl_sources})
  target_include_directories(quarvel_ucl SYSTEM PUBLIC "${QUARVEL_UCL_CACHE}/include")
  # The library's sources also include "acc/..." from the package's top folder.
  target_include_directories(quarvel_ucl PRIVATE "${QUARVEL_UCL_CACHE}")
  target_compile_options(quarvel_ucl PRIVATE -w)
  if(QUARVEL_FUZZ)
    # The compressor reads 16-bit values at odd addresses on purpose (x86 allows it).
    target_compile_options(quarvel_ucl PRIVATE -fno-sanitize=alignment)
  endif()
  set_target_properties(quarvel_ucl PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
else()
  find_path(QUARVEL_UCL_INCLUDE_DIR ucl/ucl.h)
  find_library(QUARVEL_UCL_LIBRARY NAMES ucl)
  if(NOT QUARVEL_UCL_INCLUDE_DIR OR NOT QUARVEL_UCL_LIBRARY)
    message(FATAL_ERROR "UCL not found: install libucl-dev (scripts/setup.sh does)")
  endif()
  add_library(quarvel_ucl UNKNOWN IMPORTED)
  set_target_properties(quarvel_ucl PROPERTIES IMPORTED_LOCATION "${QUARVEL_UCL_LIBRARY}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${QUARVEL_UCL_INCLUDE_DIR}")
endif()
