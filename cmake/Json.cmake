# nlohmann-json (Debian's header-only nlohmann-json3-dev) as the INTERFACE target quarvel_json.
#
# The package puts its headers in /usr/include/nlohmann. The windows build must not see
# /usr/include as a whole (the host's C library headers would shadow mingw's), and the package's
# own CMake config names exactly that folder; so configuring copies the reference to a folder of
# this build tree that holds nothing but nlohmann/ (a symbolic link, or a copy where links cannot
# be made), and both builds include from there. QUARVEL_JSON_INCLUDE_DIR is the folder that
# contains nlohmann/json.hpp (environment or cache variable; default /usr/include).

if(DEFINED ENV{QUARVEL_JSON_INCLUDE_DIR} AND NOT "$ENV{QUARVEL_JSON_INCLUDE_DIR}" STREQUAL "")
  set(_quarvel_json_default "$ENV{QUARVEL_JSON_INCLUDE_DIR}")
else()
  set(_quarvel_json_default /usr/include)
endif()
set(QUARVEL_JSON_INCLUDE_DIR "${_quarvel_json_default}" CACHE PATH "Folder holding nlohmann/json.hpp")

if(NOT EXISTS "${QUARVEL_JSON_INCLUDE_DIR}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${QUARVEL_JSON_INCLUDE_DIR}: install nlohmann-json3-dev "
                      "(scripts/setup.sh does) or set QUARVEL_JSON_INCLUDE_DIR")
endif()

# Made again at each configure, so that a changed QUARVEL_JSON_INCLUDE_DIR takes effect.
set(_quarvel_json_dir "${CMAKE_BINARY_DIR}/third_party/json")
file(MAKE_DIRECTORY "${_quarvel_json_dir}")
if(IS_SYMLINK "${_quarvel_json_dir}/nlohmann")
  file(REMOVE "${_quarvel_json_dir}/nlohmann")
endif()
set(_quarvel_json_link 1)
if(NOT EXISTS "${_quarvel_json_dir}/nlohmann")
  file(CREATE_LINK "${QUARVEL_JSON_INCLUDE_DIR}/nlohmann" "${_quarvel_json_dir}/nlohmann" RESULT _quarvel_json_link
       SYMBOLIC)
endif()
if(NOT _quarvel_json_link EQUAL 0)
  file(COPY "${QUARVEL_JSON_INCLUDE_DIR}/nlohmann" DESTINATION "${_quarvel_json_dir}")
endif()

add_library(quarvel_json INTERFACE)
# SYSTEM: the library's headers are third-party code, outside the project's warnings.
target_include_directories(quarvel_json SYSTEM INTERFACE "${_quarvel_json_dir}")
