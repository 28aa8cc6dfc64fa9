# Debian packages with CPack: `bash scripts/build-deb.sh [build dir]` builds
# for /usr with Debian's build flags and runs `cpack -G DEB`
# (tests/packaging/deb_test.sh tries the result in a fresh Debian root).
#   libautomation1  the automation runtime, libautomation.so.1
#   libkasixcpp1    the driver's native C++ API, libkasixcpp.so.1
#   liblistarcpp1   Listar's native C++ API, liblistarcpp.so.1
#   kasix           the components libKasix.so and libListar.so with the
#                   serial library libKorvan.so (<libdir>/kasix/), regsvr,
#                   kasix-tool, the documentation; its maintainer scripts
#                   register the components in the system registry on install
#                   and unregister them on removal
#   kasix-dev       headers, the CMake package, pkg-config files, type-library
#                   sources, the example hosts' sources
#   kasix-emulator  the fiscal printer emulator
#   kasix-service   the HTTP service with its systemd unit (when it is built)
#   kasix-central   the head office's program: the services' messages from
#                   the MQTT broker into PostgreSQL (when it is built)
#
# The three libraries in <libdir> are public: integrators' programs link them
# through kasix-dev (headers, find_package(Kasix), pkg-config) and the loader
# finds them by SONAME in the system's folder. So they are packaged the way
# Debian packages shared libraries, one package per SONAME named after it
# (lib<name><major>), which lets a later major version be installed beside
# the old one. Making them private instead (no SONAME, in kasix/) would give
# an integrator's program neither a versioned name to load nor a folder the
# loader searches. The libraries in kasix/ are private already: the
# components are loaded by path (the registry), the serial library by its
# plain name through the RUNPATH of its users.
#
# The packages' version is the project's (1.0.0); the packages of the same
# sources built again get the next binary rebuild's version, 1.0.0+b1 and so
# on (`cpack -G DEB -D CPACK_DEBIAN_PACKAGE_VERSION=1.0.0+b1`), as Debian
# numbers the rebuilds of its own packages.
# The dependencies on Debian's libraries come from dpkg-shlibdeps; those on
# each other, on the fonts and on the serial library are listed here.
if(WIN32 OR NOT DEFINED KL_COMPONENT_LIBDIR)
  return()
endif()

