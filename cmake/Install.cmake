# What `cmake --install` puts where (GNUInstallDirs), the exported CMake
# package Kasix (find_package(Kasix CONFIG)) and the pkg-config files.
#
#   <libdir>/libautomation.so.1       the automation runtime (hosts link it)
#   <libdir>/libkasixcpp.so.1         the driver's native C++ API (kasix::Kasix)
#   <libdir>/liblistarcpp.so.1        Listar's native C++ API (listar::Listar)
#   <libdir>/kasix/                   the component libraries libKasix.so and
#                                     libListar.so with the serial library
#                                     libKorvan.so: loaded by path (the registry)
#                                     or by name (the serial library), never
#                                     found by the linker, so they sit together
#                                     in a folder of their own, as the DLLs do
#   <includedir>/kasix/               the public headers (-I<includedir>/kasix)
#   <datadir>/kasix/idl/              the type libraries' sources
#   <bindir>/                         the programs (kl_install_program)
#   <datadir>/doc/kasix/              README, CHANGELOG (kasix-dev/examples: the
#                                     example hosts' sources; kasix-emulator:
#                                     the emulator's README)
#
# Install components, one Debian package each (cmake/Packaging.cmake):
# libautomation, libkasixcpp, liblistarcpp (one per public library), runtime,
# dev, emulator, service, central.
#
# Included before the subdirectories: the folders, and the functions with
# which each program installs itself in its own CMakeLists.txt, next to its
# target:
#
#   kl_install_program(<target> [COMPONENT <component>] [MANUAL <page>.1.in]
#                      [LOADS_SERIAL_LIBRARY])
#
# COMPONENT defaults to runtime (the package kasix); MANUAL installs that page
# (kl_install_manual, section 1); LOADS_SERIAL_LIBRARY makes the installed
# program find the serial library in the components' folder. What needs the
# targets (libraries, headers, the CMake package, pkg-config) is in
# InstallTargets.cmake, included after them.
if(WIN32)
  # The Windows programs and DLLs ship in the MSIs (installer/), not through
  # `cmake --install`.
  function(kl_install_program target)
  endfunction()
  function(kl_install_manual source section component)
  endfunction()
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KL_COMPONENT_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kasix)
set(KL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kasix)
set(KL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kasix)
# The documentation of each package in the folder Debian wants for it.
set(KL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kasix)

# Compresses <file> into <file>.gz the way Debian wants documentation
# (gzip -9n: no name, no time stamp, so the same input gives the same bytes).
function(kl_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

# A manual page from <source>.in (with the project's @ variables), installed
# compressed into section <section>.
function(kl_install_manual source section component)
  get_filename_component(_name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" _name ${_name})
  configure_file(${source} ${CMAKE_BINARY_DIR}/man/${_name} @ONLY)
  kl_gzip(${CMAKE_BINARY_DIR}/man/${_name})
  install(FILES ${CMAKE_BINARY_DIR}/man/${_name}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

function(kl_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_SERIAL_LIBRARY" "COMPONENT;MANUAL" "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT runtime)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})
  if(arg_MANUAL)
    kl_install_manual(${CMAKE_CURRENT_SOURCE_DIR}/${arg_MANUAL} 1 ${arg_COMPONENT})
  endif()
  if(arg_LOADS_SERIAL_LIBRARY)
    # The serial library is loaded by name: installed, from the components' folder.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH
                          "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/kasix")
  endif()
endfunction()

