# The install rules that need the project's targets (see Install.cmake for the
# layout), included after every subdirectory.
if(WIN32)
  return()
endif()

# The native C++ APIs as shared libraries: the static libraries of each
# component linked in whole (their code was built position-independent).
# An empty source file, for libraries made only of other libraries.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kl_empty.cpp CONTENT "")
function(kl_native_library target output)
  add_library(${target} SHARED ${CMAKE_BINARY_DIR}/generated/kl_empty.cpp)
  # (Not $<LINK_LIBRARY:WHOLE_ARCHIVE>: these libraries also reach the link
  # as each other's dependencies, which that feature refuses.)
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${ARGN} -Wl,--no-whole-archive)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${KL_HEADER_DIR}>)
endfunction()

set(_kl_exported)
if(TARGET kasix_core)
  # With the UTF-8/UTF-16 routines (platform/utf.h), which hosts use too.
  kl_native_library(kasix_native kasixcpp kasix_core codepage platform_core platform_utf)
  target_include_directories(kasix_native INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/kasix/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
  # The serial library is loaded by name; installed, it is in kasix/ beside.
  set_target_properties(kasix_native PROPERTIES EXPORT_NAME kasix INSTALL_RPATH "$ORIGIN/kasix")
  list(APPEND _kl_exported kasix_native)
endif()
if(TARGET listar_core AND TARGET platform_printer)
  kl_native_library(listar_native listarcpp listar_core platform_printer platform_printer_api)
  target_include_directories(listar_native INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/listar/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/printer/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
  set_target_properties(listar_native PROPERTIES EXPORT_NAME listar)
  list(APPEND _kl_exported listar_native)
endif()

# The include folders of a target made elsewhere hold only for the build tree;
# installed, the headers are in KL_HEADER_DIR.
function(kl_installed_includes target)
  get_target_property(_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(_wrapped)
  foreach(dir ${_dirs})
    list(APPEND _wrapped "$<BUILD_INTERFACE:${dir}>")
  endforeach()
  list(APPEND _wrapped "$<INSTALL_INTERFACE:${KL_HEADER_DIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}")
endfunction()

if(TARGET automation)
  set_target_properties(automation PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR})
  kl_installed_includes(automation)
  list(APPEND _kl_exported automation)
endif()
# Each public library in an install component of its own, named after it: the
# Debian package of its SONAME (cmake/Packaging.cmake); the link for the
# linker goes with the headers.
foreach(target ${_kl_exported})
  get_target_property(_output ${target} OUTPUT_NAME)
  if(NOT _output)
    set(_output ${target})
  endif()
  install(TARGETS ${target} EXPORT KasixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib${_output} NAMELINK_COMPONENT dev)
  set_property(GLOBAL APPEND PROPERTY KL_PUBLIC_LIBRARIES lib${_output})
endforeach()

# The serial library: loaded by its plain name (which is its SONAME too, with
# no version), so it is installed with the components, out of the loader's
# path; the linker finds it there through its imported target or korvan.pc.
if(TARGET Korvan)
  kl_installed_includes(Korvan)
  set_target_properties(Korvan PROPERTIES EXPORT_NAME korvan)
  install(TARGETS Korvan EXPORT KasixTargets
    LIBRARY DESTINATION ${KL_COMPONENT_LIBDIR} COMPONENT runtime)
endif()
foreach(component Kasix Listar)
  if(TARGET ${component})
    # libKasix.so finds the serial library beside itself, and both find the
    # runtime one folder up (in the system's folders that also works without).
    set_target_properties(${component} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
    install(TARGETS ${component} LIBRARY DESTINATION ${KL_COMPONENT_LIBDIR} COMPONENT runtime)
  endif()
endforeach()

# The public headers: the native APIs with the platform headers they name,
# the serial library's C functions, the automation runtime and the early-bound
# interfaces of both components.
# The public headers, into <includedir>/kasix/<folder>; the global property
# KL_INSTALLED_HEADERS lists them for their API reference (docs/api).
# A header is a path in the source tree, or an absolute one (a header the
# build configured).
function(kl_install_headers folder)
  foreach(header ${ARGN})
    if(NOT IS_ABSOLUTE ${header})
      set(header ${PROJECT_SOURCE_DIR}/${header})
    endif()
    install(FILES ${header} DESTINATION ${KL_HEADER_DIR}/${folder} COMPONENT dev)
    set_property(GLOBAL APPEND PROPERTY KL_INSTALLED_HEADERS ${header})
  endforeach()
endfunction()
kl_install_headers(kasix kasix/include/kasix/Kasix.h kasix/include/kasix/printer.h
                   kasix/include/kasix/decimal.h kasix/include/kasix/protocol.h)
kl_install_headers(listar listar/include/listar/listar.h)
kl_install_headers(platform platform/include/platform/failure.h platform/include/platform/clock.h
                   platform/include/platform/serial_library.h platform/include/platform/utf.h
                   platform/printer/include/platform/printer.h)
kl_install_headers(korvan korvan/include/korvan/korvan.h)
kl_install_headers(automation platform/automation/include/automation/com.h)
kl_install_headers("" ${CMAKE_BINARY_DIR}/include/KasixProj.h ${CMAKE_BINARY_DIR}/include/ListarLib.h)
# The type libraries' sources, with their identifiers.
foreach(_idl Kasix Listar)
  configure_file(${PROJECT_SOURCE_DIR}/idl/${_idl}.idl.in ${CMAKE_BINARY_DIR}/idl/${_idl}.idl @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/idl/${_idl}.idl DESTINATION ${CMAKE_INSTALL_DATADIR}/kasix/idl
          COMPONENT dev)
endforeach()

install(FILES README.md CHANGELOG.md DESTINATION ${KL_DOC_DIR} COMPONENT runtime)
# The integrators' reference, with its examples (README.md links it as docs/);
# docs/api holds the build of the headers' reference, not pages.
install(DIRECTORY docs/ DESTINATION ${KL_DOC_DIR}/docs COMPONENT runtime
        PATTERN "__pycache__" EXCLUDE PATTERN "api" EXCLUDE)
install(FILES examples/pos_host/pos_host.cpp examples/delivery_note/delivery_note.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kasix-dev/examples COMPONENT dev)

# The CMake package: Kasix::automation, Kasix::korvan, Kasix::kasix,
# Kasix::listar.
install(EXPORT KasixTargets NAMESPACE Kasix:: DESTINATION ${KL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/templates/KasixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/KasixConfig.cmake INSTALL_DESTINATION ${KL_CMAKE_DIR}
  PATH_VARS KL_COMPONENT_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/KasixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/KasixConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/KasixConfigVersion.cmake
        DESTINATION ${KL_CMAKE_DIR} COMPONENT dev)

# The pkg-config files, with paths relative to their own folder (${pcfiledir}),
# so that an installed tree can be moved.
file(RELATIVE_PATH KL_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(pc automation korvan kasix listar)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/${pc}.pc.in
                 ${CMAKE_BINARY_DIR}/generated/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()