set(KL_MAINTAINER "Kasix developers <kasix@lists.kasix.example.org>")
string(TIMESTAMP KL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kasix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KL_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
get_property(_kl_libraries GLOBAL PROPERTY KL_PUBLIC_LIBRARIES)
set(CPACK_COMPONENTS_ALL ${_kl_libraries} runtime dev emulator)
if(TARGET kasix-service)
  list(APPEND CPACK_COMPONENTS_ALL service)
endif()
if(TARGET kasix-central)
  list(APPEND CPACK_COMPONENTS_ALL central)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps looks at one package at a time: the public libraries that
# the others link are found in the build's own folder (their packages are the
# dependencies listed below), the serial library in the components' folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/kasix
                                                ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Listar's draft fonts are drawn with FreeMono (see listar/README.md).
set(KL_DRAFT_FONT_PACKAGE fonts-freefont-ttf)

# The public libraries: a package per SONAME, the loader's cache renewed by
# the ldconfig trigger. Each description is its summary line, then the
# extended lines, which CPack indents (the packages have no common summary:
# CPACK_PACKAGE_DESCRIPTION_SUMMARY stays CPack's own, which it leaves out).
set(CPACK_COMPONENT_LIBAUTOMATION_DESCRIPTION
    "automation runtime of the Kasix and Listar components
The POSIX automation runtime that hosts of the Kasix and Listar
components link: objects created by ProgID from the registry, IDispatch,
VARIANT and BSTR.")
set(CPACK_COMPONENT_LIBKASIXCPP_DESCRIPTION
    "native C++ API of the Kasix fiscal-printer driver
The native C++ interface of the Kasix fiscal-printer driver (kasix::Kasix).
It loads the serial library from the package kasix.")
set(CPACK_COMPONENT_LIBLISTARCPP_DESCRIPTION
    "native C++ API of the Listar draft printing component
The native C++ interface of Listar (listar::Listar): draft documents on
ordinary printers with a dot-matrix printer's draft fonts.")
set(CPACK_KL_LIBRARY_PACKAGES)
foreach(library ${_kl_libraries})
  string(TOUPPER ${library} _upper)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${library}${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_${_upper}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  list(APPEND CPACK_KL_LIBRARY_PACKAGES ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
endforeach()
# CPack's own ldconfig calls are replaced by the trigger after packaging.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/ldconfig-trigger.cmake)
# The driver loads the serial library, which is in the components' folder.
set(CPACK_COMPONENT_LIBKASIXCPP_DEPENDS runtime)
set(CPACK_DEBIAN_LIBLISTARCPP_PACKAGE_DEPENDS ${KL_DRAFT_FONT_PACKAGE})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kasix)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DEPENDS libautomation)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${KL_DRAFT_FONT_PACKAGE})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Fiscal-printer and draft-printing automation components
Kasix drives fiscal cash-register printers on a serial port (receipts,
payments, reports); Listar prints draft documents on ordinary printers.
Both are in-process automation components for point-of-sale and invoicing
programs, with the serial library, the registration command regsvr and
kasix-tool. Installing registers both components in the system registry.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kasix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime ${_kl_libraries})
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Fiscal-printer and draft-printing components (development files)
Headers of the native C++ interfaces of Kasix and Listar, of the serial
library and of the automation runtime, with the CMake package
(find_package(Kasix)), the pkg-config files, the type libraries' sources
and the example hosts' sources.")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME kasix-emulator)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_EMULATOR_DESCRIPTION
    "Fiscal printer emulator for the Kasix driver
fiscal-emulator behaves as a fiscal printer on a pseudo-terminal, a serial
device or TCP, with its fiscal memory in SQLite and its paper roll in a
file, so that hosts and the driver can be tried and tested without the
hardware.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kasix-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVICE_DEPENDS runtime)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "Local HTTP and JSON service over the Kasix fiscal-printer driver
kasix-service lets web-based and other point-of-sale programs print fiscal
receipts and reports over HTTP and JSON on the local machine, with one queue
per printer and a journal of the receipts. The systemd unit is enabled on
installation and starts once /etc/kasix-service/config.json exists.")

set(CPACK_DEBIAN_CENTRAL_PACKAGE_NAME kasix-central)
set(CPACK_DEBIAN_CENTRAL_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CENTRAL_DESCRIPTION
    "Chain view of the Kasix services in PostgreSQL
kasix-central takes every till's events, printer states and broker link
from an MQTT 5 broker (a shared subscription, so that several copies share
the load) and writes them into PostgreSQL: receipts with their payments,
reports, printer states, till links, each event once, with views of the
tills offline, the printers with a problem and the days not closed.")

# The maintainer scripts, with this build's paths: those of kasix register
# the components; those of kasix-service handle the unit as debhelper's
# dh_installsystemd does (see there).
set(KL_FULL_COMPONENT_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}/kasix)
set(KL_SERVICE_UNIT kasix-service.service)
foreach(package kasix kasix-service)
  foreach(script postinst prerm postrm)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${package}.${script}.in
                   ${CMAKE_BINARY_DIR}/debian/${package}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
foreach(component runtime service)
  string(TOUPPER ${component} _upper)
  set(_dir ${CMAKE_BINARY_DIR}/debian/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_EXTRA ${_dir}/postinst ${_dir}/prerm ${_dir}/postrm)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()

# Each package's copyright and changelog in /usr/share/doc/<package>.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} _upper)
  set(KL_PACKAGE ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  set(_dir ${CMAKE_BINARY_DIR}/debian/${KL_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_dir}/copyright COPYONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_dir}/changelog @ONLY)
  kl_gzip(${_dir}/changelog)
  install(FILES ${_dir}/copyright ${_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KL_PACKAGE} COMPONENT ${component})
endforeach()

include(CPack)
