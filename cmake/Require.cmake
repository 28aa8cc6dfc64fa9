# What the build needs from the system, found so that a missing piece stops
# the configuration with the Debian package that brings it (every one is in
# scripts/packages.txt, which scripts/install-deps.sh installs).
#
#   kl_require_package(<Package> <debian packages> [find_package arguments...])
#   kl_require_modules(<prefix> <debian packages> <pkg-config modules...>)
#       pkg_check_modules(<prefix> IMPORTED_TARGET ...): PkgConfig::<prefix>
#   kl_require_program(<variable> <debian packages> <names...>)
#   kl_require_headers(<target> <entry> <debian package>)
#       a header-only library of Debian's (/usr/include/<entry>: a folder such
#       as CLI or nlohmann) as the INTERFACE target <target>. A cross build
#       (mingw-w64) cannot take /usr/include as a whole: its include path then
#       holds that one entry alone, linked from the build machine.
#   kl_sqlite_from_debian()
#       SQLite::SQLite3 for a Windows build, made from Debian 12's source
#       package (cmake/SQLiteFromDebian.cmake).
#
# <debian packages> is one argument; several are separated by blanks.

macro(kl_require_package name debian)
  find_package(${name} ${ARGN})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} not found: install ${debian}")
  endif()
endmacro()

macro(kl_require_modules prefix debian)
  kl_require_package(PkgConfig pkg-config)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    string(REPLACE ";" ", " _kl_modules "${ARGN}")
    message(FATAL_ERROR "pkg-config modules ${_kl_modules} not found: install ${debian}")
  endif()
endmacro()

macro(kl_require_program variable debian)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    string(REPLACE ";" " or " _kl_names "${ARGN}")
    message(FATAL_ERROR "${_kl_names} not found: install ${debian}")
  endif()
endmacro()

function(kl_require_headers target entry debian)
  if(TARGET ${target})
    return()
  endif()
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} not found: install ${debian}")
  endif()
  add_library(${target} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(_dir ${CMAKE_BINARY_DIR}/host-headers/${target})
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK /usr/include/${entry} ${_dir}/${entry} SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE ${_dir})
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/SQLiteFromDebian.cmake)
