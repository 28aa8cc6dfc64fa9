# SQLite for the Windows builds. Debian has no SQLite library for mingw-w64:
# kl_sqlite_from_debian() makes the amalgamation from Debian 12's own source
# package sqlite3 (cmake/sqlite-from-debian.sh: apt-get source, checked by apt
# against the signed Sources index, Debian's patches applied, sqlite3.c
# written by SQLite's own Tcl scripts) into <build>/sqlite-debian, once per
# build folder, and compiles it with the target's compiler as the static
# library SQLite::SQLite3. The configuration stops with the reason when the
# source package cannot be had.
function(kl_sqlite_from_debian)
  if(TARGET SQLite::SQLite3)
    return()
  endif()
  set(_dir ${CMAKE_BINARY_DIR}/sqlite-debian)
  if(NOT EXISTS ${_dir}/sqlite3.c OR NOT EXISTS ${_dir}/sqlite3.h OR NOT EXISTS ${_dir}/VERSION)
    message(STATUS "SQLite: making the amalgamation from Debian 12's source package sqlite3")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/sqlite-from-debian.sh ${_dir}
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "SQLite for ${CMAKE_SYSTEM_NAME} could not be made from Debian 12's "
                          "source package sqlite3:\n${_err}\nThe Windows builds need apt with a "
                          "Debian 12 archive in this system's apt sources, and the packages "
                          "dpkg-dev, tcl, make and gcc.")
    endif()
  endif()
  file(READ ${_dir}/VERSION _version)
  string(STRIP "${_version}" _version)
  message(STATUS "SQLite: ${_dir}/sqlite3.c of Debian's sqlite3 ${_version}")
  add_library(kl_sqlite3 STATIC ${_dir}/sqlite3.c)
  target_include_directories(kl_sqlite3 SYSTEM PUBLIC ${_dir})
  # Third-party code: its warnings are not this project's.
  target_compile_options(kl_sqlite3 PRIVATE -w)
  # Serialized use from any thread, as Debian builds it; no loading of
  # extension DLLs.
  target_compile_definitions(kl_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  add_library(SQLite::SQLite3 ALIAS kl_sqlite3)
endfunction()
